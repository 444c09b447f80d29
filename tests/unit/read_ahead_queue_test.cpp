// The read-ahead queue through a fake host whose workers the test holds at chosen points: a request
// taken back, cancelled or stopped in each state, a worker refused or left behind, the workers grown
// by what requests cost on a clock the test moves. Every interleaving is forced, none waited for.
#include "platform/common/read_ahead_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::common::AheadHost;
using platform::common::AheadState;
using platform::common::ReadAheadQueue;
using platform::common::WorkerLimits;

constexpr std::uint32_t NoSlot = ReadAheadQueue::NoSlot;
constexpr std::uint32_t Slots = 16;

// Only a safety net: every wait below ends on the event it waits for, long before this.
constexpr auto SafetyNet = std::chrono::seconds(60);

// Each thread's own clock, moved by the requests it performs: what a request costs is what Perform
// added, whatever the other workers do meanwhile.
thread_local std::int64_t ThreadClock = 0;

std::int64_t ThreadNanoseconds() noexcept
{
    return ThreadClock;
}

// What a request holds: written by the caller before Submit, answered by whoever performs it.
struct Payload {
    int Request = 0;
    int Answer = 0;
    bool Failed = false;
};

// A host whose requests wait at a gate per slot, and which records who performed what.
class FakeHost {
public:
    explicit FakeHost(const ReadAheadQueue& Served) : Queue(Served) {}
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    AheadHost Hooks()
    {
        AheadHost Hooks;
        Hooks.Context = this;
        Hooks.Perform = Perform;
        Hooks.Forsake = Forsake;
        Hooks.StartWorker = StartWorker;
        Hooks.WorkerLeft = WorkerLeft;
        Hooks.Nanoseconds = ThreadNanoseconds;
        return Hooks;
    }

    // The request in Slot waits in Perform until Open(Slot).
    void Hold(std::uint32_t Slot)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Held[Slot] = true;
    }
    void Open(std::uint32_t Slot)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Held[Slot] = false;
        Changed.notify_all();
    }
    void OpenAll()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Held.fill(false);
        Changed.notify_all();
    }
    void Fail(std::uint32_t Slot)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Failing[Slot] = true;
    }
    // Nanoseconds each request adds to the clock of the thread that performs it.
    void SetCost(std::int64_t Nanoseconds)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Cost = Nanoseconds;
    }
    // Workers the host lets start from now on; the next one asked for is refused.
    void AllowStarts(int Count)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        StartsAllowed = Count;
    }

    // Waits until a thread is inside Perform for Slot.
    void WaitEntered(std::uint32_t Slot)
    {
        ASSERT_TRUE(WaitUntil([&] { return Entered[Slot] > 0; })) << "slot " << Slot << " was never performed";
    }
    // Waits until Perform has returned Count times in all.
    void WaitPerformed(int Count)
    {
        ASSERT_TRUE(WaitUntil([&] { return Returned >= Count; })) << Returned << " of " << Count << " performed";
    }

    // The caller performs a request it took back, as a host does.
    void PerformHere(std::uint32_t Slot) { Perform(this, Slot); }

    // Every worker thread is gone: nothing of theirs outlives the queue.
    void JoinAll()
    {
        std::vector<std::thread> Started;
        {
            std::lock_guard<std::mutex> Guard(Mutex);
            Started.swap(Threads);
        }
        for (std::thread& Each : Started) Each.join();
    }

    struct Counts {
        int Starts;        // workers started
        int StartsAsked;   // StartWorker calls, refused ones among them
        int WorkersLeft;   // WorkerLeft calls
        int Forsaken;      // Forsake calls
        std::uint32_t LeastCountedAtLeave;  // the queue's worker count seen by a worker giving back
    };
    Counts Tally()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Counts{Starts, StartsAsked, WorkersLeft, Forsaken, LeastCountedAtLeave};
    }
    int TimesPerformed(std::uint32_t Slot)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Entered[Slot];
    }
    int TimesForsaken(std::uint32_t Slot)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return ForsakenSlots[Slot];
    }
    std::thread::id PerformedBy(std::uint32_t Slot)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Performer[Slot];
    }
    // The slots in the order the workers began them.
    std::vector<std::uint32_t> Order()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Began;
    }

    // Belongs to the caller but while a worker performs the slot's request.
    std::array<Payload, Slots> Payloads{};

