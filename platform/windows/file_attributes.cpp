// Attributes of files: the host's attribute word, read and set for good or for a moment. Attributes
// changed for a moment are given back when a console interrupt (Ctrl+C, Ctrl+Break, the window
// closed, log-off, shut-down) ends the process meanwhile.
#include "platform/platform.h"
#include "platform/common/attribute_change.h"
#include "platform/windows/path_resolution.h"
#include "platform/windows/internal.h"

namespace platform {

using windows_host::Sys;
using windows_host::WidePath;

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

// A file's attribute word, looked at for a change of its read-only bit.
class AttributeChange {
public:
    // False when the file cannot be found.
    bool LookAt(std::string_view ProgramPath) noexcept
    {
        WIN32_FILE_ATTRIBUTE_DATA Data;
        if (!windows_host::ToHostPath(ProgramPath, Path) || !Sys.GetFileAttributesEx(Path.CStr(), &Data)) return false;
        Attributes = Data.dwFileAttributes;
        return true;
    }
    DWORD Had() const noexcept { return Attributes; }
    DWORD WithReadOnly(bool ReadOnly) const noexcept
    {
        return ReadOnly ? (Attributes | FILE_ATTRIBUTE_READONLY) : (Attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    bool Set(DWORD Wanted) noexcept { return Sys.SetFileAttributes(Path.CStr(), Wanted) != FALSE; }
    // Until disarmed, a console interrupt first gives the file the attributes it had.
    bool Arm() noexcept
    {
        ::InterlockedExchange(&IsArmed, 0);
        if (!Armed.Path.Assign(Path.View())) return false;
        Armed.Attributes = Attributes;
        ::InterlockedExchange(&IsArmed, 1);
        return true;
    }
    void Disarm() noexcept { ::InterlockedExchange(&IsArmed, 0); }

private:
    WidePath Path;
    DWORD Attributes = 0;
};

// Sets the attributes of ProgramPath; with ForNow, the attributes it had are given back should a
// console interrupt end the process meanwhile.
bool ChangeAttributes(std::string_view ProgramPath, std::uint8_t Attr, bool ForNow) noexcept
{
    AttributeChange Change;
    return Change.LookAt(ProgramPath) && common::ChangeReadOnly(Change, (Attr & AttrReadOnly) != 0, ForNow);
}

} // namespace

namespace windows_host {

void InstallInterruptRestore() noexcept
{
    ::SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

} // namespace windows_host

bool SetFileAttributesForNow(std::string_view ProgramPath, std::uint8_t Attr)
{
    return ChangeAttributes(ProgramPath, Attr, true);
}

// Gives the attributes back now, twice at most.
bool RestoreFileAttributes()
{
    return GiveBack();
}

bool GetFileAttributes(std::string_view ProgramPath, std::uint8_t& Attr)
{
    WidePath Path;
    WIN32_FILE_ATTRIBUTE_DATA Data;
    if (!windows_host::ToHostPath(ProgramPath, Path) || !Sys.GetFileAttributesEx(Path.CStr(), &Data)) return false;
    Attr = (Data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? AttrDirectory : AttrArchive;
    if ((Data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) Attr |= AttrReadOnly;
    return true;
}

// Read-only maps onto the host's attribute; the others are kept.
bool SetFileAttributes(std::string_view ProgramPath, std::uint8_t Attr)
{
    return ChangeAttributes(ProgramPath, Attr, false);
}

} // namespace platform
