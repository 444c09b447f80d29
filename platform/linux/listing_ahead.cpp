// Listings read ahead on the Linux host: the directories the scan names (and, where several
// workers wait on a slow file system, their sub-directories named by the host), each listed by a
// worker with the small description files the scan reads right after it (see files_ahead.h), in
// the order the scan's walk will reach them; the scan's own listing of that directory starts from
// what was read. See read_ahead_state.h for who owns what.
#include "platform/linux/read_ahead.h"

#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/text_limits.h"
#include "platform/linux/confined_tree.h"
#include "platform/common/raw_tables.h"
#include "platform/linux/read_ahead_state.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>

namespace platform::linux_host {

namespace {

// Frees a listing slot that is Filling or Taken, or was just cancelled: closes what it read, keeps
// its room for the next, and gives back its descriptor.
void FreeListing(ReadAheadState& A, std::uint32_t Slot, bool InQueue) noexcept
{
    CloseListing(A.Requests[Slot].Listing);
    if (InQueue) A.Queue.Release(Slot);
}

// Listings are wanted in the order the scan's walk will reach them. Where that is not known, the
// scan's own hints come first, deeper first, then in the order named; the host's own after them
// in the same way, since they lie below directories the scan may reach only much later.
std::uint64_t ListingPriority(std::uint32_t Depth, std::uint64_t Named, bool ByTheScan, platform::WalkPlace Place) noexcept
{
    if (Place.Span != 0) return UINT64_MAX - Place.First;
    constexpr std::uint64_t ScanBit = std::uint64_t{1} << 63;
    constexpr std::uint64_t OrderMask = (std::uint64_t{1} << OrderBits) - 1;
    std::uint64_t DepthPart = std::uint64_t{Depth & 0xFFFFF} << OrderBits;
    return (ByTheScan ? ScanBit : 0) | DepthPart | (OrderMask - (Named & OrderMask));
}

// The listing slots in use, and the slot already named for Path (NoSlot when none).
std::uint32_t ListingsHeld(const ReadAheadState& A, const HostPath& Path, std::uint32_t& Same) noexcept
{
    std::uint32_t Held = 0;
    Same = NoSlot;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        AheadState State = A.Queue.StateOf(Slot);
        if (State == AheadState::Free || State == AheadState::Forsaken || A.Requests[Slot].Kind != RequestKind::Listing) continue;
        ++Held;
        if (A.Requests[Slot].Listing.Path.View() == Path.View()) Same = Slot;
    }
    return Held;
}

// Room for one more listing of Priority: a slot reserved (and a descriptor taken for it), making
// way by dropping a listing the walk reaches later: one not read yet where there is one (nothing
// read is lost), else the one read that the walk reaches last. NoSlot when there is no room.
std::uint32_t RoomForListing(ReadAheadState& A, std::uint32_t Held, std::uint64_t Priority) noexcept
{
    std::uint32_t Room = A.Queue.Costly() ? SlotCount : ListingsBeyondWorkers + ListingsPerWorker * A.Queue.Workers();
    if (Held >= Room || Held >= SlotCount) {
        std::uint64_t LeastPriority = 0;
        if (Priority == 0) return NoSlot;
        std::uint32_t Least = A.Queue.LeastWanted(LeastPriority, Priority - 1);
        if (Least == NoSlot || Least == A.Expanding || !A.Queue.Cancel(Least)) return NoSlot;
        FreeListing(A, Least, false);
    }
    if (!TakeSpareDescriptors(1)) return NoSlot;
    std::uint32_t Slot = A.Queue.Reserve();
    if (Slot == NoSlot) GiveBackSpareDescriptors(1);
    return Slot;
}

// Names the listing of the directory at Path, Depth levels below the root, whose program path is
// PathLength long, for the scan or by the host itself: false when there is no room for it now.
bool NameListing(ReadAheadState& A, const HostPath& Path, std::uint32_t Depth, std::size_t PathLength,
                 std::span<const std::string_view> FilesToo, bool ByTheScan, platform::WalkPlace Place) noexcept
{
    std::uint32_t Same = NoSlot;
    std::uint32_t Held = ListingsHeld(A, Path, Same);
    std::uint64_t Priority = ListingPriority(Depth, A.Named, ByTheScan, Place);
    // Named twice: the first request stands, wanted as soon as either naming wants it.
    if (Same != NoSlot) {
        A.Queue.Raise(Same, Priority);
        return true;
    }
    std::uint32_t Slot = RoomForListing(A, Held, Priority);
    if (Slot == NoSlot) return false;
    ++A.Named;
    Request& Each = A.Requests[Slot];
    Each.Kind = RequestKind::Listing;
    ListingRequest& Asked = Each.Listing;
    if (Asked.Batch == nullptr) Asked.Batch = static_cast<char*>(std::malloc(ListingBatchBytes));
    if (!FilesToo.empty() && Asked.Files.Bytes == nullptr) Asked.Files.Bytes = static_cast<char*>(std::malloc(FileAheadBytes));
    if (Asked.Batch == nullptr) {
        FreeListing(A, Slot, true);
        return true;
    }
    Asked.FilesToo = FilesToo;
    Asked.Path.Assign(Path.View());
    Asked.Got = 0;
    Asked.Depth = Depth;
    Asked.PathLength = PathLength;
    Asked.Place = Place;
    Asked.Expanded = false;
    Asked.BelowNamed = 0;
    A.Queue.Submit(Slot, Priority);
    return true;
}

// Whether the scan, listing the directory of a listing read ahead, will enter its entry HostName
// by its own rules: a directory by the listing's own word (never a link), a name that does not
// begin with "." and holds no bad byte, a path that keeps its backslash within 255 characters.
bool EnteredByTheScan(const struct dirent64& Raw, std::size_t PathLength, std::size_t& SubPathLength) noexcept
{
    std::string_view HostName(Raw.d_name);
    if (Raw.d_type != DT_DIR || IsDotName(HostName)) return false;
    char Converted[MaxHostName + 1];
    std::string_view ProgramName = common::ProgramForm(HostName, Converted);
    SubPathLength = PathLength + ProgramName.size() + 1;
    return !ProgramName.empty() && ProgramName.front() != '.' && !common::IsBadName(ProgramName) &&
           SubPathLength <= common::MaxTextLength;
}

// The sub-directories the scan will enter of the listing read ahead in Each, in the order listed.
template <typename Visit>
void ForEachEntered(const ListingRequest& Each, Visit&& Do) noexcept
{
    std::uint32_t Index = 0;
    for (std::size_t Position = 0; Position < static_cast<std::size_t>(Each.Got);) {
        const auto* Raw = reinterpret_cast<const struct dirent64*>(Each.Batch + Position);
        Position += Raw->d_reclen;
        std::size_t SubPathLength = 0;
        if (!EnteredByTheScan(*Raw, Each.PathLength, SubPathLength)) continue;
        if (!Do(*Raw, Index++, SubPathLength)) return;
    }
}

// Names the sub-directories of Each not named yet: false when the host had no room for one.
bool NameSubDirectories(ReadAheadState& A, ListingRequest& Each) noexcept
{
    std::size_t Longest = 0;
    for (std::string_view Name : Each.FilesToo) Longest = std::max(Longest, Name.size());
    std::uint32_t Count = 0;
    ForEachEntered(Each, [&](const struct dirent64&, std::uint32_t, std::size_t) {
        ++Count;
        return true;
    });
    bool Room = true;
    ForEachEntered(Each, [&](const struct dirent64& Raw, std::uint32_t Index, std::size_t SubPathLength) {
        if (Index < Each.BelowNamed) return true;
        HostPath Below;
        if (Below.Assign(Each.Path.View()) && Below.Append(Raw.d_name)) {
            std::span<const std::string_view> Files =
                SubPathLength + Longest <= common::MaxTextLength ? Each.FilesToo : std::span<const std::string_view>{};
            Room = NameListing(A, Below, Each.Depth + 1, SubPathLength, Files, false,
                               platform::SubDirectoryPlace(Each.Place, Index, Count));
            if (!Room) return false;
        }
        Each.BelowNamed = Index + 1;
        return true;
    });
    return Room;
}

// Where several workers wait on a slow file system, the scan's next listings lie below the ones
// read ahead: their sub-directories are named as the scan will name them, one level deeper, with
// the same description files where every one of them fits below, each at the place the scan will
// give it. Where there is no room for them all, the rest are named on a later call.
void NameBelow(ReadAheadState& A) noexcept
{
    if (A.Queue.Workers() < WorkersToNameBelow) return;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        ListingRequest& Each = A.Requests[Slot].Listing;
        if (A.Queue.StateOf(Slot) != AheadState::Done || A.Requests[Slot].Kind != RequestKind::Listing || Each.Expanded ||
            Each.PathLength == 0 || Each.Got <= 0) {
            continue;
        }
        A.Expanding = Slot;
        bool AllNamed = NameSubDirectories(A, Each);
        A.Expanding = NoSlot;
        if (!AllNamed) return;
        Each.Expanded = true;
    }
}

} // namespace

