// File catalogue: entries in insertion order in fixed-size chunks, their texts in a chunked
// store, per-directory hash indexes from Name to the latest entry, and a walk order
// (walk_order.cpp) made once when needed.
#include "catalogue_builder/file_catalogue.h"

#include "catalogue_builder/walk_order.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace catalogue_builder {

namespace {

// Entries never move once placed: a full chunk stays where it is and a new one is added, so
// growing never copies the entries already held.
constexpr std::uint32_t EntryChunkShift = 10;
constexpr std::uint32_t EntryChunkLength = std::uint32_t{1} << EntryChunkShift;
constexpr std::uint32_t EntryChunkMask = EntryChunkLength - 1;

// Text chunks start small so that a small catalogue stays small, and double up to a size at
// which the room lost at the end of each chunk no longer matters.
constexpr std::size_t FirstTextChunkSize = 4096;
constexpr std::size_t LargestTextChunkSize = 256 * 1024;

// An index cell holds slot + 1 in its low bits (0 marks an empty cell) and the top bits of the
// hash of the Name's part after its directory above them, so most cells of other Names are
// passed over without reading a Name.
constexpr unsigned SlotBits = 28;
constexpr std::uint32_t SlotMask = (std::uint32_t{1} << SlotBits) - 1;
static_assert(static_cast<std::uint32_t>(FileCatalogue::MaxCapacity) < SlotMask);
constexpr std::size_t FirstCellCount = 8;

// Names are short: they are hashed eight bytes at a time, each word mixed in with one
// multiplication, and the last word read so that it ends with the text.
[[nodiscard]] std::size_t HashOf(std::string_view Text) noexcept
{
    constexpr std::uint64_t Multiplier = 0x9E3779B97F4A7C15ULL;
    auto Mix = [](std::uint64_t Hash, std::uint64_t Word) {
        Hash = (Hash ^ Word) * Multiplier;
        return Hash ^ (Hash >> 29);
    };
    std::uint64_t Hash = (Text.size() + 1) * Multiplier;
    std::size_t Size = Text.size();
    if (Size < 8) {
        std::uint64_t Word = 0;
        for (std::size_t I = 0; I < Size; ++I) Word |= std::uint64_t{static_cast<unsigned char>(Text[I])} << (8 * I);
        Hash = Mix(Hash, Word);
    } else {
        std::uint64_t Word;
        for (std::size_t At = 0; At + 8 < Size; At += 8) {
            std::memcpy(&Word, Text.data() + At, 8);
            Hash = Mix(Hash, Word);
        }
        std::memcpy(&Word, Text.data() + Size - 8, 8);
        Hash = Mix(Hash, Word);
    }
    return static_cast<std::size_t>(Hash ^ (Hash >> 32));
}

[[nodiscard]] constexpr std::uint32_t TagOf(std::size_t Hash) noexcept
{
    return static_cast<std::uint32_t>(Hash >> (sizeof(std::size_t) * 8 - (32 - SlotBits))) << SlotBits;
}

} // namespace

FileCatalogue::FileCatalogue(std::int32_t Limit) : Limit(std::clamp(Limit, std::int32_t{0}, MaxCapacity)) {}

FileCatalogue::~FileCatalogue() = default;

// Entries need no destruction: releasing a chunk releases its room.
static_assert(std::is_trivially_destructible_v<FileEntry>);
void FileCatalogue::ChunkRelease::operator()(FileEntry* Chunk) const noexcept
{
    ::operator delete[](Chunk);
}

FileEntry& FileCatalogue::EntryAt(std::uint32_t Slot) noexcept
{
    return EntryChunks[Slot >> EntryChunkShift][Slot & EntryChunkMask];
}

const FileEntry& FileCatalogue::EntryAt(std::uint32_t Slot) const noexcept
{
    return EntryChunks[Slot >> EntryChunkShift][Slot & EntryChunkMask];
}

HeldText FileCatalogue::Hold(std::string_view Text)
{
    if (Text.empty()) return {};
    std::size_t Need = Text.size() + 1;
    if (TextChunks.empty() || TextChunkUsed + Need > TextChunkSize) {
        std::size_t Size = TextChunks.empty() ? FirstTextChunkSize : std::min(TextChunkSize * 2, LargestTextChunkSize);
        TextChunks.push_back(std::make_unique_for_overwrite<unsigned char[]>(Size));
        TextChunkSize = Size;
        TextChunkUsed = 0;
    }
    unsigned char* Stored = TextChunks.back().get() + TextChunkUsed;
    Stored[0] = static_cast<unsigned char>(Text.size());
    std::memcpy(Stored + 1, Text.data(), Text.size());
    TextChunkUsed += Need;
    return HeldText(Stored);
}

