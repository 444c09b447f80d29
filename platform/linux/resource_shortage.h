// Descriptors and memory: how many descriptors the helpers (and the kept root handle) may hold,
// taken from those free when the process started, and what a listing or an open on the program's
// own thread does when it fails for want of descriptors or memory. Never included outside
// platform/linux and the tests.
#pragma once

#include <cerrno>

namespace platform::linux_host {

// Counts the descriptors free now (below the limit, not open) and keeps all but a few of them for
// the helpers. Called at start; the first TakeSpareDescriptors counts them when it was not.
void CountFreeDescriptors() noexcept;
// Takes Count descriptors for a helper (or a handle kept for speed): false, and nothing taken, when
// that many are not spare. The program's own opens never need them.
[[nodiscard]] bool TakeSpareDescriptors(int Count) noexcept;
void GiveBackSpareDescriptors(int Count) noexcept;
// True when the process may hold enough descriptors (256 or more) that a few kept open for
// speed never leave an open short of one.
[[nodiscard]] bool ManyDescriptors() noexcept;

// A failure for want of descriptors (the process's or the system's) or kernel memory.
[[nodiscard]] inline bool IsShortage(int Error) noexcept
{
    return Error == EMFILE || Error == ENFILE || Error == ENOMEM;
}

// The helpers give back what they hold, and none starts again in this process.
void WithdrawHelpers() noexcept;
// Calls the program's shortage handler, which does not return; returns when none is set.
void ReportShortage(int Error) noexcept;

// Runs Attempt (an open, a listing or a look-up on the program's own thread; true when it
// succeeded, errno telling why not). One that failed for want of descriptors or memory is tried
// once more after the helpers gave back everything they hold; failing so again, it stops the run
// through the program's shortage handler, so that it is never taken for something absent or
// unreadable. Without a handler the failure comes back as it is.
template <class Call>
bool WithResources(Call&& Attempt) noexcept
{
    errno = 0;
    if (Attempt()) return true;
    if (!IsShortage(errno)) return false;
    WithdrawHelpers();
    errno = 0;
    if (Attempt()) return true;
    if (IsShortage(errno)) ReportShortage(errno);
    return false;
}

// What each helper gives back when withdrawn: true when it came back (it was joined, or none ran).
bool WithdrawReadAhead() noexcept;
void WithdrawSizeHandles() noexcept;
void WithdrawRootHandle() noexcept;

} // namespace platform::linux_host
