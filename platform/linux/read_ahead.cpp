// Reading ahead on the Linux host, on the one read-ahead queue (platform/common/read_ahead_queue.h,
// whose table says who moves a slot out of each state). A slot holds one of two requests:
//
// - a listing: a directory the scan named ahead, opened inside the tree, its first batch of
//   entries read and, with it, the small description files the scan reads right after listing it
//   (see files_ahead.h). The scan's own listing of that directory starts from what was read.
// - a run of sizes: up to SizesPerRequest files the topics writer asked for, each looked up
//   through the very host file its listing gave. The sizes of a run are claimed one at a time
//   (NextItem), by the worker and by the writer alike: the writer takes those the worker has read,
//   and reads itself the next ones nobody has claimed yet rather than wait for a worker.
//
// Fields: the caller (the program's own thread) fills a request while its slot is Filling and
// reads or takes it back from Done or Taken; a worker writes only the results of the request it
// claimed (Descriptor, Got, Files) while it is Running; of a run of sizes, the sizes it claimed
// (Sizes[Item], then Read[Item]) while the run is Queued or Running. Only the caller allocates
// and frees; it frees nothing of a slot forsaken, which stays with the worker left behind. Every
// listing slot out of Free holds one spare descriptor, which the caller gives back as it frees the
// slot; every worker holds WorkerDescriptors, which it gives back as it leaves.
//
// A request that fails in any way on a worker (a descriptor or memory short, a read error) is
// performed again by the caller when due, under the program's own rules for shortage.
#include "platform/linux/read_ahead.h"

#include "platform/common/raw_tables.h"
#include "platform/common/read_ahead_queue.h"
#include "platform/common/text_limits.h"
#include "platform/common/dos_names.h"
#include "platform/common/code_page.h"
#include "platform/platform.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/files_ahead.h"
#include "platform/linux/helper_threads.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/size_survey.h"
#include "platform/linux/syscalls.h"

#include <algorithm>
#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>

