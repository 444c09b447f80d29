// Setting the read-only attribute of a file, for good or for a moment, in the same steps on every
// host.
#pragma once

namespace platform::common {

// Sets or clears read-only on the file the host looked at (Change), where it is not so already.
// For a moment (ForNow), the guard that gives the file back what it had, should an interrupt end
// the process meanwhile, is armed before the change, so that no moment passes with the change
// made and unguarded; it is disarmed again when the change is refused. The host's Change gives:
//   Had(), WithReadOnly(bool)  the attribute word as it stands, and as it would be changed
//   Set(Word)                  makes the change: false when refused
//   Arm(), Disarm()            the guard, armed with the word the file had
template <class HostChange>
[[nodiscard]] bool ChangeReadOnly(HostChange& Change, bool ReadOnly, bool ForNow) noexcept
{
    auto Wanted = Change.WithReadOnly(ReadOnly);
    if (Wanted == Change.Had()) return true;
    if (ForNow && !Change.Arm()) return false;
    if (Change.Set(Wanted)) return true;
    if (ForNow) Change.Disarm();
    return false;
}

} // namespace platform::common
