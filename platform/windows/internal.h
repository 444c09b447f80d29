// Pieces of the Windows layer that its own modules share; never included outside platform/windows.
#pragma once

#include <cstdint>

namespace platform::windows_host {

// The console's code page: set to 866 for the run when standard output is a console (whose rows
// are then fitted to its width), and given back when the process ends.
void UseConsoleCodePage() noexcept;
void RestoreConsoleCodePage() noexcept;

// A file's read-only attribute changed for a moment: put back by RestoreArmedAttributes, or by a
// console interrupt (Ctrl+C, Ctrl+Break, the window closed) before the process ends.
void InstallInterruptRestore() noexcept;

} // namespace platform::windows_host