private:
    template <typename Condition>
    bool WaitUntil(Condition Met)
    {
        std::unique_lock<std::mutex> Guard(Mutex);
        return Changed.wait_for(Guard, SafetyNet, Met);
    }

    static void Perform(void* Context, std::uint32_t Slot) noexcept
    {
        FakeHost& Host = *static_cast<FakeHost*>(Context);
        bool Fails = false;
        {
            std::unique_lock<std::mutex> Guard(Host.Mutex);
            ++Host.Entered[Slot];
            Host.Performer[Slot] = std::this_thread::get_id();
            Host.Began.push_back(Slot);
            Host.Changed.notify_all();
            Host.Changed.wait_for(Guard, SafetyNet, [&] { return !Host.Held[Slot]; });
            ThreadClock += Host.Cost;
            Fails = Host.Failing[Slot];
        }
        // Written outside the host's lock: only the queue hands the answer over to the caller.
        Payload& Request = Host.Payloads[Slot];
        Request.Failed = Fails;
        Request.Answer = Fails ? -1 : Request.Request * 2;
        std::lock_guard<std::mutex> Guard(Host.Mutex);
        ++Host.Returned;
        Host.Changed.notify_all();
    }

    static void Forsake(void* Context, std::uint32_t Slot) noexcept
    {
        FakeHost& Host = *static_cast<FakeHost*>(Context);
        std::lock_guard<std::mutex> Guard(Host.Mutex);
        ++Host.Forsaken;
        ++Host.ForsakenSlots[Slot];
        Host.Changed.notify_all();
    }

    static bool StartWorker(void* Context, void (*Run)(void*), void* Argument) noexcept
    {
        FakeHost& Host = *static_cast<FakeHost*>(Context);
        std::lock_guard<std::mutex> Guard(Host.Mutex);
        ++Host.StartsAsked;
        if (Host.Starts >= Host.StartsAllowed) return false;
        ++Host.Starts;
        Host.Threads.emplace_back([Run, Argument] { Run(Argument); });
        return true;
    }

    static void WorkerLeft(void* Context) noexcept
    {
        FakeHost& Host = *static_cast<FakeHost*>(Context);
        std::uint32_t Counted = Host.Queue.Workers();
        std::lock_guard<std::mutex> Guard(Host.Mutex);
        ++Host.WorkersLeft;
        Host.LeastCountedAtLeave = std::min(Host.LeastCountedAtLeave, Counted);
        Host.Changed.notify_all();
    }

    const ReadAheadQueue& Queue;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::array<bool, Slots> Held{};
    std::array<bool, Slots> Failing{};
    std::array<int, Slots> Entered{};
    std::array<int, Slots> ForsakenSlots{};
    std::array<std::thread::id, Slots> Performer{};
    std::vector<std::uint32_t> Began;
    std::vector<std::thread> Threads;
    std::int64_t Cost = 0;
    int StartsAllowed = 1000;
    int Starts = 0;
    int StartsAsked = 0;
    int Returned = 0;
    int WorkersLeft = 0;
    int Forsaken = 0;
    std::uint32_t LeastCountedAtLeave = UINT32_MAX;
};

