// Reading ahead on the Linux host: the one reading ahead of the process, the hooks its queue
// calls on the workers, its phases, and how it ends (read_ahead_state.h says who owns what).
#include "platform/linux/read_ahead.h"

#include "platform/linux/confined_tree.h"
#include "platform/linux/helper_threads.h"
#include "platform/common/raw_tables.h"
#include "platform/linux/read_ahead_state.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <cstdlib>
#include <cstring>

namespace platform::linux_host {

using common::Forever;

namespace {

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

void Perform(void* Context, std::uint32_t Slot) noexcept
{
    ReadAheadState& A = *static_cast<ReadAheadState*>(Context);
    Request& Taken = A.Requests[Slot];
    if (Taken.Kind == RequestKind::Listing) {
        // Where requests cost little, a worker with listings still waiting leaves the description
        // files to the scan, which reads them anyway when due: the worker then keeps ahead of it.
        bool WithFiles = A.Queue.Waiting() == 0 || A.Queue.Costly();
        ReadListing(Taken.Listing, WithFiles);
    } else {
        ReadSizes(A, Taken.Sizes);
    }
}

void Forsake(void* Context, std::uint32_t Slot) noexcept
{
    Request& Left = static_cast<ReadAheadState*>(Context)->Requests[Slot];
    if (Left.Kind == RequestKind::Sizes) {
        // Its descriptor was taken for the run by the caller, who gives it back.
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
    ReleaseWorkerSizeHandles();
    GiveBackSpareDescriptors(WorkerDescriptors);
}

} // namespace

ReadAheadState& ProcessReadAhead() noexcept
{
    return Forever<ReadAheadState>();
}

// Begins a phase of the queue unless reading ahead is off: true when requests may be queued.
bool Ready(ReadAheadState& A) noexcept
{
    if (A.Started) return A.Queueing;
    if (A.Withdrawn || A.Queue.LeftBehind()) return false;
    // Read once: a process allowed few descriptors keeps them all for its own work.
    if (!A.LimitsRead) {
        A.Limits = ManyDescriptors() ? LimitsFromEnvironment() : common::WorkerLimits{0, 0};
        A.LimitsRead = true;
    }
    A.Queue.Begin(common::AheadHost{&A, Perform, Forsake, StartWorker, WorkerLeft, nullptr}, SlotCount, A.Limits);
    A.Started = true;
    A.Queueing = A.Queue.Active();
    return A.Queueing;
}

// Stops the phase under way: its workers leave (or are left behind) and every slot is freed.
void EndPhase(ReadAheadState& A) noexcept
{
    if (!A.Started) return;
    // Requests still queued become Free at the end; their listings' descriptors are given back too.
    (void)A.Queue.EndAndClear([&A](std::uint32_t Slot, bool InUse) {
        Request& Each = A.Requests[Slot];
        if (InUse && Each.Kind == RequestKind::Listing) CloseListing(Each.Listing);
        if (InUse && Each.Kind == RequestKind::Sizes) CloseRunHandle(Each.Sizes);
        std::free(Each.Listing.Batch);
        Each.Listing.Batch = nullptr;
        std::free(Each.Listing.Files.Bytes);
        Each.Listing.Files.Bytes = nullptr;
    });
    A.PendingFront = 0;
    A.PendingCount = 0;
    A.DueAt = 0;
    A.Open = NoSlot;
    A.Started = false;
    A.Queueing = false;
}

void AbandonReadAhead() noexcept
{
    ReadAheadState& A = ProcessReadAhead();
    if (!A.Started) return;
    // What the workers held stays theirs; the process is about to end.
    A.Queue.End();
    A.Started = false;
    A.Queueing = false;
}

bool WithdrawReadAhead() noexcept
{
    ReadAheadState& A = ProcessReadAhead();
    EndPhase(A);
    DropFilesAhead();
    A.Withdrawn = true;
    return !A.Queue.LeftBehind();
}

} // namespace platform::linux_host
