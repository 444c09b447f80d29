// Sizes read ahead on the Linux host: the topics writer asks for them a window ahead, in runs of
// up to SizesPerRequest files of one directory, and takes each by its ticket when due. The sizes
// of a run are claimed one at a time (NextItem), by the worker and by the writer alike: the
// writer takes those the worker has read, and reads itself the next ones nobody has claimed yet
// rather than wait for a worker. See read_ahead_state.h for who owns what.
#include "platform/linux/helper_threads.h"
#include "platform/linux/read_ahead_state.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <cerrno>
#include <sched.h>

namespace platform::linux_host {

namespace {

// The size handles of a worker, each its own.
thread_local SizeHandles WorkerHandles;

bool IsHeldBack(const ReadAheadState& A, bool Found, const struct stat& Info) noexcept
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

// The size of the file Item, or SizeNotRead for the file held back and for one that could not be
// looked at for want of descriptors or memory (which says nothing of the file): those are read
// when due.
void ReadOneSize(const ReadAheadState& A, SizesRequest& Run, std::uint32_t Item, SizeHandles& Handles) noexcept
{
    struct stat Info;
    errno = 0;
    bool Found = StatLinkedFileIn(RunHandle(Run), Handles, Run.Directory, std::string_view(Run.Names[Item], Run.Lengths[Item]), Info);
    bool Unknown = (!Found && IsShortage(errno)) || IsHeldBack(A, Found, Info);
    Run.Sizes[Item] = Unknown ? SizeNotRead : SizeOfStatus(Found, Info);
    Run.Read[Item].store(1, std::memory_order_release);
}

// A size read by the caller now; SizeOfHeldBack for the file held back.
std::int32_t SizeNow(const ReadAheadState& A, std::uint32_t Directory, std::string_view HostName) noexcept
{
    struct stat Info;
    bool Found = StatWhenDue(Directory, HostName, Info);
    return IsHeldBack(A, Found, Info) ? SizeOfHeldBack : SizeOfStatus(Found, Info);
}

void SubmitSizes(ReadAheadState& A, std::uint32_t Slot) noexcept
{
    A.Queue.Submit(Slot, ~std::uint64_t{0} - A.SizeRuns++, WakeAtRuns);
    if (A.Open == Slot) A.Open = NoSlot;
}

// Lets go of the oldest runs of sizes whose every size is past (Before: the first ticket not
// past), as long as no worker still holds them: one a worker reads is left for a later call, so
// that the caller never waits for the end of a run it no longer needs.
void RetirePastSizes(ReadAheadState& A, SizeTicket Before) noexcept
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
std::uint32_t RunOf(ReadAheadState& A, SizeTicket Ticket) noexcept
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
bool ReadNextUnclaimed(const ReadAheadState& A, SizesRequest& Run) noexcept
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
void TakeSize(ReadAheadState& A, SizesRequest& Run, std::uint32_t Item) noexcept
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

} // namespace

// A worker reads the sizes nobody has claimed yet. It stops at the next one once the queue ends:
// the names may be gone by the time it is back.
void ReadSizes(const ReadAheadState& A, SizesRequest& Run) noexcept
{
    while (!A.Queue.Ending()) {
        std::uint32_t Item = Run.NextItem.fetch_add(1, std::memory_order_acq_rel);
        if (Item >= Run.Count) return;
        ReadOneSize(A, Run, Item, WorkerHandles);
    }
}

void ReleaseWorkerSizeHandles() noexcept
{
    ReleaseSizeHandles(WorkerHandles);
}

void CloseRunHandle(SizesRequest& Run) noexcept
{
    int Held = Run.Handle.exchange(HandleNotOpened, std::memory_order_acq_rel);
    if (Held >= 0) Sys.Close(Held);
    if (Run.MayHold) GiveBackSpareDescriptors(1);
    Run.MayHold = false;
}

} // namespace platform::linux_host

namespace platform {

void BeginSizeLookAhead(const File* HeldBack)
{
    linux_host::ReadAheadState& A = linux_host::ProcessReadAhead();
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
    linux_host::ReadAheadState& A = linux_host::ProcessReadAhead();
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
    linux_host::ReadAheadState& A = linux_host::ProcessReadAhead();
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
    linux_host::ReadAheadState& A = linux_host::ProcessReadAhead();
    linux_host::EndPhase(A);
    A.HoldingBack = false;
    // The handles are not needed once the lines are made.
    linux_host::ReleaseSizeHandles(linux_host::CallerSizeHandles());
}

} // namespace platform
