// The read-ahead queue: slots and their states, the workers, waiting and stopping. See the table in
// read_ahead_queue.h.
#include "platform/common/read_ahead_queue.h"

namespace platform::common {

namespace {

// A worker with nothing to do looks out for the next request this many CPU pauses (some tens of
// microseconds) before it sleeps, since each sleep costs the caller a system call to wake it.
constexpr unsigned SpinsBeforeSleep = 2048;
// A caller whose request is being performed looks this many pauses before it sleeps.
constexpr unsigned SpinsBeforeWait = 4096;
// How long End waits for the workers to leave.
constexpr auto LeaveWithin = std::chrono::seconds(1);

inline void CpuPause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace

void ReadAheadQueue::Begin(const AheadHost& Given, std::uint32_t Slots, WorkerLimits Wanted) noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    Host = Given;
    SlotCount = Slots < MaxSlots ? Slots : MaxSlots;
    Limits.Most = Wanted.Most < MaxWorkers ? Wanted.Most : MaxWorkers;
    Limits.Least = Wanted.Least < Limits.Most ? Wanted.Least : Limits.Most;
    Refused = false;
    AverageCost = 0;
    Stopping.store(AnyLeftBehind, std::memory_order_relaxed);
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        // A slot forsaken stays with the worker left behind.
        if (States[Slot].load(std::memory_order_relaxed) != AheadState::Forsaken) SetState(Slot, AheadState::Free);
    }
}

bool ReadAheadQueue::Active() const noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    return Limits.Most > 0 && SlotCount > 0 && !Stopping.load(std::memory_order_relaxed) && !AnyLeftBehind &&
           !(Refused && WorkerCount.load(std::memory_order_relaxed) == 0);
}

AheadState ReadAheadQueue::StateOf(std::uint32_t Slot) const noexcept
{
    return States[Slot].load(std::memory_order_acquire);
}

void ReadAheadQueue::SetState(std::uint32_t Slot, AheadState State) noexcept
{
    States[Slot].store(State, std::memory_order_release);
}

std::int64_t ReadAheadQueue::Now(const AheadHost& Hooks) noexcept
{
    if (Hooks.Nanoseconds != nullptr) return Hooks.Nanoseconds();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::uint32_t ReadAheadQueue::Reserve() noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    if (Stopping.load(std::memory_order_relaxed)) return NoSlot;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        if (States[Slot].load(std::memory_order_relaxed) != AheadState::Free) continue;
        SetState(Slot, AheadState::Filling);
        return Slot;
    }
    return NoSlot;
}

bool ReadAheadQueue::Costly() const noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    return AverageCost > GrowAtNanoseconds;
}

bool ReadAheadQueue::WantsWorker() const noexcept
{
    std::uint32_t Running = WorkerCount.load(std::memory_order_relaxed);
    if (Refused || Stopping.load(std::memory_order_relaxed) || Running >= Limits.Most) return false;
    if (Running < Limits.Least) return true;
    // More work than idle workers, and work that waits on the file system rather than the processor.
    std::uint32_t Idle = Running - Busy;
    return QueuedCount.load(std::memory_order_relaxed) > Idle && AverageCost > GrowAtNanoseconds;
}

void ReadAheadQueue::StartWorkers() noexcept
{
    for (;;) {
        {
            std::lock_guard<std::mutex> Hold(Lock);
            if (!WantsWorker()) return;
            WorkerCount.fetch_add(1, std::memory_order_relaxed);
        }
        if (Host.StartWorker(Host.Context, RunWorker, this)) continue;
        std::lock_guard<std::mutex> Hold(Lock);
        WorkerCount.fetch_sub(1, std::memory_order_relaxed);
        Refused = true;
        return;
    }
}

void ReadAheadQueue::Submit(std::uint32_t Slot, std::uint64_t Priority, std::uint32_t WakeAt) noexcept
{
    bool Wake = false;
    {
        std::lock_guard<std::mutex> Hold(Lock);
        Priorities[Slot] = Priority;
        SetState(Slot, AheadState::Queued);
        std::uint32_t Queued = QueuedCount.fetch_add(1, std::memory_order_relaxed) + 1;
        Wake = Sleeping.load(std::memory_order_relaxed) > 0 && Queued >= WakeAt;
    }
    if (Wake) WorkToDo.notify_one();
    StartWorkers();
}

bool ReadAheadQueue::Take(std::uint32_t Slot) noexcept
{
    // A worker performing it is usually done within microseconds: a few pauses, then sleep.
    for (unsigned Spins = 0; Spins < SpinsBeforeWait && StateOf(Slot) == AheadState::Running; ++Spins) CpuPause();
    std::unique_lock<std::mutex> Hold(Lock);
    while (States[Slot].load(std::memory_order_relaxed) == AheadState::Running) {
        CallerWaits = true;
        Performed.wait(Hold);
    }
    CallerWaits = false;
    AheadState Was = States[Slot].load(std::memory_order_relaxed);
    if (Was == AheadState::Queued) QueuedCount.fetch_sub(1, std::memory_order_relaxed);
    SetState(Slot, AheadState::Taken);
    return Was == AheadState::Done;
}

bool ReadAheadQueue::Cancel(std::uint32_t Slot) noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    AheadState Was = States[Slot].load(std::memory_order_relaxed);
    if (Was != AheadState::Queued && Was != AheadState::Done) return false;
    if (Was == AheadState::Queued) QueuedCount.fetch_sub(1, std::memory_order_relaxed);
    SetState(Slot, AheadState::Free);
    return true;
}

void ReadAheadQueue::Release(std::uint32_t Slot) noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    SetState(Slot, AheadState::Free);
}