std::string_view FileCatalogue::DirectoryText(const Directory& Dir) const noexcept
{
    return EntryAt(Dir.NameSlot).Name.View().substr(0, Dir.Length);
}

std::int64_t FileCatalogue::FindDirectory(std::string_view Part) const noexcept
{
    // Entries come in runs of one directory, and its descriptions are looked up right after.
    if (LastDirectory >= 0 && LastDirectoryText == Part) return LastDirectory;
    if (DirectoryCells.empty()) return -1;
    std::size_t Mask = DirectoryCells.size() - 1;
    for (std::size_t Cell = HashOf(Part) & Mask; DirectoryCells[Cell] != 0; Cell = (Cell + 1) & Mask) {
        std::uint32_t Number = DirectoryCells[Cell] - 1;
        if (DirectoryText(Directories[Number]) == Part) return Number;
    }
    return -1;
}

std::uint32_t FileCatalogue::FindOrAddDirectory(std::string_view Part, std::uint32_t Slot)
{
    std::int64_t Found = FindDirectory(Part);
    if (Found >= 0) return static_cast<std::uint32_t>(Found);
    if ((Directories.size() + 1) * 2 > DirectoryCells.size()) {
        DirectoryCells.assign(DirectoryCells.empty() ? FirstCellCount : DirectoryCells.size() * 2, 0);
        std::size_t Mask = DirectoryCells.size() - 1;
        for (std::uint32_t Number = 0; Number < Directories.size(); ++Number) {
            std::size_t Cell = HashOf(DirectoryText(Directories[Number])) & Mask;
            while (DirectoryCells[Cell] != 0) Cell = (Cell + 1) & Mask;
            DirectoryCells[Cell] = Number + 1;
        }
    }
    auto Number = static_cast<std::uint32_t>(Directories.size());
    Directories.push_back(Directory{Slot, static_cast<std::uint32_t>(Part.size()), 0, {}, {}});
    std::size_t Mask = DirectoryCells.size() - 1;
    std::size_t Cell = HashOf(Part) & Mask;
    while (DirectoryCells[Cell] != 0) Cell = (Cell + 1) & Mask;
    DirectoryCells[Cell] = Number + 1;
    return Number;
}

std::size_t FileCatalogue::FindCell(const std::vector<std::uint32_t>& Cells, std::size_t PartLength,
                                    std::string_view Rest, std::size_t Hash) const noexcept
{
    std::size_t Mask = Cells.size() - 1;
    std::uint32_t Tag = TagOf(Hash);
    std::size_t Cell = Hash & Mask;
    while (Cells[Cell] != 0) {
        std::uint32_t Held = Cells[Cell];
        if ((Held & ~SlotMask) == Tag && EntryAt((Held & SlotMask) - 1).Name.View().substr(PartLength) == Rest) return Cell;
        Cell = (Cell + 1) & Mask;
    }
    return Cell;
}

void FileCatalogue::IndexPending(Directory& Dir) const
{
    if (Dir.Pending.empty()) return;
    std::size_t Waiting = 0;
    for (const auto& [First, End] : Dir.Pending) Waiting += End - First;
    // Each index stays at most half full, so a probe run is short; only distinct Names fill it.
    std::size_t Wanted = (Dir.Used + Waiting) * 2;
    if (Wanted > Dir.Cells.size()) {
        std::size_t Size = FirstCellCount;
        while (Size < Wanted) Size *= 2;
        std::vector<std::uint32_t> Old = std::move(Dir.Cells);
        Dir.Cells.assign(Size, 0);
        std::size_t Mask = Size - 1;
        for (std::uint32_t Held : Old) {
            if (Held == 0) continue;
            std::size_t Cell = HashOf(EntryAt((Held & SlotMask) - 1).Name.View().substr(Dir.Length)) & Mask;
            while (Dir.Cells[Cell] != 0) Cell = (Cell + 1) & Mask;
            Dir.Cells[Cell] = Held;
        }
    }
    // In insertion order, so that of equal Names the latest is the one the index keeps.
    for (const auto& [First, End] : Dir.Pending) {
        for (std::uint32_t Slot = First; Slot < End; ++Slot) {
            std::string_view Rest = EntryAt(Slot).Name.View().substr(Dir.Length);
            std::size_t Hash = HashOf(Rest);
            std::size_t Cell = FindCell(Dir.Cells, Dir.Length, Rest, Hash);
            if (Dir.Cells[Cell] == 0) ++Dir.Used;
            Dir.Cells[Cell] = TagOf(Hash) | (Slot + 1);
        }
    }
    Dir.Pending.clear();
}

