// File catalogue: one entry per accepted file, walked in the byte order of the entries' Names;
// among equal Names the later-inserted entry comes first. Texts are held once, at their own
// length, in the catalogue's text store.
#pragma once

#include "support/short_string.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
    [[nodiscard]] std::string_view View() const noexcept
    {
        return Stored == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(Stored + 1), Stored[0]);
    }

private:
    const unsigned char* Stored = nullptr;
};

// The text, or the empty text for an absent one.
[[nodiscard]] inline ShortString PStr(HeldText Text) noexcept { return ShortString(Text.View()); }

// The host file an entry was listed from, for reading its size later; Directory 0 means none.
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
    // place; HostName is kept only when Directory is not 0.
    void Insert(const ShortString& Name, const ShortString& Description,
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
        SortIfNeeded();
        for (std::uint32_t Slot : Order) Do(static_cast<const FileEntry&>(EntryAt(Slot)));
    }

private:
    FileEntry& EntryAt(std::uint32_t Slot) noexcept;
    const FileEntry& EntryAt(std::uint32_t Slot) const noexcept;
    HeldText Hold(std::string_view Text);
    void SortIfNeeded();
    void GrowIndex();
    [[nodiscard]] std::size_t FindSlotFor(std::string_view Name, std::size_t Hash) const noexcept;

    std::int32_t Limit;
    std::int32_t EntryCount = 0;
    std::vector<std::unique_ptr<FileEntry[]>> EntryChunks;
    std::vector<std::unique_ptr<unsigned char[]>> TextChunks;
    std::size_t TextChunkUsed = 0;
    std::size_t TextChunkSize = 0;
    std::vector<std::uint32_t> Index;  // open addressing: slot + 1 of the latest entry per Name, 0 empty
    std::size_t IndexUsed = 0;         // cells of Index in use: one per distinct Name
    std::vector<std::uint32_t> Order;  // slots in walk order, made when the walk begins
    bool OrderValid = true;
};

} // namespace catalogue_builder