// A queue and its host for one case; at its end the queue stops and every worker is joined.
struct Rig {
    explicit Rig(WorkerLimits Limits) { Queue.Begin(Host.Hooks(), Slots, Limits); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    ~Rig()
    {
        Host.OpenAll();
        // A queue that left a worker behind stays stopped; that worker ends once let through.
        if (!Queue.LeftBehind()) Queue.End();
        Host.JoinAll();
    }

    // Reserves a slot, writes the request and queues it; Held keeps it at the gate once begun,
    // Failing has it fail.
    std::uint32_t Submit(std::uint64_t Priority, bool Held = false, bool Failing = false)
    {
        std::uint32_t Slot = Queue.Reserve();
        EXPECT_NE(Slot, NoSlot);
        if (Slot == NoSlot) return 0;
        if (Held) Host.Hold(Slot);
        if (Failing) Host.Fail(Slot);
        Host.Payloads[Slot] = Payload{static_cast<int>(100 + Slot), 0, false};
        Queue.Submit(Slot, Priority);
        return Slot;
    }

    // Waits until End has begun: from then on Active() is false.
    void WaitStopping() const
    {
        auto Until = std::chrono::steady_clock::now() + SafetyNet;
        while (Queue.Active() && std::chrono::steady_clock::now() < Until) std::this_thread::yield();
    }

    // Takes the request in Slot back, performs it here when no worker did, and frees the slot:
    // the answer it got.
    int Collect(std::uint32_t Slot)
    {
        if (!Queue.Take(Slot)) Host.PerformHere(Slot);
        Queue.Release(Slot);
        return Host.Payloads[Slot].Answer;
    }

    ReadAheadQueue Queue;
    FakeHost Host{Queue};
};

// The answer a request in Slot gets when performed.
int AnswerFor(std::uint32_t Slot)
{
    return static_cast<int>(100 + Slot) * 2;
}

// Brings a request of a one-worker queue into State and returns its slot: Running held at its gate,
// Queued behind a request held at its gate, Done once the one worker has begun the next request.
std::uint32_t Force(Rig& R, AheadState State, bool Failing)
{
    if (State == AheadState::Running) {
        std::uint32_t Slot = R.Submit(1, true, Failing);
        R.Host.WaitEntered(Slot);
        return Slot;
    }
    if (State == AheadState::Queued) {
        std::uint32_t Blocker = R.Submit(1, true);
        R.Host.WaitEntered(Blocker);
        return R.Submit(1);
    }
    std::uint32_t Slot = R.Submit(2, false, Failing);
    std::uint32_t Next = R.Submit(1, true);
    R.Host.WaitEntered(Next);
    return Slot;
}

TEST(ReadAheadQueue, TakeGivesEachRequestBackOnce)
{
    struct Case {
        const char* Name;
        AheadState State;
        bool Failing;
        bool Performed;  // what Take answers: a worker performed it
    } Cases[] = {
        {"queued: the caller performs it, no worker ever does", AheadState::Queued, false, false},
        {"running: waits for the worker", AheadState::Running, false, true},
        {"running, failing: the failure comes back", AheadState::Running, true, true},
        {"done", AheadState::Done, false, true},
        {"done, failing", AheadState::Done, true, true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Rig R(WorkerLimits{1, 1});
        std::uint32_t Slot = Force(R, C.State, C.Failing);
        ASSERT_EQ(R.Queue.StateOf(Slot), C.State);

        std::thread Opener;
        if (C.State == AheadState::Running) {
            // Let through by another thread, before Take or while it spins or sleeps: each way the
            // caller gets it Done.
            Opener = std::thread([&R, Slot] { R.Host.Open(Slot); });
        }
        bool Performed = R.Queue.Take(Slot);
        if (Opener.joinable()) Opener.join();
        EXPECT_EQ(Performed, C.Performed);
        EXPECT_EQ(R.Queue.StateOf(Slot), AheadState::Taken);
        if (!Performed) R.Host.PerformHere(Slot);
        // The answer is the caller's to read as soon as Take returns.
        EXPECT_EQ(R.Host.Payloads[Slot].Failed, C.Failing);
        EXPECT_EQ(R.Host.Payloads[Slot].Answer, C.Failing ? -1 : AnswerFor(Slot));
        EXPECT_EQ(R.Host.PerformedBy(Slot) == std::this_thread::get_id(), !C.Performed);

        // The worker goes on after any of them, failed or not: a later request is performed.
        R.Host.OpenAll();
        std::uint32_t Later = R.Submit(0);
        EXPECT_EQ(R.Collect(Later), AnswerFor(Later));
        EXPECT_TRUE(R.Queue.End());
        EXPECT_EQ(R.Host.TimesPerformed(Slot), 1);
        EXPECT_EQ(R.Queue.StateOf(Slot), AheadState::Taken);
        R.Queue.Release(Slot);
        EXPECT_EQ(R.Queue.StateOf(Slot), AheadState::Free);
    }
}

TEST(ReadAheadQueue, CancelDropsOnlyWhatNoWorkerHolds)
{
    struct Case {
        const char* Name;
        AheadState State;
        bool Dropped;
        AheadState After;
        int TimesPerformed;  // once the queue has stopped
    } Cases[] = {
        {"queued: never performed", AheadState::Queued, true, AheadState::Free, 0},
        {"running: refused, the worker finishes it", AheadState::Running, false, AheadState::Running, 1},
        {"done", AheadState::Done, true, AheadState::Free, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Rig R(WorkerLimits{1, 1});
        std::uint32_t Slot = Force(R, C.State, false);
        EXPECT_EQ(R.Queue.Cancel(Slot), C.Dropped);
        EXPECT_EQ(R.Queue.StateOf(Slot), C.After);
        // With the worker free again, a request dropped while queued is still not performed.
        R.Host.OpenAll();
        if (!C.Dropped) {
            EXPECT_TRUE(R.Queue.Take(Slot));
        }
        EXPECT_TRUE(R.Queue.End());
        EXPECT_EQ(R.Host.TimesPerformed(Slot), C.TimesPerformed);
    }
}

TEST(ReadAheadQueue, WorkersClaimTheHighestPriorityRaisedOrNotAndTheLeastWantedIsQueuedFirst)
{
    Rig R(WorkerLimits{1, 1});
    std::uint64_t Priority = 0;
    EXPECT_EQ(R.Queue.LeastWanted(Priority), NoSlot);

    // The one worker performs the first request before it begins the one held at its gate.
    std::uint32_t Done = R.Submit(1);
    R.Host.WaitPerformed(1);
    std::uint32_t Blocker = R.Submit(1000, true);
    R.Host.WaitEntered(Blocker);
    ASSERT_EQ(R.Queue.StateOf(Done), AheadState::Done);
    std::vector<std::uint32_t> Queued;
    for (std::uint64_t Each : {5, 3, 9, 7}) Queued.push_back(R.Submit(Each));

    // A queued request of priority 3 goes before the done one of priority 1: nothing read is lost.
    EXPECT_EQ(R.Queue.LeastWanted(Priority), Queued[1]);
    EXPECT_EQ(Priority, 3U);
    // Unless only what is wanted less than some priority counts.
    EXPECT_EQ(R.Queue.LeastWanted(Priority, 2), Done);
    EXPECT_EQ(Priority, 1U);
    EXPECT_EQ(R.Queue.LeastWanted(Priority, 0), NoSlot);

    // A queued request raised is claimed sooner; a raise to less, or of a request no longer
    // queued, changes nothing.
    R.Queue.Raise(Queued[1], 8);
    R.Queue.Raise(Queued[0], 4);
    R.Queue.Raise(Done, 100);
    R.Host.Open(Blocker);
    R.Host.WaitPerformed(6);
    std::vector<std::uint32_t> Expected{Done, Blocker, Queued[2], Queued[1], Queued[3], Queued[0]};
    EXPECT_EQ(R.Host.Order(), Expected);

    // All done now: the lowest priority of them.
    EXPECT_TRUE(R.Queue.Take(Blocker));
    R.Queue.Release(Blocker);
    for (std::uint32_t Each : Queued) {
        EXPECT_TRUE(R.Queue.Take(Each));
        R.Queue.Release(Each);
    }
    EXPECT_EQ(R.Queue.LeastWanted(Priority), Done);
    EXPECT_EQ(Priority, 1U);
}

TEST(ReadAheadQueue, EndFreesQueuedRequestsWaitsForRunningOnesAndLeavesTheRestToTheCaller)
{
    Rig R(WorkerLimits{1, 1});
    std::uint32_t Done = R.Submit(5);
    std::uint32_t Taken = R.Submit(4);
    std::uint32_t Running = R.Submit(3, true);
    R.Host.WaitEntered(Running);
    ASSERT_TRUE(R.Queue.Take(Taken));
    std::uint32_t Queued[] = {R.Submit(2), R.Submit(1)};
    std::uint32_t Filling = R.Queue.Reserve();
    ASSERT_NE(Filling, NoSlot);
    EXPECT_TRUE(R.Queue.Active());

    // The running request is let go only once End has begun, so that the worker cannot claim a
    // queued one first.
    std::thread Opener([&R, Running] {
        R.WaitStopping();
        R.Host.Open(Running);
    });
    bool Left = R.Queue.End();
    Opener.join();
    EXPECT_TRUE(Left);

    // Every worker gave back what it took before End saw it gone.
    FakeHost::Counts Tally = R.Host.Tally();
    EXPECT_EQ(Tally.Starts, 1);
    EXPECT_EQ(Tally.WorkersLeft, Tally.Starts);
    EXPECT_GE(Tally.LeastCountedAtLeave, 1U);
    EXPECT_EQ(Tally.Forsaken, 0);

    EXPECT_EQ(R.Queue.StateOf(Done), AheadState::Done);
    EXPECT_EQ(R.Queue.StateOf(Taken), AheadState::Taken);
    EXPECT_EQ(R.Queue.StateOf(Running), AheadState::Done);
    EXPECT_EQ(R.Host.Payloads[Running].Answer, AnswerFor(Running));
    EXPECT_EQ(R.Queue.StateOf(Filling), AheadState::Filling);
    for (std::uint32_t Each : Queued) {
        EXPECT_EQ(R.Queue.StateOf(Each), AheadState::Free);
        EXPECT_EQ(R.Host.TimesPerformed(Each), 0);
    }
    EXPECT_FALSE(R.Queue.Active());
    EXPECT_EQ(R.Queue.Reserve(), NoSlot);

    // The next phase starts afresh.
    R.Queue.Begin(R.Host.Hooks(), Slots, WorkerLimits{1, 1});
    EXPECT_TRUE(R.Queue.Active());
    EXPECT_EQ(R.Queue.StateOf(Running), AheadState::Free);
    std::uint32_t Again = R.Submit(1);
    EXPECT_EQ(R.Collect(Again), AnswerFor(Again));
}

TEST(ReadAheadQueue, AWorkerThatDoesNotComeBackIsLeftBehindWithItsRequest)
{
    Rig R(WorkerLimits{1, 1});
    std::uint32_t Done = R.Submit(2);
    std::uint32_t Stuck = R.Submit(1, true);
    R.Host.WaitEntered(Stuck);

    EXPECT_FALSE(R.Queue.End());
    EXPECT_TRUE(R.Queue.LeftBehind());
    EXPECT_EQ(R.Queue.StateOf(Stuck), AheadState::Forsaken);
    EXPECT_EQ(R.Queue.StateOf(Done), AheadState::Done);
    EXPECT_FALSE(R.Queue.Active());

    // A later phase, of another host, gets no worker and no slot; the forsaken slot stays the
    // worker's.
    FakeHost Other(R.Queue);
    R.Queue.Begin(Other.Hooks(), Slots, WorkerLimits{1, 4});
    EXPECT_FALSE(R.Queue.Active());
    EXPECT_EQ(R.Queue.Reserve(), NoSlot);
    EXPECT_EQ(R.Queue.StateOf(Stuck), AheadState::Forsaken);
    EXPECT_EQ(R.Queue.StateOf(Done), AheadState::Free);

    // Once back, the worker has the host that started it release the request, once, and give
    // back what it took (its descriptors are closed then), and leaves.
    R.Host.Open(Stuck);
    R.Host.JoinAll();
    FakeHost::Counts Mine = R.Host.Tally();
    EXPECT_EQ(Mine.Forsaken, 1);
    EXPECT_EQ(R.Host.TimesForsaken(Stuck), 1);
    EXPECT_EQ(Mine.WorkersLeft, 1);
    FakeHost::Counts Others = Other.Tally();
    EXPECT_EQ(Others.Forsaken, 0);
    EXPECT_EQ(Others.WorkersLeft, 0);
    EXPECT_EQ(Others.StartsAsked, 0);
    EXPECT_EQ(R.Queue.StateOf(Stuck), AheadState::Forsaken);
    EXPECT_FALSE(R.Queue.Active());
}

TEST(ReadAheadQueue, WithoutAWorkerEveryRequestIsTheCallers)
{
    struct Case {
        const char* Name;
        WorkerLimits Limits;
        int StartsAllowed;
        bool ActiveAtFirst;
        int StartsAsked;  // after two requests
    } Cases[] = {
        {"no workers wanted", WorkerLimits{0, 0}, 1000, false, 0},
        {"the host refuses the first worker", WorkerLimits{1, 4}, 0, true, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Rig R(C.Limits);
        R.Host.AllowStarts(C.StartsAllowed);
        EXPECT_EQ(R.Queue.Active(), C.ActiveAtFirst);
        for (int Request = 0; Request < 2; ++Request) {
            std::uint32_t Slot = R.Submit(1);
            EXPECT_FALSE(R.Queue.Active());
            EXPECT_FALSE(R.Queue.Take(Slot));
            R.Host.PerformHere(Slot);
            EXPECT_EQ(R.Host.Payloads[Slot].Answer, AnswerFor(Slot));
            R.Queue.Release(Slot);
        }
        // A refused worker is not asked for again in the same phase.
        EXPECT_EQ(R.Host.Tally().StartsAsked, C.StartsAsked);
        EXPECT_EQ(R.Host.Tally().Starts, 0);
        EXPECT_EQ(R.Queue.Workers(), 0U);
        EXPECT_TRUE(R.Queue.End());
        EXPECT_EQ(R.Host.Tally().WorkersLeft, 0);

        // The next phase asks again.
        R.Host.AllowStarts(1000);
        R.Queue.Begin(R.Host.Hooks(), Slots, C.Limits);
        EXPECT_EQ(R.Queue.Active(), C.Limits.Most > 0);
    }
}

TEST(ReadAheadQueue, WorkersGrowOneAtATimeWhileCostlyRequestsWaitAndNeverBeyondTheMost)
{
    struct Case {
        const char* Name;
        std::int64_t Cost;
        WorkerLimits Limits;
        int StartsAllowed;
    } Cases[] = {
        {"a few round trips each", 3'000'000, WorkerLimits{1, 4}, 1000},
        {"a few round trips each, from two", 3'000'000, WorkerLimits{2, 3}, 1000},
        {"a few round trips each, the third worker refused", 3'000'000, WorkerLimits{1, 4}, 2},
        {"cheap", 10'000, WorkerLimits{1, 4}, 1000},
        {"cheap, from three", 10'000, WorkerLimits{3, 8}, 1000},
        {"just below the threshold", ReadAheadQueue::GrowAtNanoseconds - 1, WorkerLimits{1, 4}, 1000},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Rig R(C.Limits);
        R.Host.SetCost(C.Cost);
        R.Host.AllowStarts(C.StartsAllowed);

        // One request at a time, each performed by a worker: the queue learns what they cost.
        for (int Request = 0; Request < 8; ++Request) {
            std::uint32_t Slot = R.Submit(1);
            R.Host.WaitPerformed(Request + 1);
            ASSERT_TRUE(R.Queue.Take(Slot));
            R.Queue.Release(Slot);
        }
        ASSERT_EQ(R.Queue.Workers(), C.Limits.Least);
        bool Costly = C.Cost > ReadAheadQueue::GrowAtNanoseconds;
        EXPECT_EQ(R.Queue.Costly(), Costly);

        // Requests that stay at their gates: every one waiting wants a worker of its own when
        // requests are costly, up to the most the queue may run and the host lets start.
        std::uint32_t Reachable = std::min<std::uint32_t>(C.Limits.Most, static_cast<std::uint32_t>(C.StartsAllowed));
        for (std::uint32_t Waiting = 1; Waiting <= C.Limits.Most + 3; ++Waiting) {
            SCOPED_TRACE(Waiting);
            R.Submit(1, true);
            std::uint32_t Expected = Costly ? std::min(std::max(C.Limits.Least, Waiting), Reachable) : C.Limits.Least;
            EXPECT_EQ(R.Queue.Workers(), Expected);
        }
        EXPECT_TRUE(R.Queue.Active());
        R.Host.OpenAll();
        EXPECT_TRUE(R.Queue.End());
        FakeHost::Counts Tally = R.Host.Tally();
        EXPECT_EQ(Tally.Starts, static_cast<int>(Costly ? Reachable : C.Limits.Least));
        EXPECT_EQ(Tally.WorkersLeft, Tally.Starts);
    }
}

} // namespace
