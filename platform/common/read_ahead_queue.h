// The read-ahead queue: requests that the program's own thread (the caller) will wait on later
// (a directory's first listing batch with its small description files, a run of file sizes) are
// performed meanwhile by worker threads, as many at once as the file system rewards. Each host
// keeps one queue and says what a request is and how it is performed; the queue keeps the states,
// the workers, the one way to wait and the one way to stop. The caller stays the only thread that
// decides what the outputs hold: a worker only fills the request it claimed.
//
// Slots, their states and who moves a slot out of each:
//
//   state     what it means                               moved out by       to
//   Free      unused                                      the caller         Filling (Reserve)
//   Filling   the caller writes the request               the caller         Queued (Submit), Free (Release)
//   Queued    waits for a worker                          a worker           Running (claims the highest priority)
//                                                         the caller         Taken (Take), Free (Cancel, End)
//   Running   a worker performs it                        that worker        Done
//                                                         the caller         Forsaken (End, giving up on it)
//   Done      performed; the worker has let go of it      the caller         Taken (Take), Free (Cancel)
//   Taken     the caller's again, performed or not        the caller         Free (Release)
//   Forsaken  Running when End gave up waiting for it     nobody             (its worker, back, has the host release it;
//                                                                            the slot is never reused in this process)
//
// Fields: a slot's payload (kept by the host, beside the queue) belongs to the caller in every
// state but Running and Forsaken, when it belongs to the worker that claimed it; a worker may
// publish parts of a Running request through atomics of its own payload. States, counts and the
// cost measure are changed under the queue's lock only; each state is also readable without it
// (acquire), as a hint that the lock then confirms. Stopping, Workers and Sleeping are read
// without the lock by the workers' spin and the caller's wake, and the count waiting (Waiting) by
// a host's worker deciding how much of a request to do.
//
// Workers are detached threads started through the host. They wait for work under the lock (after
// a short spin, since requests come every few tens of microseconds while a scan runs) and leave
// when the queue stops. End waits about a second for the workers to leave; one that is not back
// (a read on a file system that stalls) is left behind with the request it performs, which it
// finds Forsaken once back: it lets the host release what the request holds and ends. No worker
// starts again in that process.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace platform::common {

enum class AheadState : std::uint8_t { Free, Filling, Queued, Running, Done, Taken, Forsaken };

// What a host gives its queue. Every hook runs without the queue's lock held.
struct AheadHost {
    void* Context = nullptr;
    // Performs the request in Slot: on a worker, or on the caller for one it took back queued.
    void (*Perform)(void* Context, std::uint32_t Slot) noexcept = nullptr;
    // Releases what the Forsaken request in Slot holds (its descriptors), on the worker left behind,
    // before WorkerLeft.
    void (*Forsake)(void* Context, std::uint32_t Slot) noexcept = nullptr;
    // Starts Run(Argument) on a detached thread of the host's with every signal blocked, first
    // taking what a worker may hold (descriptors); false, nothing taken, when refused.
    bool (*StartWorker)(void* Context, void (*Run)(void*), void* Argument) noexcept = nullptr;
    // Gives back what StartWorker took for a worker, on the worker as it leaves (a worker left
    // behind too, once back), before End counts it out.
    void (*WorkerLeft)(void* Context) noexcept = nullptr;
    // The clock that measures what requests cost; null for the steady clock (the tests set one).
    std::int64_t (*Nanoseconds)() noexcept = nullptr;
};

// How many workers a queue may run. Adaptive between Least and Most: a worker is added while
// requests wait for one and the requests cost more than GrowAtNanoseconds each (a file system
// whose every request is a round trip); on a local disk one worker is fastest on a small machine.
struct WorkerLimits {
    std::uint32_t Least = 1;
    std::uint32_t Most = 32;
};

class ReadAheadQueue {
public:
    static constexpr std::uint32_t MaxSlots = 128;
    static constexpr std::uint32_t MaxWorkers = 64;
    static constexpr std::uint32_t NoSlot = UINT32_MAX;
    static constexpr std::int64_t GrowAtNanoseconds = 750'000;

    ReadAheadQueue() = default;
    ReadAheadQueue(const ReadAheadQueue&) = delete;
    ReadAheadQueue& operator=(const ReadAheadQueue&) = delete;

    // Readies the queue for a phase of the run with Slots slots (at most MaxSlots). With
    // Limits.Most 0 nothing is queued: every request is the caller's (the synchronous mode).
    void Begin(const AheadHost& Host, std::uint32_t Slots, WorkerLimits Limits) noexcept;
    // False when requests are not worth reserving: the synchronous mode, a queue stopped, a worker
    // left behind, or no worker could ever be started.
    [[nodiscard]] bool Active() const noexcept;

