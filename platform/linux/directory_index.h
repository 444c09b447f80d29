// Per-directory name indexes: what one complete reading of a host directory saw, kept for a few
// directories so that look-ups in any letter case need not list a directory again, and the
// program steps that decide how long a listing's own reading stands for its directory.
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
    // The program step a listing left it in (0: none); within that step it is the directory.
    std::uint64_t SnapshotStep = 0;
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
    // Hands the entries over as the directory's index, when nothing was lost while collecting.
    // From a listing, the index is also the snapshot that tree reads use until the program's
    // next step.
    void Publish(std::uint32_t DirectoryId, bool FromListing) noexcept;
    // Borrows storage left by earlier listings, and gives it back, so that listing after listing
    // does not grow its tables from nothing.
    void Borrow() noexcept;
    void GiveBack() noexcept;

    common::RawVector<IndexEntry> Entries;
    common::RawVector<char> Names;
    struct stat AtStart {};
    bool HasState = false;
    struct timespec ClockAtStart {};
    bool Lost = false;
};

// The index of the host directory Id at Path as it is now: the snapshot of a listing made in this
// program step (where SnapshotServes), the published index when the directory has not changed
// since, else a fresh reading of the directory. Null when it cannot be read whole.
const DirectoryIndex* CurrentIndex(std::uint32_t Id, const char* Path, bool SnapshotServes) noexcept;

// Program steps. A tree read (OpenMode::ReadTreeRegular) may take the spellings of a name from
// the snapshot the latest complete listing of its directory left, for as long as the program has
// done nothing since that could change the directory: every listing opened, every open other
// than a tree read and every change of attributes begins a new step, and the services that do
// these call NoteProgramStep first. The contract states this at OpenMode::ReadTreeRegular, so the
// program relies on nothing unwritten and takes no part. The steps are kept, rather than every
// tree read checking its directory afresh, because a tree read right after the listing of its
// directory (the description files of each directory) is the common case, and the listing's own
// reading then answers it without one more system call.
void NoteProgramStep() noexcept;
// The program step now: what a listing read in it stands for the directory until it changes.
[[nodiscard]] std::uint64_t CurrentProgramStep() noexcept;

} // namespace platform::linux_host