namespace platform::linux_host {

using common::Forever;

namespace {

using common::AheadState;
using common::ReadAheadQueue;

constexpr std::uint32_t SlotCount = 64;
constexpr std::uint32_t NoSlot = ReadAheadQueue::NoSlot;
constexpr std::uint32_t SizesPerRequest = 64;
// While its size is being read, the writer reads the unclaimed sizes of at most this many runs
// after it.
constexpr std::uint32_t RunsStolenFrom = 2;
// A sleeping worker is woken once this many runs of sizes wait: waking it for every run would
// cost more system calls than the look-ups themselves on a local disk.
constexpr std::uint32_t WakeAtRuns = 4;
// Listings held read ahead at most: a few per worker, so that a local disk with one worker holds
// little, and a slow share keeps its many workers busy.
constexpr std::uint32_t ListingsPerWorker = 2;
constexpr std::uint32_t ListingsBeyondWorkers = 2;
// A worker may hold its size handles, the link target it looks at, and a directory and a file
// open while it reads a listing ahead.
constexpr int WorkerDescriptors = static_cast<int>(sizeof(SizeHandles::Slots) / sizeof(SizeHandles::Slots[0])) + 4;
// What a size holds when a worker left it to be read when due.
constexpr std::int32_t SizeNotRead = INT32_MIN;
// Sub-directories of listings read ahead are named by the host only where requests wait on
// several workers: on a local disk the scan's own hints are enough.
constexpr std::uint32_t WorkersToNameBelow = 2;
// Among listings of one depth, the one named first is wanted first.
constexpr unsigned OrderBits = 40;

enum class RequestKind : std::uint8_t { Listing, Sizes };

struct ListingRequest {
    HostPath Path;
    char* Batch = nullptr;  // kept from request to request until a listing takes it
    int Descriptor = -1;
    ssize_t Got = 0;
    bool Whole = false;  // the batch holds every entry: the listing needs no further read
    std::uint32_t Depth = 0;
    std::size_t PathLength = 0;  // of the directory's program path, with its backslash; 0: unknown
    bool Expanded = false;       // its sub-directories were named
    std::span<const std::string_view> FilesToo;  // names of the files to read with it
    FilesAhead Files;                            // their bytes, in room allocated by the caller
};

// What a run's handle holds while nobody has opened it yet, and once it could not be opened.
constexpr int HandleNotOpened = -1;
constexpr int HandleRefused = -2;

struct SizesRequest {
    std::uint32_t Count = 0;
    SizeTicket First = NoSizeTicket;
    std::uint32_t Directory = 0;  // every file of a run lies in one directory
    std::atomic<int> Handle{HandleNotOpened};  // on Directory, opened by whoever looks first
    bool MayHold = false;                      // a spare descriptor was taken for the handle
    const char* Names[SizesPerRequest] = {};
    std::uint16_t Lengths[SizesPerRequest] = {};
    std::int32_t Sizes[SizesPerRequest] = {};
    std::atomic<std::uint32_t> NextItem{0};             // the next size to claim
    std::atomic<std::uint8_t> Read[SizesPerRequest] = {};  // set once its size is in Sizes
};

struct Request {
    RequestKind Kind = RequestKind::Listing;
    ListingRequest Listing;
    SizesRequest Sizes;
};

struct Ahead {
    ReadAheadQueue Queue;
    Request Requests[SlotCount];
    common::WorkerLimits Limits;
    bool LimitsRead = false;
    bool Started = false;    // a phase of the queue is under way
    bool Queueing = false;   // and it has workers to queue requests for
    bool Withdrawn = false;  // the descriptors were needed: nothing is read ahead again
    std::uint64_t Named = 0;
    // The runs of sizes handed out and not yet all due, oldest first; the newest may be Open.
    std::uint32_t Pending[SlotCount] = {};
    std::uint32_t PendingFront = 0;
    std::uint32_t PendingCount = 0;
    std::uint32_t DueAt = 0;  // the run, counted from the oldest, that the last size due was in
    std::uint32_t Open = NoSlot;
    SizeTicket NextTicket = 1;
    std::uint64_t SizeRuns = 0;
    HostIdentity HeldBack;
    bool HoldingBack = false;
};

Ahead& TheAhead() noexcept
{
    return Forever<Ahead>();
}

// The size handles of a worker, each its own.
thread_local SizeHandles WorkerHandles;

// "0": nothing is read ahead; "1" to "64": that many workers; else as many as the requests reward.
common::WorkerLimits LimitsFromEnvironment() noexcept
{
    const char* Text = std::getenv("DOREVO_READ_AHEAD");
    if (Text == nullptr || *Text == '\0' || std::strlen(Text) > 2) return common::WorkerLimits{};
    unsigned Number = 0;
    for (const char* Digit = Text; *Digit != '\0'; ++Digit) {
        if (*Digit < '0' || *Digit > '9') return common::WorkerLimits{};
        Number = Number * 10 + static_cast<unsigned>(*Digit - '0');
    }
    if (Number > ReadAheadQueue::MaxWorkers) return common::WorkerLimits{};
    return common::WorkerLimits{Number, Number};
}

// ---- What a worker does ----------------------------------------------------------------------

// Listed once, entered later by its path, as the scan's own listing does: opened inside the tree.
void ReadListing(ListingRequest& Taken) noexcept
{
    Taken.Descriptor = OpenInsideTree(Taken.Path.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Taken.Got = Taken.Descriptor < 0 ? -1 : Sys.GetDents(Taken.Descriptor, Taken.Batch, ListingBatchBytes);
    Taken.Files.Count = 0;
    Taken.Whole = false;
    if (Taken.Got > 0) {
        // Read on to the end where it fits, so that the listing asks the file system nothing more.
        std::size_t Length = static_cast<std::size_t>(Taken.Got);
        Taken.Whole = ReadToTheEnd(Taken.Descriptor, Taken.Batch, Length, ListingBatchBytes);
        ReadFilesAhead(Taken.Descriptor, Taken.Batch, Length, ListingBatchBytes, Taken.Whole, Taken.FilesToo, Taken.Files);
        Taken.Got = static_cast<ssize_t>(Length);
    }
}

bool IsHeldBack(const Ahead& A, bool Found, const struct stat& Info) noexcept
{
    return Found && A.HoldingBack &&
           A.HeldBack == HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

// The handle on the run's directory, opened once for the run by whichever thread looks first, so
// that a directory whose sizes the worker and the caller share out is opened once; -1 when there
// is none (the look-up then goes through the thread's own handles).
int RunHandle(SizesRequest& Run) noexcept
{
    int Held = Run.Handle.load(std::memory_order_acquire);
    if (Held != HandleNotOpened || !Run.MayHold) return Held >= 0 ? Held : -1;
    int Opened = OpenSizeHandle(Run.Directory);
    int Expected = HandleNotOpened;
    if (Run.Handle.compare_exchange_strong(Expected, Opened >= 0 ? Opened : HandleRefused, std::memory_order_acq_rel)) {
        return Opened;
    }
    if (Opened >= 0) Sys.Close(Opened);
    return Expected >= 0 ? Expected : -1;
}

// Closes the run's handle and gives back its descriptor, once nobody looks through it.
void CloseRunHandle(SizesRequest& Run) noexcept
{
    int Held = Run.Handle.exchange(HandleNotOpened, std::memory_order_acq_rel);
    if (Held >= 0) Sys.Close(Held);
    if (Run.MayHold) GiveBackSpareDescriptors(1);
    Run.MayHold = false;
}

// The size of the file Item, or SizeNotRead for the file held back and for one that could not be
// looked at for want of descriptors or memory (which says nothing of the file): those are read
// when due.
void ReadOneSize(const Ahead& A, SizesRequest& Run, std::uint32_t Item, SizeHandles& Handles) noexcept
{
    struct stat Info;
    errno = 0;
    bool Found = StatLinkedFileIn(RunHandle(Run), Handles, Run.Directory, std::string_view(Run.Names[Item], Run.Lengths[Item]), Info);
    bool Unknown = (!Found && IsShortage(errno)) || IsHeldBack(A, Found, Info);
    Run.Sizes[Item] = Unknown ? SizeNotRead : SizeOfStatus(Found, Info);
    Run.Read[Item].store(1, std::memory_order_release);
}

// A worker reads the sizes nobody has claimed yet. It stops at the next one once the queue ends:
// the names may be gone by the time it is back.
void ReadSizes(const Ahead& A, SizesRequest& Run) noexcept
{
    while (!A.Queue.Ending()) {
        std::uint32_t Item = Run.NextItem.fetch_add(1, std::memory_order_acq_rel);
        if (Item >= Run.Count) return;
        ReadOneSize(A, Run, Item, WorkerHandles);
    }
}

void Perform(void* Context, std::uint32_t Slot) noexcept
{
    Ahead& A = *static_cast<Ahead*>(Context);
    Request& Taken = A.Requests[Slot];
    if (Taken.Kind == RequestKind::Listing) {
        ReadListing(Taken.Listing);
    } else {
        ReadSizes(A, Taken.Sizes);
    }
}

void Forsake(void* Context, std::uint32_t Slot) noexcept
{
    Request& Left = static_cast<Ahead*>(Context)->Requests[Slot];
    if (Left.Kind == RequestKind::Sizes) {
        int Held = Left.Sizes.Handle.exchange(HandleNotOpened, std::memory_order_acq_rel);
        if (Held >= 0) Sys.Close(Held);
        return;
    }
    if (Left.Listing.Descriptor >= 0) Sys.Close(Left.Listing.Descriptor);
    Left.Listing.Descriptor = -1;
}

bool StartWorker(void*, void (*Run)(void*), void* Argument) noexcept
{
    if (!TakeSpareDescriptors(WorkerDescriptors)) return false;
    if (StartDetachedWorker(Run, Argument)) return true;
    GiveBackSpareDescriptors(WorkerDescriptors);
    return false;
}

void WorkerLeft(void*) noexcept
{
    ReleaseSizeHandles(WorkerHandles);
    GiveBackSpareDescriptors(WorkerDescriptors);
}

// ---- The caller's side ------------------------------------------------------------------------

// Begins a phase of the queue unless reading ahead is off: true when requests may be queued.
bool Ready(Ahead& A) noexcept
{
    if (A.Started) return A.Queueing;
    if (A.Withdrawn || A.Queue.LeftBehind() || !ManyDescriptors()) return false;
    if (!A.LimitsRead) {
        A.Limits = LimitsFromEnvironment();
        A.LimitsRead = true;
    }
    A.Queue.Begin(common::AheadHost{&A, Perform, Forsake, StartWorker, WorkerLeft, nullptr}, SlotCount, A.Limits);
    A.Started = true;
    A.Queueing = A.Queue.Active();
    return A.Queueing;
}

// Frees a listing slot that is Filling or Taken, or was just cancelled: closes what it read, keeps
// its room for the next, and gives back its descriptor.
void FreeListing(Ahead& A, std::uint32_t Slot, bool InQueue) noexcept
{
    ListingRequest& Each = A.Requests[Slot].Listing;
    if (Each.Descriptor >= 0) Sys.Close(Each.Descriptor);
    Each.Descriptor = -1;
    Each.Path.Assign("");
    if (InQueue) A.Queue.Release(Slot);
    GiveBackSpareDescriptors(1);
}

// The scan's own hints come first, deeper first, then in the order named; the host's own after
// them in the same way, since they lie below directories the scan may reach only much later.
std::uint64_t ListingPriority(std::uint32_t Depth, std::uint64_t Named, bool ByTheScan) noexcept
{
    constexpr std::uint64_t OrderMask = (std::uint64_t{1} << OrderBits) - 1;
    constexpr std::uint64_t ScanBit = std::uint64_t{1} << 63;
    std::uint64_t DepthPart = std::uint64_t{Depth & 0xFFFFF} << OrderBits;
    return (ByTheScan ? ScanBit : 0) | DepthPart | (OrderMask - (Named & OrderMask));
}

// The listing slots in use, and the slot already named for Path (NoSlot when none).
std::uint32_t ListingsHeld(const Ahead& A, const HostPath& Path, std::uint32_t& Same) noexcept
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
// way by dropping the least wanted listing when it is wanted less. NoSlot when there is none.
std::uint32_t RoomForListing(Ahead& A, std::uint32_t Held, std::uint64_t Priority) noexcept
{
    std::uint32_t Room = ListingsBeyondWorkers + ListingsPerWorker * A.Queue.Workers();
    if (Held >= Room || Held >= SlotCount) {
        std::uint64_t LeastPriority = 0;
        std::uint32_t Least = A.Queue.LeastWanted(LeastPriority);
        if (Least == NoSlot || LeastPriority >= Priority || !A.Queue.Cancel(Least)) return NoSlot;
        FreeListing(A, Least, false);
    }
    if (!TakeSpareDescriptors(1)) return NoSlot;
    std::uint32_t Slot = A.Queue.Reserve();
    if (Slot == NoSlot) GiveBackSpareDescriptors(1);
    return Slot;
}

// A size read by the caller now; SizeOfHeldBack for the file held back.
std::int32_t SizeNow(const Ahead& A, std::uint32_t Directory, std::string_view HostName) noexcept
{
    struct stat Info;
    bool Found = StatWhenDue(Directory, HostName, Info);
    return IsHeldBack(A, Found, Info) ? SizeOfHeldBack : SizeOfStatus(Found, Info);
}

void SubmitSizes(Ahead& A, std::uint32_t Slot) noexcept
{
    A.Queue.Submit(Slot, ~std::uint64_t{0} - A.SizeRuns++, WakeAtRuns);
    if (A.Open == Slot) A.Open = NoSlot;
}

// Lets go of the oldest runs of sizes whose every size is past (Before: the first ticket not
// past), as long as no worker still holds them: one a worker reads is left for a later call, so
// that the caller never waits for the end of a run it no longer needs.
void RetirePastSizes(Ahead& A, SizeTicket Before) noexcept
{
    while (A.PendingCount > 0) {
        std::uint32_t Slot = A.Pending[A.PendingFront];
        SizesRequest& Run = A.Requests[Slot].Sizes;
        if (Before - Run.First < Run.Count) return;
        // A run still being filled was never queued; one queued is taken back.
        if (A.Open == Slot) {
            A.Open = NoSlot;
        } else {
            if (A.Queue.StateOf(Slot) == AheadState::Running) return;
            (void)A.Queue.Take(Slot);
        }
        CloseRunHandle(Run);
        A.Queue.Release(Slot);
        A.PendingFront = (A.PendingFront + 1) % SlotCount;
        --A.PendingCount;
        if (A.DueAt > 0) --A.DueAt;
    }
}

// The run of sizes that holds Ticket, or NoSlot. Tickets come due in order, so the search starts
// at the run the last one was found in.
std::uint32_t RunOf(Ahead& A, SizeTicket Ticket) noexcept
{
    for (std::uint32_t At = A.DueAt; At < A.PendingCount; ++At) {
        std::uint32_t Slot = A.Pending[(A.PendingFront + At) % SlotCount];
        const SizesRequest& Run = A.Requests[Slot].Sizes;
        if (Ticket - Run.First < Run.Count) {
            A.DueAt = At;
            return Slot;
        }
    }
    return NoSlot;
}

// Claims the next size of Run nobody has claimed yet and reads it on the caller's thread: false
// when every size of Run is claimed.
bool ReadNextUnclaimed(const Ahead& A, SizesRequest& Run) noexcept
{
    for (std::uint32_t Claimed = Run.NextItem.load(std::memory_order_relaxed); Claimed < Run.Count;) {
        if (Run.NextItem.compare_exchange_weak(Claimed, Claimed + 1, std::memory_order_acq_rel)) {
            ReadOneSize(A, Run, Claimed, CallerSizeHandles());
            return true;
        }
    }
    return false;
}

// Waits until the size Item of Run (the run DueAt) is read: by a worker, or by the caller itself,
// which meanwhile reads sizes nobody has claimed yet, of this run and then of the next ones,
// rather than wait. One a worker reads now is waited for.
void TakeSize(Ahead& A, SizesRequest& Run, std::uint32_t Item) noexcept
{
    for (unsigned Waits = 0; Run.Read[Item].load(std::memory_order_acquire) == 0;) {
        if (ReadNextUnclaimed(A, Run)) continue;
        bool Read = false;
        for (std::uint32_t At = A.DueAt + 1; !Read && At < A.PendingCount && At <= A.DueAt + RunsStolenFrom; ++At) {
            Read = ReadNextUnclaimed(A, A.Requests[A.Pending[(A.PendingFront + At) % SlotCount]].Sizes);
        }
        if (Read) continue;
        // A look-up under way on a worker: a matter of microseconds, unless the worker has lost its
        // processor, or the file system answers slowly.
        if (++Waits % 1024 == 0) {
            sched_yield();
        } else {
            PauseBriefly();
        }
    }
}

// Names the listing of the directory at Path, Depth levels below the root, whose program path is
// PathLength long, for the scan or by the host itself: false when there is no room for it now.
bool NameListing(Ahead& A, const HostPath& Path, std::uint32_t Depth, std::size_t PathLength,
                 std::span<const std::string_view> FilesToo, bool ByTheScan) noexcept
{
    std::uint32_t Same = NoSlot;
    std::uint32_t Held = ListingsHeld(A, Path, Same);
    // Named twice: the first hint stands.
    if (Same != NoSlot) return true;
    std::uint64_t Priority = ListingPriority(Depth, A.Named, ByTheScan);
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
    Asked.Expanded = false;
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

// Where several workers wait on a slow file system, the scan's next listings lie below the ones
// read ahead: their sub-directories are named as the scan will name them, one level deeper, with
// the same description files where every one of them fits below.
void NameBelow(Ahead& A) noexcept
{
    if (A.Queue.Workers() < WorkersToNameBelow) return;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        ListingRequest& Each = A.Requests[Slot].Listing;
        if (A.Queue.StateOf(Slot) != AheadState::Done || A.Requests[Slot].Kind != RequestKind::Listing || Each.Expanded ||
            Each.PathLength == 0 || Each.Got <= 0) {
            continue;
        }
        Each.Expanded = true;
        std::size_t Longest = 0;
        for (std::string_view Name : Each.FilesToo) Longest = std::max(Longest, Name.size());
        for (std::size_t Position = 0; Position < static_cast<std::size_t>(Each.Got);) {
            const auto* Raw = reinterpret_cast<const struct dirent64*>(Each.Batch + Position);
            Position += Raw->d_reclen;
            std::size_t SubPathLength = 0;
            HostPath Below;
            if (!EnteredByTheScan(*Raw, Each.PathLength, SubPathLength) || !Below.Assign(Each.Path.View()) ||
                !Below.Append(Raw->d_name)) {
                continue;
            }
            std::span<const std::string_view> Files = SubPathLength + Longest <= common::MaxTextLength ? Each.FilesToo
                                                                                                       : std::span<const std::string_view>{};
            if (!NameListing(A, Below, Each.Depth + 1, SubPathLength, Files, false)) return;
        }
    }
}

// Stops the phase under way: its workers leave (or are left behind) and every slot is freed.
void EndPhase(Ahead& A) noexcept
{
    if (!A.Started) return;
    // Requests still queued become Free at the end; their listings' descriptors are given back too.
    bool InUse[SlotCount];
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        AheadState State = A.Queue.StateOf(Slot);
        InUse[Slot] = State != AheadState::Free && State != AheadState::Forsaken;
    }
    A.Queue.End();
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        AheadState State = A.Queue.StateOf(Slot);
        if (!InUse[Slot] || State == AheadState::Forsaken) continue;
        if (A.Requests[Slot].Kind == RequestKind::Listing) {
            FreeListing(A, Slot, State != AheadState::Free);
        } else {
            CloseRunHandle(A.Requests[Slot].Sizes);
            A.Queue.Release(Slot);
        }
    }
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        if (A.Queue.StateOf(Slot) == AheadState::Forsaken) continue;
        ListingRequest& Each = A.Requests[Slot].Listing;
        std::free(Each.Batch);
        Each.Batch = nullptr;
        std::free(Each.Files.Bytes);
        Each.Files.Bytes = nullptr;
    }
    A.PendingFront = 0;
    A.PendingCount = 0;
    A.DueAt = 0;
    A.Open = NoSlot;
    A.Started = false;
    A.Queueing = false;
}

} // namespace

