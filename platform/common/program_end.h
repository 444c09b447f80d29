// The program end, shared by every host: the exit handlers (run newest first), the run-time
// error state with its place, and the way out that every end takes. A host starts the process,
// turns its faults into run-time errors through RecordFault and EndNow, and supplies the hooks of
// platform/common/host_hooks.h.
#pragma once

#include <cstdint>

namespace platform::common {

// Has the C runtime run the exit handlers at the normal end; called at start-up.
void InstallExitTrampoline();

// Records fault Number at code Address as the pending run-time error; false when the process
// already ends (a fault in a handler or a destructor), which the host then ends at once. Safe
// inside a fault handler.
[[nodiscard]] bool RecordFault(std::int32_t Number, std::uintptr_t Address) noexcept;

// Runs the exit handlers and ends the process with Code. Safe inside a fault handler.
[[noreturn]] void EndNow(int Code) noexcept;

} // namespace platform::common
