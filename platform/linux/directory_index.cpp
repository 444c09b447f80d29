// Per-directory name indexes: collected while a directory is read, published into a small cache,
// trusted again only while the directory's state shows no change, or, for a listing's own
// reading, within the cache generation it was made in (cache_generation.h).
#include "platform/linux/directory_index.h"

#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/linux/cache_generation.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/syscalls.h"

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform::linux_host {

using common::Forever;
using common::RawVector;

namespace {

// A few directories are enough: look-ups follow the listing of their directory closely. The
// indexes listings leave and those look-ups build for themselves are kept apart, so that the
// scan's stream of listings does not push out the directories that hold the program's own files
// (the root's parent, the outputs' directories), which are looked up again at every step.
constexpr std::size_t ListingIndexes = 4;
constexpr std::size_t LookUpIndexes = 4;
constexpr std::size_t IndexCount = ListingIndexes + LookUpIndexes;

struct IndexCache {
    DirectoryIndex Slots[IndexCount];  // listings' first, then look-ups' own
    std::uint64_t Uses = 0;
    // Storage a finished listing left, for the next one to collect into.
    RawVector<IndexEntry> SpareEntries;
    RawVector<char> SpareNames;
};

bool SameState(const struct stat& A, const struct stat& B) noexcept
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size && A.st_nlink == B.st_nlink &&
           A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
           A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// A change made after the listing must leave a different time stamp. It does when the stamp the
// directory had lies before the clock the kernel stamps with by more than the file system's
// granularity: up to 10 ms where stamps carry nanoseconds, two seconds where they look whole.
bool SafelyBefore(const struct timespec& Stamp, const struct timespec& Clock) noexcept
{
    std::int64_t StampNs = static_cast<std::int64_t>(Stamp.tv_sec) * 1000000000 + Stamp.tv_nsec;
    std::int64_t ClockNs = static_cast<std::int64_t>(Clock.tv_sec) * 1000000000 + Clock.tv_nsec;
    std::int64_t Margin = Stamp.tv_nsec == 0 ? std::int64_t{2100000000} : std::int64_t{10000000};
    return StampNs + Margin < ClockNs;
}

DirectoryIndex* FindIndex(std::uint32_t Id) noexcept
{
    IndexCache& Cache = Forever<IndexCache>();
    for (DirectoryIndex& Index : Cache.Slots) {
        if (Index.DirectoryId == Id && Id != 0) return &Index;
    }
    return nullptr;
}

struct ListingScratch {
    RawVector<char> Buffer;
};

// Lists the directory once and publishes what it saw; null when it cannot be listed.
DirectoryIndex* BuildIndex(std::uint32_t Id, const char* Path) noexcept
{
    int Descriptor = Sys.OpenAt(AT_FDCWD, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (Descriptor < 0) return nullptr;
    IndexBuilder& Builder = Forever<IndexBuilder>();
    struct stat Info;
    if (Sys.Fstat(Descriptor, &Info) != 0) {
        Sys.Close(Descriptor);
        return nullptr;
    }
    Builder.Start(&Info);
    RawVector<char>& Buffer = Forever<ListingScratch>().Buffer;
    bool Complete = Buffer.Reserve(ListingBatchBytes);
    char NameBuffer[MaxHostName + 1];
    while (Complete) {
        ssize_t Got = Sys.GetDents(Descriptor, Buffer.Data(), ListingBatchBytes);
        if (Got == 0) break;
        if (Got < 0) {
            Complete = false;
            break;
        }
        for (ssize_t Offset = 0; Offset < Got;) {
            const auto* Entry = reinterpret_cast<const struct dirent64*>(Buffer.Data() + Offset);
            Offset += Entry->d_reclen;
            std::string_view Name(Entry->d_name);
            if (IsDotName(Name)) continue;
            Builder.Add(Name, common::ProgramForm(Name, NameBuffer), Entry->d_type);
        }
    }
    Sys.Close(Descriptor);
    if (!Complete || Builder.EntryDropped) return nullptr;
    Builder.Publish(Id, false);
    DirectoryIndex* Index = FindIndex(Id);
    if (Index != nullptr) Index->LastUse = ++Forever<IndexCache>().Uses;
    return Index;
}

} // namespace

std::size_t DirectoryIndex::EntriesHashed(std::uint32_t Hash, std::uint32_t* Numbers, std::size_t Max) const noexcept
{
    if (Slots.Size() == 0) return 0;
    std::size_t Count = 0;
    std::size_t Mask = Slots.Size() - 1;
    for (std::size_t Slot = Hash & Mask; Slots[Slot] != 0 && Count < Max; Slot = (Slot + 1) & Mask) {
        std::uint32_t Number = Slots[Slot] - 1;
        if (Entries[Number].Hash == Hash) Numbers[Count++] = Number;
    }
    return Count;
}

const DirectoryIndex* KeptIndex(std::uint32_t Id, const char* Path) noexcept
{
    if (Id == 0) return nullptr;
    DirectoryIndex* Index = FindIndex(Id);
    if (Index == nullptr || !Index->Trusted) return nullptr;
    struct stat Now;
    if (Sys.FstatAt(AT_FDCWD, Path, &Now, WithoutAccessTime) != 0 || !SameState(Now, Index->AtStart)) return nullptr;
    Index->LastUse = ++Forever<IndexCache>().Uses;
    return Index;
}

const DirectoryIndex* CurrentIndex(std::uint32_t Id, const char* Path, bool SnapshotServes) noexcept
{
    if (Id == 0) return nullptr;
    DirectoryIndex* Index = FindIndex(Id);
    if (Index != nullptr && SnapshotServes && Index->SnapshotGeneration == CurrentCacheGeneration()) {
        Index->LastUse = ++Forever<IndexCache>().Uses;
        return Index;
    }
    if (const DirectoryIndex* Kept = KeptIndex(Id, Path)) return Kept;
    return BuildIndex(Id, Path);
}

void IndexBuilder::Start(const struct stat* DirectoryAtStart) noexcept
{
    Entries.Clear();
    Names.Clear();
    EntryDropped = false;
    HasState = DirectoryAtStart != nullptr;
    if (!HasState) return;
    AtStart = *DirectoryAtStart;
    // Without a clock nothing can be shown to predate a later change: the index is then used
    // once and never trusted.
    if (Sys.ClockGetTime(CLOCK_REALTIME_COARSE, &ClockAtStart) != 0) ClockAtStart = timespec{};
}

void IndexBuilder::Add(std::string_view HostName, std::string_view ProgramName, unsigned char Kind) noexcept
{
    if (EntryDropped) return;
    std::size_t Offset = Names.Size();
    if (Offset > UINT32_MAX - HostName.size() || !Names.Append(HostName.data(), HostName.size()) ||
        !Entries.Push(IndexEntry{static_cast<std::uint32_t>(Offset), static_cast<std::uint16_t>(HostName.size()), Kind,
                                 common::UpperNameHash(ProgramName)})) {
        EntryDropped = true;
    }
}

void IndexBuilder::Publish(std::uint32_t DirectoryId, bool FromListing) noexcept
{
    if (EntryDropped || DirectoryId == 0) return;
    IndexCache& Cache = Forever<IndexCache>();
    DirectoryIndex* Target = FindIndex(DirectoryId);
    if (Target == nullptr) {
        DirectoryIndex* First = FromListing ? Cache.Slots : Cache.Slots + ListingIndexes;
        DirectoryIndex* End = FromListing ? Cache.Slots + ListingIndexes : Cache.Slots + IndexCount;
        Target = First;
        for (DirectoryIndex* Index = First; Index != End; ++Index) {
            if (Index->LastUse < Target->LastUse) Target = Index;
        }
    }
    std::size_t SlotCount = 16;
    while (SlotCount < Entries.Size() * 2) SlotCount *= 2;
    if (!Target->Slots.Assign(SlotCount, 0)) {
        Target->DirectoryId = 0;
        return;
    }
    // The builder keeps the old index's storage for its next collection.
    Target->Entries.Swap(Entries);
    Target->Names.Swap(Names);
    Target->DirectoryId = DirectoryId;
    Target->AtStart = AtStart;
    Target->Trusted = HasState && SafelyBefore(AtStart.st_mtim, ClockAtStart) && SafelyBefore(AtStart.st_ctim, ClockAtStart);
    Target->SnapshotGeneration = FromListing ? CurrentCacheGeneration() : 0;
    Target->LastUse = ++Cache.Uses;
    std::size_t Mask = SlotCount - 1;
    for (std::size_t Number = 0; Number < Target->Entries.Size(); ++Number) {
        std::size_t Slot = Target->Entries[Number].Hash & Mask;
        while (Target->Slots[Slot] != 0) Slot = (Slot + 1) & Mask;
        Target->Slots[Slot] = static_cast<std::uint32_t>(Number + 1);
    }
}

void IndexBuilder::Borrow() noexcept
{
    IndexCache& Cache = Forever<IndexCache>();
    Entries.Swap(Cache.SpareEntries);
    Names.Swap(Cache.SpareNames);
}

void IndexBuilder::GiveBack() noexcept
{
    IndexCache& Cache = Forever<IndexCache>();
    Entries.Swap(Cache.SpareEntries);
    Names.Swap(Cache.SpareNames);
}

} // namespace platform::linux_host
