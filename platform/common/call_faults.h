// Host calls counted and failed on plan: each host's call table counts every use of a call by its
// kind and asks here whether a test's plan wants this use to fail. One plan for the process; the
// helper threads make calls too, so the counts are atomic and the plan is read under a lock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::common {

// The most kinds of call a host's table may count.
inline constexpr std::size_t MaxCallKinds = 32;

// Counts a use of call Kind and tells whether the plan wants it to fail; Error is then the host's
// own error code that the call must leave behind.
[[nodiscard]] bool CallFails(std::size_t Kind, std::int64_t& Error) noexcept;
std::uint64_t CallCount(std::size_t Kind) noexcept;
// Cancels the plan; the counts go on.
void CancelPlannedFailure() noexcept;
void PlanCallFailure(std::size_t Kind, std::uint64_t Nth, std::int64_t Error, bool FromThenOn) noexcept;

// The tests' view, by the host's own names of its calls (an enum ending in Count).

// How often the real call has been made since the last ResetSyscallCounts (failed ones included).
template <class Call>
std::uint64_t SyscallCount(Call Which) noexcept
{
    if (Which >= Call::Count) return 0;
    return CallCount(static_cast<std::size_t>(Which));
}

void ResetSyscallCounts() noexcept;

// Makes the Nth use (1-based, counted from this call) of Which fail with the host's error code
// Error without reaching the host; FromThenOn makes every later use fail too. One plan at a time;
// a new one replaces it.
template <class Call>
void FailSyscall(Call Which, std::uint64_t Nth, std::int64_t Error, bool FromThenOn = false) noexcept
{
    static_assert(static_cast<std::size_t>(Call::Count) <= MaxCallKinds);
    PlanCallFailure(static_cast<std::size_t>(Which), Nth, Error, FromThenOn);
}

} // namespace platform::common