std::uint32_t ReadAheadQueue::LeastWanted(std::uint64_t& Priority, std::uint64_t AtMost) const noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    for (AheadState Wanted : {AheadState::Queued, AheadState::Done}) {
        std::uint32_t Least = NoSlot;
        for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
            if (States[Slot].load(std::memory_order_relaxed) != Wanted || Priorities[Slot] > AtMost) continue;
            if (Least == NoSlot || Priorities[Slot] < Priorities[Least]) Least = Slot;
        }
        if (Least != NoSlot) {
            Priority = Priorities[Least];
            return Least;
        }
    }
    return NoSlot;
}

void ReadAheadQueue::Raise(std::uint32_t Slot, std::uint64_t Priority) noexcept
{
    std::lock_guard<std::mutex> Hold(Lock);
    if (States[Slot].load(std::memory_order_relaxed) == AheadState::Queued && Priorities[Slot] < Priority) {
        Priorities[Slot] = Priority;
    }
}

std::uint32_t ReadAheadQueue::ClaimHighest() noexcept
{
    std::uint32_t Highest = NoSlot;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        if (States[Slot].load(std::memory_order_relaxed) != AheadState::Queued) continue;
        if (Highest == NoSlot || Priorities[Slot] > Priorities[Highest]) Highest = Slot;
    }
    if (Highest == NoSlot) return NoSlot;
    SetState(Highest, AheadState::Running);
    QueuedCount.fetch_sub(1, std::memory_order_relaxed);
    ++Busy;
    return Highest;
}

// Under the lock: sleeps until a request is queued or the queue stops; false when it stops.
bool ReadAheadQueue::WaitForWork(std::unique_lock<std::mutex>& Hold) noexcept
{
    while (QueuedCount.load(std::memory_order_relaxed) == 0 && !Stopping.load(std::memory_order_relaxed)) {
        Hold.unlock();
        for (unsigned Spins = 0; Spins < SpinsBeforeSleep; ++Spins) {
            if (QueuedCount.load(std::memory_order_relaxed) != 0 || Stopping.load(std::memory_order_relaxed)) break;
            CpuPause();
        }
        Hold.lock();
        if (QueuedCount.load(std::memory_order_relaxed) != 0 || Stopping.load(std::memory_order_relaxed)) break;
        Sleeping.fetch_add(1, std::memory_order_relaxed);
        WorkToDo.wait(Hold);
        Sleeping.fetch_sub(1, std::memory_order_relaxed);
    }
    return !Stopping.load(std::memory_order_relaxed);
}

void ReadAheadQueue::Finish(const AheadHost& Hooks, std::uint32_t Slot, std::int64_t Cost) noexcept
{
    bool Forsaken = false;
    {
        std::lock_guard<std::mutex> Hold(Lock);
        --Busy;
        // A moving average over some eight requests.
        AverageCost += (Cost - AverageCost) / 8;
        Forsaken = States[Slot].load(std::memory_order_relaxed) == AheadState::Forsaken;
        if (!Forsaken) SetState(Slot, AheadState::Done);
        if (CallerWaits) Performed.notify_all();
    }
    if (Forsaken) Hooks.Forsake(Hooks.Context, Slot);
}

void ReadAheadQueue::Work() noexcept
{
    std::unique_lock<std::mutex> Hold(Lock);
    // The hooks of the phase that started this worker, copied under the lock: a worker left behind
    // gives its request back to that host, while a later Begin may already have changed Host.
    const AheadHost Hooks = Host;
    for (;;) {
        if (!WaitForWork(Hold)) break;
        std::uint32_t Slot = ClaimHighest();
        if (Slot == NoSlot) continue;
        Hold.unlock();
        std::int64_t Started = Now(Hooks);
        Hooks.Perform(Hooks.Context, Slot);
        std::int64_t Cost = Now(Hooks) - Started;
        Finish(Hooks, Slot, Cost);
        Hold.lock();
        // Left behind at End: the queue is no longer this worker's to touch.
        if (AnyLeftBehind && Stopping.load(std::memory_order_relaxed)) break;
    }
    // What the worker took goes back while it is still counted, so that End, once it sees no
    // worker, has the host whole again. A worker left behind gives it back too, once it is back,
    // through the hooks it started with, and is no longer counted.
    bool Counted = !AnyLeftBehind;
    Hold.unlock();
    Hooks.WorkerLeft(Hooks.Context);
    if (!Counted) return;
    Hold.lock();
    WorkerCount.fetch_sub(1, std::memory_order_relaxed);
    Performed.notify_all();
}

void ReadAheadQueue::RunWorker(void* Argument) noexcept
{
    static_cast<ReadAheadQueue*>(Argument)->Work();
}

bool ReadAheadQueue::End() noexcept
{
    std::unique_lock<std::mutex> Hold(Lock);
    Stopping.store(true, std::memory_order_relaxed);
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        if (States[Slot].load(std::memory_order_relaxed) == AheadState::Queued) SetState(Slot, AheadState::Free);
    }
    QueuedCount.store(0, std::memory_order_relaxed);
    WorkToDo.notify_all();
    bool Left = Performed.wait_for(Hold, LeaveWithin, [this] { return WorkerCount.load(std::memory_order_relaxed) == 0; });
    if (Left) return true;
    // The workers still out keep their requests; they find them forsaken once back.
    AnyLeftBehind = true;
    for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
        if (States[Slot].load(std::memory_order_relaxed) == AheadState::Running) SetState(Slot, AheadState::Forsaken);
    }
    return false;
}

} // namespace platform::common
