// Pieces of the Windows layer that its own modules share; never included outside platform/windows.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::windows_host {

// The console's code page: set to 866 for the run when standard output is a console (whose rows
// are then fitted to its width), and given back when the process ends.
void UseConsoleCodePage() noexcept;
void RestoreConsoleCodePage() noexcept;

// A file's read-only attribute changed for a moment: put back by RestoreFileAttributes, or by a
// console interrupt (Ctrl+C, Ctrl+Break, the window closed) before the process ends.
void InstallInterruptRestore() noexcept;

// Keeps the process's command line, split as the C runtime splits it.
void KeepCommandLine() noexcept;

} // namespace platform::windows_host
