// The counts of host calls and the one planned failure.
#include "platform/common/call_faults.h"

#include <atomic>
#include <mutex>

namespace platform::common {

namespace {

// The counts are added to by any thread and read by the tests: relaxed, nothing hangs on them.
std::atomic<std::uint64_t> Counts[MaxCallKinds] = {};

struct FailurePlan {
    std::size_t Kind = MaxCallKinds;
    std::uint64_t Seen = 0;
    std::uint64_t Nth = 0;
    std::int64_t Error = 0;
    bool FromThenOn = false;
};
FailurePlan Plan;
// Armed is set after the plan is in place (release), so that a call without a plan costs one
// load and takes no lock.
std::atomic<bool> PlanArmed{false};
std::mutex PlanLock;

} // namespace

bool CallFails(std::size_t Kind, std::int64_t& Error) noexcept
{
    Counts[Kind].fetch_add(1, std::memory_order_relaxed);
    if (!PlanArmed.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> Hold(PlanLock);
    if (Plan.Kind != Kind) return false;
    ++Plan.Seen;
    if (Plan.Seen < Plan.Nth) return false;
    if (Plan.Seen > Plan.Nth && !Plan.FromThenOn) return false;
    Error = Plan.Error;
    return true;
}

std::uint64_t CallCount(std::size_t Kind) noexcept
{
    return Kind < MaxCallKinds ? Counts[Kind].load(std::memory_order_relaxed) : 0;
}

void ResetSyscallCounts() noexcept
{
    for (std::atomic<std::uint64_t>& Count : Counts) Count.store(0, std::memory_order_relaxed);
}

void PlanCallFailure(std::size_t Kind, std::uint64_t Nth, std::int64_t Error, bool FromThenOn) noexcept
{
    std::lock_guard<std::mutex> Hold(PlanLock);
    Plan = FailurePlan{Kind, 0, Nth, Error, FromThenOn};
    PlanArmed.store(true, std::memory_order_release);
}

void CancelPlannedFailure() noexcept
{
    std::lock_guard<std::mutex> Hold(PlanLock);
    PlanArmed.store(false, std::memory_order_release);
    Plan = FailurePlan{};
}

} // namespace platform::common
