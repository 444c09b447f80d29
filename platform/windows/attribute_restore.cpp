// A file's attributes changed for a moment, given back when a console interrupt (Ctrl+C,
// Ctrl+Break, the window closed, log-off, shut-down) ends the process meanwhile.
#include "platform/windows/host_paths.h"
#include "platform/windows/internal.h"

namespace platform::windows_host {

namespace {

// Written before the change is made, read by the console's handler thread.
struct ArmedFile {
    WidePath Path;
    DWORD Attributes = 0;
};
ArmedFile Armed;
volatile LONG IsArmed = 0;

// Gives the attributes back, twice at most; true when nothing was armed.
bool GiveBack() noexcept
{
    if (::InterlockedExchange(&IsArmed, 0) == 0) return true;
    for (int Try = 0; Try < 2; ++Try) {
        if (Sys.SetFileAttributes(Armed.Path.CStr(), Armed.Attributes)) return true;
    }
    return false;
}

BOOL WINAPI OnInterrupt(DWORD)
{
    GiveBack();
    // Not handled here: the process ends as the interrupt would have ended it.
    return FALSE;
}

} // namespace

void InstallInterruptRestore() noexcept
{
    ::SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

bool ArmAttributeRestore(const WidePath& Path, DWORD Attributes) noexcept
{
    ::InterlockedExchange(&IsArmed, 0);
    if (!Armed.Path.Assign(Path.View())) return false;
    Armed.Attributes = Attributes;
    ::InterlockedExchange(&IsArmed, 1);
    return true;
}

void DisarmAttributeRestore() noexcept
{
    ::InterlockedExchange(&IsArmed, 0);
}

bool RestoreArmedAttributes() noexcept
{
    return GiveBack();
}

} // namespace platform::windows_host
