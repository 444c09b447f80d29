// Per-directory name indexes: what one complete reading of a host directory saw, kept for a few
// directories so that look-ups in any letter case need not list a directory again.
#pragma once

#include "platform/common/raw_tables.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <sys/stat.h>

namespace platform::linux_host {

// What a listing saw of one entry: its host name and the kind the directory reported (DT_*).
struct IndexEntry {
    std::uint32_t NameOffset;
    std::uint16_t NameLength;
    unsigned char Kind;
    std::uint32_t Hash;  // UpperNameHash of the program form
};

// The index of one directory.
struct DirectoryIndex {
    std::uint32_t DirectoryId = 0;
    // Whether the directory's state, looked at again later, shows that nothing changed since:
    // only when that state was taken before the entries were read, and any later change must
    // leave a different time stamp.
    bool Trusted = false;
    // The cache generation a listing left it in (0: none); within that generation it is the
    // directory.
    std::uint64_t SnapshotGeneration = 0;
    std::uint64_t LastUse = 0;
    struct stat AtStart {};
    common::RawVector<IndexEntry> Entries;
    common::RawVector<char> Names;
    common::RawVector<std::uint32_t> Slots;  // entry number + 1, open addressing by hash

    // The numbers of the entries filed under Hash, at most Max of them, in no useful order.
    std::size_t EntriesHashed(std::uint32_t Hash, std::uint32_t* Numbers, std::size_t Max) const noexcept;
    [[nodiscard]] std::string_view HostName(const IndexEntry& Entry) const noexcept
    {
        return {Names.Data() + Entry.NameOffset, Entry.NameLength};
    }
};

// Collects the entries of one complete reading of a directory.
class IndexBuilder {
public:
    // DirectoryAtStart: the directory's state taken before its entries were read, which lets a
    // later look-up check the index against the directory as it is then; null when a listing
    // collects the index and only its snapshot will be used.
    void Start(const struct stat* DirectoryAtStart) noexcept;
    void Add(std::string_view HostName, std::string_view ProgramName, unsigned char Kind) noexcept;
    // Publishes the entries as the directory's index, when no entry was dropped while collecting.
    // From a listing, the index is also the snapshot that tree reads use until the cache
    // generation ends.
    void Publish(std::uint32_t DirectoryId, bool FromListing) noexcept;
    // Reuses the storage earlier listings left, and gives it back, so that listing after listing
    // does not grow its tables from nothing.
    void Borrow() noexcept;
    void GiveBack() noexcept;

    common::RawVector<IndexEntry> Entries;
    common::RawVector<char> Names;
    struct stat AtStart {};
    bool HasState = false;
    struct timespec ClockAtStart {};
    bool EntryDropped = false;  // an entry found no room: the index is not whole
};

// The index kept of the host directory Id at Path where it still shows the directory as it is
// now (its state unchanged since it was read); null where none is kept or it may be out of date.
// Lists nothing.
const DirectoryIndex* KeptIndex(std::uint32_t Id, const char* Path) noexcept;

// The index of the host directory Id at Path as it is now: the snapshot of a listing made in this
// cache generation (where SnapshotServes), the published index when the directory has not changed
// since, else a fresh reading of the directory. Null when it cannot be read whole.
const DirectoryIndex* CurrentIndex(std::uint32_t Id, const char* Path, bool SnapshotServes) noexcept;

} // namespace platform::linux_host