// Listed once, entered later by its path, as the scan's own listing does: opened inside the tree.
void ReadListing(ListingRequest& Taken, bool WithFiles) noexcept
{
    Taken.Descriptor = OpenInsideTree(Taken.Path.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Taken.Got = Taken.Descriptor < 0 ? -1 : Sys.GetDents(Taken.Descriptor, Taken.Batch, ListingBatchBytes);
    Taken.Files.Count = 0;
    Taken.Whole = false;
    if (Taken.Got > 0) {
        // Read on to the end where it fits, so that the listing asks the file system nothing more.
        std::size_t Length = static_cast<std::size_t>(Taken.Got);
        Taken.Whole = ReadToTheEnd(Taken.Descriptor, Taken.Batch, Length, ListingBatchBytes);
        if (WithFiles) ReadFilesAhead(Taken.Descriptor, Taken.Batch, Length, ListingBatchBytes, Taken.Whole, Taken.FilesToo, Taken.Files);
        Taken.Got = static_cast<ssize_t>(Length);
    }
}

void CloseListing(ListingRequest& Each) noexcept
{
    if (Each.Descriptor >= 0) Sys.Close(Each.Descriptor);
    Each.Descriptor = -1;
    Each.Path.Assign("");
    GiveBackSpareDescriptors(1);
}

bool TakeListingAhead(std::string_view Path, int& Descriptor, char*& Batch, std::size_t& Length, bool& Whole) noexcept
{
    ReadAheadState& A = ProcessReadAhead();
    if (!A.Started) return false;
    if (A.Queueing) NameBelow(A);
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        AheadState State = A.Queue.StateOf(Slot);
        if (State != AheadState::Queued && State != AheadState::Running && State != AheadState::Done) continue;
        ListingRequest& Each = A.Requests[Slot].Listing;
        if (A.Requests[Slot].Kind != RequestKind::Listing || Each.Path.View() != Path) continue;
        // Not begun yet: the caller reads it now, which is sooner than waiting for a worker.
        if (!A.Queue.Take(Slot) || Each.Got <= 0) {
            FreeListing(A, Slot, true);
            return false;
        }
        KeepFilesAhead(Path, Each.Files);
        Descriptor = Each.Descriptor;
        Batch = Each.Batch;
        Length = static_cast<std::size_t>(Each.Got);
        Whole = Each.Whole;
        Each.Descriptor = -1;
        Each.Batch = nullptr;
        FreeListing(A, Slot, true);
        return true;
    }
    return false;
}

void WaitForListingsAhead() noexcept
{
    ReadAheadState& A = ProcessReadAhead();
    if (!A.Started) return;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        while (A.Queue.StateOf(Slot) == AheadState::Queued || A.Queue.StateOf(Slot) == AheadState::Running) sched_yield();
    }
}

} // namespace platform::linux_host

namespace platform {

bool ListAhead(const HostFileLink& Directory, std::uint32_t Depth, std::size_t PathLength,
               std::span<const std::string_view> FilesToo, WalkPlace Place) noexcept
{
    linux_host::ReadAheadState& A = linux_host::ProcessReadAhead();
    if (!linux_host::Ready(A)) return true;
    linux_host::HostPath Path;
    std::string_view Parent = linux_host::DirectoryPath(Directory.Directory);
    if (Parent.empty() || Directory.HostName.empty() || !Path.Assign(Parent) || !Path.Append(Directory.HostName)) return true;
    linux_host::NameBelow(A);
    return linux_host::NameListing(A, Path, Depth, PathLength, FilesToo, true, Place);
}

void EndListingAhead() noexcept
{
    linux_host::ReadAheadState& A = linux_host::ProcessReadAhead();
    linux_host::EndPhase(A);
    linux_host::DropFilesAhead();
}

} // namespace platform
