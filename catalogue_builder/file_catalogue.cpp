// File catalogue: entries in insertion order in fixed-size chunks, their texts in a chunked
// store, a hash index from Name to the latest entry, and a walk order sorted once when needed.
#include "catalogue_builder/file_catalogue.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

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
// Name's hash above them, so most cells of other Names are passed over without reading a Name.
constexpr unsigned SlotBits = 28;
constexpr std::uint32_t SlotMask = (std::uint32_t{1} << SlotBits) - 1;
static_assert(static_cast<std::uint32_t>(FileCatalogue::MaxCapacity) < SlotMask);
constexpr std::size_t FirstIndexSize = 16;

[[nodiscard]] std::size_t HashOf(std::string_view Name) noexcept
{
    return std::hash<std::string_view>{}(Name);
}

[[nodiscard]] constexpr std::uint32_t TagOf(std::size_t Hash) noexcept
{
    return static_cast<std::uint32_t>(Hash >> (sizeof(std::size_t) * 8 - (32 - SlotBits))) << SlotBits;
}

// Bytes compared as unsigned values, then the shorter text first.
[[nodiscard]] int CompareNames(std::string_view A, std::string_view B) noexcept
{
    std::size_t Common = std::min(A.size(), B.size());
    if (Common > 0) {
        int Bytes = std::memcmp(A.data(), B.data(), Common);
        if (Bytes != 0) return Bytes;
    }
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

} // namespace

FileCatalogue::FileCatalogue(std::int32_t Limit) : Limit(std::clamp(Limit, std::int32_t{0}, MaxCapacity)) {}

FileCatalogue::~FileCatalogue() = default;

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

std::size_t FileCatalogue::FindSlotFor(std::string_view Name, std::size_t Hash) const noexcept
{
    std::size_t Mask = Index.size() - 1;
    std::uint32_t Tag = TagOf(Hash);
    std::size_t Cell = Hash & Mask;
    while (Index[Cell] != 0) {
        std::uint32_t Held = Index[Cell];
        if ((Held & ~SlotMask) == Tag && EntryAt((Held & SlotMask) - 1).Name.View() == Name) return Cell;
        Cell = (Cell + 1) & Mask;
    }
    return Cell;
}

void FileCatalogue::GrowIndex()
{
    std::vector<std::uint32_t> Old = std::move(Index);
    Index.assign(Old.empty() ? FirstIndexSize : Old.size() * 2, 0);
    std::size_t Mask = Index.size() - 1;
    for (std::uint32_t Held : Old) {
        if (Held == 0) continue;
        std::size_t Cell = HashOf(EntryAt((Held & SlotMask) - 1).Name.View()) & Mask;
        while (Index[Cell] != 0) Cell = (Cell + 1) & Mask;
        Index[Cell] = Held;
    }
}

void FileCatalogue::Insert(const ShortString& Name, const ShortString& Description, std::uint32_t HostDirectory,
                           std::string_view HostName)
{
    if (EntryCount >= Limit) platform::RunError(214);
    auto Slot = static_cast<std::uint32_t>(EntryCount);
    if ((Slot >> EntryChunkShift) == EntryChunks.size()) {
        EntryChunks.push_back(std::make_unique<FileEntry[]>(EntryChunkLength));
    }
    FileEntry& Entry = EntryAt(Slot);
    Entry.Name = Hold(Name.View());
    Entry.Description = Hold(Description.View());
    if (HostDirectory != 0) {
        Entry.Host.Directory = HostDirectory;
        Entry.Host.HostName = Hold(HostName);
    }

    // The index stays at most half full, so a probe run is short; only distinct Names fill it.
    if ((IndexUsed + 1) * 2 > Index.size()) GrowIndex();
    std::size_t Hash = HashOf(Name.View());
    std::size_t Cell = FindSlotFor(Name.View(), Hash);
    if (Index[Cell] == 0) ++IndexUsed;
    // An equal Name already indexed gives way: the latest entry is the one a lookup finds.
    Index[Cell] = TagOf(Hash) | (Slot + 1);

    ++EntryCount;
    OrderValid = false;
}

std::int32_t FileCatalogue::IndexOfName(const ShortString& Text) const
{
    if (Index.empty()) return -1;
    std::size_t Hash = HashOf(Text.View());
    std::size_t Cell = FindSlotFor(Text.View(), Hash);
    if (Index[Cell] == 0) return -1;
    return static_cast<std::int32_t>((Index[Cell] & SlotMask) - 1);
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
    Order.resize(static_cast<std::size_t>(EntryCount));
    std::iota(Order.begin(), Order.end(), std::uint32_t{0});
    std::sort(Order.begin(), Order.end(), [this](std::uint32_t A, std::uint32_t B) {
        int Names = CompareNames(EntryAt(A).Name.View(), EntryAt(B).Name.View());
        if (Names != 0) return Names < 0;
        return A > B;
    });
    OrderValid = true;
}

} // namespace catalogue_builder