    // A Free slot, now Filling; NoSlot when there is none.
    [[nodiscard]] std::uint32_t Reserve() noexcept;
    // Queues the request in the Filling Slot; the highest Priority is claimed first. Wakes a
    // sleeping worker, unless fewer than WakeAt requests are queued (the caller, which takes back
    // what no worker has begun, may do them itself sooner than a wake costs), and starts a worker
    // when the limits allow one more and the queue has more work than idle workers.
    void Submit(std::uint32_t Slot, std::uint64_t Priority, std::uint32_t WakeAt = 1) noexcept;
    // Takes the request back for the caller, waiting while a worker performs it: true when it was
    // performed (Done), false when it had not begun (the caller performs it itself). Either way it
    // is Taken. Slot must be Queued, Running or Done.
    bool Take(std::uint32_t Slot) noexcept;
    // Drops a Queued or Done request (its payload then is the caller's to clean); false, nothing
    // changed, when it is Running.
    bool Cancel(std::uint32_t Slot) noexcept;
    // A Filling or Taken slot is Free again.
    void Release(std::uint32_t Slot) noexcept;
    // The Queued or Done slot of lowest priority among those of priority AtMost or less, a Queued
    // one preferred (nothing read is lost); NoSlot when there is none. Its priority goes to
    // Priority.
    [[nodiscard]] std::uint32_t LeastWanted(std::uint64_t& Priority, std::uint64_t AtMost = UINT64_MAX) const noexcept;
    // A Queued request wanted sooner than it was named: its priority becomes Priority when that is
    // higher. Nothing changes for a request in any other state.
    void Raise(std::uint32_t Slot, std::uint64_t Priority) noexcept;

    // Stops the workers: Queued requests become Free, Running ones are waited for about a second,
    // then Forsaken. Done requests stay Done for the caller to clean and Release. True when every
    // worker left; the queue is inactive until the next Begin, and for good after a worker was
    // left behind.
    bool End() noexcept;

    // Ends the queue as End does, then hands back every slot but a forsaken one, Free again:
    // Clear(Slot, InUse) first cleans its payload (a Free one's too, which may hold room kept for
    // the next request), InUse telling whether the slot held a request when the end began. True
    // when every worker left.
    template <typename ClearSlot>
    bool EndAndClear(ClearSlot&& Clear) noexcept
    {
        bool InUse[MaxSlots];
        for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
            AheadState State = StateOf(Slot);
            InUse[Slot] = State != AheadState::Free && State != AheadState::Forsaken;
        }
        bool Left = End();
        for (std::uint32_t Slot = 0; Slot < SlotCount; ++Slot) {
            AheadState State = StateOf(Slot);
            // A request forsaken stays with the worker left behind with it.
            if (State == AheadState::Forsaken) continue;
            Clear(Slot, InUse[Slot]);
            if (State == AheadState::Done) {
                (void)Cancel(Slot);
            } else if (State != AheadState::Free) {
                Release(Slot);
            }
        }
        return Left;
    }

    [[nodiscard]] AheadState StateOf(std::uint32_t Slot) const noexcept;
    [[nodiscard]] std::uint32_t Slots() const noexcept { return SlotCount; }
    // Workers running now (adaptive); read without the lock, so a hint.
    [[nodiscard]] std::uint32_t Workers() const noexcept { return WorkerCount.load(std::memory_order_relaxed); }
    // Requests waiting for a worker now; read without the lock, so a hint.
    [[nodiscard]] std::uint32_t Waiting() const noexcept { return QueuedCount.load(std::memory_order_relaxed); }
    // Whether the requests lately cost more than GrowAtNanoseconds each: a file system whose every
    // request is a round trip, where holding many results ahead pays.
    [[nodiscard]] bool Costly() const noexcept;
    // True once End has begun: a worker part way through a request of many parts stops at the
    // next part, leaving the rest to the caller.
    [[nodiscard]] bool Ending() const noexcept { return Stopping.load(std::memory_order_relaxed); }
    // Workers left behind by End since the process started.
    [[nodiscard]] bool LeftBehind() const noexcept { return AnyLeftBehind; }

private:
    static void RunWorker(void* Argument) noexcept;
    void Work() noexcept;
    std::uint32_t ClaimHighest() noexcept;
    bool WaitForWork(std::unique_lock<std::mutex>& Hold) noexcept;
    void Finish(const AheadHost& Hooks, std::uint32_t Slot, std::int64_t Cost) noexcept;
    bool WantsWorker() const noexcept;
    void StartWorkers() noexcept;
    static std::int64_t Now(const AheadHost& Hooks) noexcept;
    void SetState(std::uint32_t Slot, AheadState State) noexcept;

    AheadHost Host;
    std::uint32_t SlotCount = 0;
    WorkerLimits Limits{0, 0};
    std::array<std::atomic<AheadState>, MaxSlots> States{};
    std::array<std::uint64_t, MaxSlots> Priorities{};

    mutable std::mutex Lock;
    std::condition_variable WorkToDo;   // workers sleep on it
    std::condition_variable Performed;  // the caller sleeps on it (a Take, End)
    std::atomic<std::uint32_t> QueuedCount{0};
    std::atomic<std::uint32_t> WorkerCount{0};  // started and not left
    std::atomic<std::uint32_t> Sleeping{0};     // workers waiting on WorkToDo
    std::atomic<bool> Stopping{false};
    std::uint32_t Busy = 0;          // workers performing a request
    std::int64_t AverageCost = 0;    // nanoseconds per request, moving average
    bool Refused = false;            // the host refused a worker in this phase
    bool CallerWaits = false;        // the caller sleeps on Performed
    bool AnyLeftBehind = false;
};

} // namespace platform::common