bool TakeListingAhead(std::string_view Path, int& Descriptor, char*& Batch, std::size_t& Length, bool& Whole) noexcept
{
    Ahead& A = TheAhead();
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
    Ahead& A = TheAhead();
    if (!A.Started) return;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        while (A.Queue.StateOf(Slot) == AheadState::Queued || A.Queue.StateOf(Slot) == AheadState::Running) sched_yield();
    }
}

void AbandonReadAhead() noexcept
{
    Ahead& A = TheAhead();
    if (!A.Started) return;
    // What the workers held stays theirs; the process is about to end.
    A.Queue.End();
    A.Started = false;
    A.Queueing = false;
}

bool WithdrawReadAhead() noexcept
{
    Ahead& A = TheAhead();
    EndPhase(A);
    DropFilesAhead();
    A.Withdrawn = true;
    return !A.Queue.LeftBehind();
}

} // namespace platform::linux_host

namespace platform {

bool ListAhead(const HostFileLink& Directory, std::uint32_t Depth, std::size_t PathLength,
               std::span<const std::string_view> FilesToo) noexcept
{
    linux_host::Ahead& A = linux_host::TheAhead();
    if (!linux_host::Ready(A)) return true;
    linux_host::HostPath Path;
    std::string_view Parent = linux_host::DirectoryPath(Directory.Directory);
    if (Parent.empty() || Directory.HostName.empty() || !Path.Assign(Parent) || !Path.Append(Directory.HostName)) return true;
    linux_host::NameBelow(A);
    return linux_host::NameListing(A, Path, Depth, PathLength, FilesToo, true);
}

void EndListingAhead() noexcept
{
    linux_host::Ahead& A = linux_host::TheAhead();
    linux_host::EndPhase(A);
    linux_host::DropFilesAhead();
}

void BeginSizeLookAhead(const File* HeldBack)
{
    linux_host::Ahead& A = linux_host::TheAhead();
    A.HoldingBack = false;
    struct stat Info;
    if (HeldBack != nullptr && HeldBack->Handle != NoFileHandle && linux_host::Sys.Fstat(static_cast<int>(HeldBack->Handle), &Info) == 0) {
        A.HeldBack = HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
        A.HoldingBack = true;
    }
    (void)linux_host::Ready(A);
}

SizeTicket SizeAhead(std::uint32_t Directory, std::string_view HostName) noexcept
{
    linux_host::Ahead& A = linux_host::TheAhead();
    if (!A.Queueing || HostName.empty() || HostName.size() > linux_host::MaxHostName) return NoSizeTicket;
    // A run keeps to one directory.
    if (A.Open != linux_host::NoSlot && A.Requests[A.Open].Sizes.Directory != Directory) linux_host::SubmitSizes(A, A.Open);
    if (A.Open == linux_host::NoSlot) {
        if (A.PendingCount == linux_host::SlotCount) return NoSizeTicket;
        std::uint32_t Slot = A.Queue.Reserve();
        if (Slot == linux_host::NoSlot) return NoSizeTicket;
        linux_host::Request& Each = A.Requests[Slot];
        Each.Kind = linux_host::RequestKind::Sizes;
        Each.Sizes.Count = 0;
        Each.Sizes.First = A.NextTicket;
        Each.Sizes.Directory = Directory;
        Each.Sizes.Handle.store(linux_host::HandleNotOpened, std::memory_order_relaxed);
        Each.Sizes.MayHold = linux_host::TakeSpareDescriptors(1);
        Each.Sizes.NextItem.store(0, std::memory_order_relaxed);
        for (std::atomic<std::uint8_t>& Flag : Each.Sizes.Read) Flag.store(0, std::memory_order_relaxed);
        A.Pending[(A.PendingFront + A.PendingCount) % linux_host::SlotCount] = Slot;
        ++A.PendingCount;
        A.Open = Slot;
    }
    linux_host::SizesRequest& Run = A.Requests[A.Open].Sizes;
    Run.Names[Run.Count] = HostName.data();
    Run.Lengths[Run.Count] = static_cast<std::uint16_t>(HostName.size());
    ++Run.Count;
    if (Run.Count == linux_host::SizesPerRequest) linux_host::SubmitSizes(A, A.Open);
    return A.NextTicket++;
}

std::int32_t SizeWhenDue(SizeTicket Ticket, std::uint32_t Directory, std::string_view HostName) noexcept
{
    linux_host::Ahead& A = linux_host::TheAhead();
    if (Ticket == NoSizeTicket || !A.Started) return linux_host::SizeNow(A, Directory, HostName);
    // Runs whose tickets all came before this one are done with.
    linux_host::RetirePastSizes(A, Ticket);
    std::uint32_t Slot = linux_host::RunOf(A, Ticket);
    if (Slot == linux_host::NoSlot) return linux_host::SizeNow(A, Directory, HostName);
    // The run still being filled takes no more sizes once one of its own is due.
    if (A.Open == Slot) linux_host::SubmitSizes(A, Slot);
    linux_host::SizesRequest& Run = A.Requests[Slot].Sizes;
    std::uint32_t Item = Ticket - Run.First;
    linux_host::TakeSize(A, Run, Item);
    std::int32_t Size = Run.Sizes[Item];
    linux_host::RetirePastSizes(A, Ticket + 1);
    return Size == linux_host::SizeNotRead ? linux_host::SizeNow(A, Directory, HostName) : Size;
}

void EndSizeLookAhead()
{
    linux_host::Ahead& A = linux_host::TheAhead();
    linux_host::EndPhase(A);
    A.HoldingBack = false;
    // The handles are not needed once the lines are made.
    linux_host::ReleaseSizeHandles(linux_host::CallerSizeHandles());
}

} // namespace platform
