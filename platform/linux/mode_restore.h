// A file mode changed for a moment, given back when an interrupting signal ends the process
// meanwhile.
#pragma once

#include <sys/types.h>

namespace platform::linux_host {

// Until DisarmModeRestore, SIGINT, SIGTERM and SIGHUP (those not ignored) set the mode of the
// host file Path back to Mode and then end the process as the signal would have. One file at a
// time; a new arming replaces the last. False when Path does not fit.
bool ArmModeRestore(const char* Path, mode_t Mode) noexcept;
void DisarmModeRestore() noexcept;
// Sets the armed file's mode back now, by the host path taken when it was armed (nothing is
// looked up again), then disarms. A refusal is tried once more; false when the host refused
// both times. True when nothing was armed.
bool RestoreArmedMode() noexcept;

} // namespace platform::linux_host
