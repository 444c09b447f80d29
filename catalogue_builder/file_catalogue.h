// File catalogue: one entry per accepted file, walked in the byte order of the entries' Names;
// among equal Names the later-inserted entry comes first. Texts are held once, at their own
// length, in the catalogue's text store.
#pragma once

#include "support/memory_hints.h"
#include "support/short_string.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <string_view>
#include <vector>

namespace catalogue_builder {

using support::ShortString;

// A text held by the catalogue: a length byte and the bytes, or absent.
class HeldText {
public:
    constexpr HeldText() noexcept = default;
    explicit constexpr HeldText(const unsigned char* Stored) noexcept : Stored(Stored) {}
    [[nodiscard]] constexpr bool Absent() const noexcept { return Stored == nullptr; }
    // Where the text is held, without reading it: for asking the memory for it ahead of use.
    [[nodiscard]] constexpr const void* Place() const noexcept { return Stored; }
    [[nodiscard]] std::string_view View() const noexcept
    {
        return Stored == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(Stored + 1), Stored[0]);
    }

private:
    const unsigned char* Stored = nullptr;
};

// The text, or the empty text for an absent one.
[[nodiscard]] inline ShortString PStr(HeldText Text) noexcept { return ShortString(Text.View()); }

// The host file an entry was listed from, for reading its size when its topics line is made;
// Directory 0 means none.
struct HostLink {
    std::uint32_t Directory = 0;
    HeldText HostName;
};

struct FileEntry {
    HeldText Name;        // the full upper-cased path; absent only for an empty text
    HeldText Description; // absent until a description is found; never empty when present
    HostLink Host;
};

class FileCatalogue {
public:
    static constexpr std::int32_t MaxCapacity = 134217728;
    static constexpr std::int32_t InitialCapacity = 10;
    static constexpr std::int32_t GrowthStep = 5;

    // Limit is the most entries the catalogue can hold; passing it stops with run-time error 214.
    explicit FileCatalogue(std::int32_t Limit = MaxCapacity);
    FileCatalogue(const FileCatalogue&) = delete;
    FileCatalogue& operator=(const FileCatalogue&) = delete;
    ~FileCatalogue();

    // Creates an entry from the two texts (an empty text is stored as absent) and puts it at its
    // place; HostName is kept only when Directory is not 0. The entry stays where it is, so a
    // reference to it holds as long as the catalogue.
    FileEntry& Insert(const ShortString& Name, const ShortString& Description,
                std::uint32_t HostDirectory = 0, std::string_view HostName = {});

    // The index of the entry whose Name equals the text byte for byte and that the walk meets
    // first (the latest inserted of equal Names), or -1.
    [[nodiscard]] std::int32_t IndexOfName(const ShortString& Text) const;
    // The entry at an index that IndexOfName gave; any other index stops with run-time error 213.
    [[nodiscard]] FileEntry& At(std::int32_t Index);
    // Gives the entry a copy of a non-empty Description.
    void SetDescription(FileEntry& Entry, const ShortString& Description);

    [[nodiscard]] std::int32_t Count() const noexcept { return EntryCount; }
    // The room a collection growing from 10 by steps of 5 would have for the entries held.
    [[nodiscard]] std::int32_t Capacity() const noexcept;

    // Calls Action once per entry, in Name order; Action must not insert entries.
    template <class Action>
    void ForEach(Action&& Do)
    {
        ForEachLookingAhead(0, [](const FileEntry&) {}, Do);
    }

    // The same walk, with Early called for each entry Distance steps before Do is called for it
    // (for the first entries, before the walk begins); neither may insert entries.
    template <class Ahead, class Action>
    void ForEachLookingAhead(std::size_t Distance, Ahead&& Early, Action&& Do)
    {
        SortIfNeeded();
        // The walk jumps about the entries and their texts. Each entry is asked for a few steps
        // before its texts are, and those a few steps before they are used, so that the waits
        // for memory overlap instead of adding up.
        constexpr std::size_t EntryAhead = 16;
        constexpr std::size_t TextAhead = 8;
        std::size_t Count = Order.size();
        for (std::size_t At = 0; At < Distance && At < Count; ++At) Early(EntryAt(Order[At]));
        for (std::size_t At = 0; At < Count; ++At) {
            if (At + EntryAhead < Count) support::PrefetchForRead(&EntryAt(Order[At + EntryAhead]));
            if (At + TextAhead < Count) {
                const FileEntry& Later = EntryAt(Order[At + TextAhead]);
                support::PrefetchForRead(Later.Name.Place());
                support::PrefetchForRead(Later.Description.Place());
            }
            if (Distance > 0 && At + Distance < Count) Early(EntryAt(Order[At + Distance]));
            Do(static_cast<const FileEntry&>(EntryAt(Order[At])));
        }
    }

private:
    // The entries of one directory part (a Name up to and including its last backslash), with
    // an index from the rest of the Name to the latest entry. The index is brought up to date
    // when a lookup needs it, so it is made once, at its full size, for a directory whose entries
    // all come before its lookups.
    struct Directory {
        std::uint32_t NameSlot = 0;  // an entry whose Name begins with the directory part
        std::uint32_t Length = 0;    // of the directory part
        std::uint32_t Used = 0;      // cells in use: one per distinct Name
        std::vector<std::uint32_t> Cells;  // open addressing: slot + 1 and hash bits, 0 empty
        std::vector<std::pair<std::uint32_t, std::uint32_t>> Pending;  // runs of slots not yet indexed
    };

    FileEntry& EntryAt(std::uint32_t Slot) noexcept;
    const FileEntry& EntryAt(std::uint32_t Slot) const noexcept;
    HeldText Hold(std::string_view Text);
    void SortIfNeeded();
    [[nodiscard]] std::string_view DirectoryText(const Directory& Dir) const noexcept;
    // The number of the directory part, or -1 when no entry has it.
    [[nodiscard]] std::int64_t FindDirectory(std::string_view Part) const noexcept;
    std::uint32_t FindOrAddDirectory(std::string_view Part, std::uint32_t Slot);
    void IndexPending(Directory& Dir) const;
    [[nodiscard]] std::size_t FindCell(const std::vector<std::uint32_t>& Cells, std::size_t PartLength,
                                       std::string_view Rest, std::size_t Hash) const noexcept;

    std::int32_t Limit;
    std::int32_t EntryCount = 0;
    // A chunk is room for entries, each made in its slot when it is inserted, so that a small
    // catalogue writes only the entries it holds.
    struct ChunkRelease {
        void operator()(FileEntry* Chunk) const noexcept;
    };
    std::vector<std::unique_ptr<FileEntry[], ChunkRelease>> EntryChunks;
    std::vector<std::unique_ptr<unsigned char[]>> TextChunks;
    std::size_t TextChunkUsed = 0;
    std::size_t TextChunkSize = 0;
    // Looking a Name up costs in proportion to its own directory, not to the whole catalogue:
    // the directories are indexed by their text, and each indexes its own entries.
    mutable std::vector<Directory> Directories;
    std::vector<std::uint32_t> DirectoryCells;  // open addressing: directory number + 1, 0 empty
    std::int64_t LastDirectory = -1;            // the directory of the latest insertion
    std::string_view LastDirectoryText;         // and its text (texts never move)
    std::vector<std::uint32_t> DirectoryOfSlot; // each entry's directory, for the walk order
    std::vector<std::uint32_t> Order;  // slots in walk order, made when the walk begins
    bool OrderValid = true;
};

} // namespace catalogue_builder