FileEntry& FileCatalogue::Insert(const ShortString& Name, const ShortString& Description, std::uint32_t HostDirectory,
                           std::string_view HostName)
{
    if (EntryCount >= Limit) platform::RunError(214);
    auto Slot = static_cast<std::uint32_t>(EntryCount);
    if ((Slot >> EntryChunkShift) == EntryChunks.size()) {
        std::unique_ptr<FileEntry[], ChunkRelease> Chunk(static_cast<FileEntry*>(::operator new[](sizeof(FileEntry) * EntryChunkLength)));
        EntryChunks.push_back(std::move(Chunk));
    }
    FileEntry& Entry = *std::construct_at(&EntryAt(Slot));
    Entry.Name = Hold(Name.View());
    Entry.Description = Hold(Description.View());
    if (HostDirectory != 0) {
        Entry.Host.Directory = HostDirectory;
        Entry.Host.HostName = Hold(HostName);
    }

    std::string_view Held = Entry.Name.View();
    // The entry counts from here on, so that a new directory can take its text from it.
    ++EntryCount;
    OrderValid = false;
    std::uint32_t Number = FindOrAddDirectory(Held.substr(0, DirectoryPartLength(Held)), Slot);
    if (LastDirectory != Number) {
        LastDirectory = Number;
        LastDirectoryText = DirectoryText(Directories[Number]);
    }
    DirectoryOfSlot.push_back(Number);
    auto& Pending = Directories[Number].Pending;
    if (!Pending.empty() && Pending.back().second == Slot) {
        Pending.back().second = Slot + 1;
    } else {
        Pending.emplace_back(Slot, Slot + 1);
    }
    return Entry;
}

std::int32_t FileCatalogue::IndexOfName(const ShortString& Text) const
{
    std::string_view Name = Text.View();
    std::size_t PartLength = DirectoryPartLength(Name);
    std::int64_t Number = FindDirectory(Name.substr(0, PartLength));
    if (Number < 0) return -1;
    Directory& Dir = Directories[static_cast<std::size_t>(Number)];
    IndexPending(Dir);
    std::string_view Rest = Name.substr(PartLength);
    std::size_t Cell = FindCell(Dir.Cells, PartLength, Rest, HashOf(Rest));
    if (Dir.Cells[Cell] == 0) return -1;
    return static_cast<std::int32_t>((Dir.Cells[Cell] & SlotMask) - 1);
}

FileEntry& FileCatalogue::At(std::int32_t Index)
{
    if (Index < 0 || Index >= EntryCount) platform::RunError(213);
    return EntryAt(static_cast<std::uint32_t>(Index));
}

void FileCatalogue::SetDescription(FileEntry& Entry, const ShortString& Description)
{
    Entry.Description = Hold(Description.View());
}

std::int32_t FileCatalogue::Capacity() const noexcept
{
    if (EntryCount <= InitialCapacity) return InitialCapacity;
    std::int64_t Steps = (static_cast<std::int64_t>(EntryCount) - InitialCapacity + GrowthStep - 1) / GrowthStep;
    std::int64_t Room = InitialCapacity + Steps * GrowthStep;
    return static_cast<std::int32_t>(std::min<std::int64_t>(Room, MaxCapacity));
}

void FileCatalogue::SortIfNeeded()
{
    if (OrderValid) return;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Parts;
    Parts.reserve(Directories.size());
    for (const Directory& Dir : Directories) Parts.emplace_back(Dir.NameSlot, Dir.Length);
    auto NameAt = [](const FileCatalogue& Catalogue, std::uint32_t Slot) noexcept {
        return Catalogue.EntryAt(Slot).Name.View();
    };
    MakeWalkOrder(*this, NameAt, DirectoryOfSlot, Parts, Order);
    OrderValid = true;
}

} // namespace catalogue_builder
