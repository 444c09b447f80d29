// Attributes of files: read-only as the owner's write permission, read and set for good or for a
// moment. A mode changed for a moment is given back by the interrupting signals before they end
// the process, so that an interrupted copy never leaves a read-only source writable for good.
#include "platform/platform.h"
#include "platform/common/attribute_change.h"
#include "platform/linux/cache_generation.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/path_resolution.h"
#include "platform/linux/syscalls.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

using linux_host::HostPath;
using linux_host::MaxHostPath;
using linux_host::Sys;

namespace {

constexpr int Interrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t InterruptCount = sizeof Interrupts / sizeof Interrupts[0];

struct ModeToRestore {
    char Path[MaxHostPath + 1] = {};
    mode_t Mode = 0;
    volatile sig_atomic_t Armed = 0;
    struct sigaction Previous[InterruptCount] = {};
    bool Installed[InterruptCount] = {};
};

ModeToRestore Pending;

// The host call itself, not the layer's table: a test's planned failure must not keep the mode
// from coming back, and the table is not for signal handlers.
void OnInterrupt(int Signal)
{
    // A refusal cannot be reported from here; the process ends either way.
    if (Pending.Armed != 0 && ::fchmodat(AT_FDCWD, Pending.Path, Pending.Mode, 0) != 0) {
    }
    // The signal is blocked while its handler runs: raised again under its former disposition,
    // it ends the process as it would have without this handler as soon as the handler returns.
    for (std::size_t I = 0; I < InterruptCount; ++I) {
        if (Interrupts[I] == Signal && Pending.Installed[I]) ::sigaction(Signal, &Pending.Previous[I], nullptr);
    }
    (void)::raise(Signal);
}

// The interrupts are held back while the record changes, so a handler never sees half of it.
class InterruptsHeld {
public:
    InterruptsHeld() noexcept
    {
        sigset_t Set;
        sigemptyset(&Set);
        for (int Signal : Interrupts) sigaddset(&Set, Signal);
        (void)::pthread_sigmask(SIG_BLOCK, &Set, &Before);
    }
    ~InterruptsHeld() { (void)::pthread_sigmask(SIG_SETMASK, &Before, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t Before;
};

void RemoveHandlers() noexcept
{
    for (std::size_t I = 0; I < InterruptCount; ++I) {
        if (Pending.Installed[I]) ::sigaction(Interrupts[I], &Pending.Previous[I], nullptr);
        Pending.Installed[I] = false;
    }
}

// Until DisarmRestore, SIGINT, SIGTERM and SIGHUP (those not ignored) set the mode of the host
// file Path back to Mode and then end the process as the signal would have. One file at a time;
// a new arming replaces the last. False when Path does not fit.
bool ArmRestore(const char* Path, mode_t Mode) noexcept
{
    std::size_t Length = std::strlen(Path);
    if (Length > MaxHostPath) return false;
    InterruptsHeld Held;
    RemoveHandlers();
    std::memcpy(Pending.Path, Path, Length + 1);
    Pending.Mode = Mode;
    Pending.Armed = 1;
    for (std::size_t I = 0; I < InterruptCount; ++I) {
        struct sigaction Current;
        if (::sigaction(Interrupts[I], nullptr, &Current) != 0) continue;
        // An ignored signal ends nothing, so it needs nothing given back.
        if ((Current.sa_flags & SA_SIGINFO) == 0 && Current.sa_handler == SIG_IGN) continue;
        struct sigaction Action {};
        Action.sa_handler = OnInterrupt;
        sigemptyset(&Action.sa_mask);
        for (int Signal : Interrupts) sigaddset(&Action.sa_mask, Signal);
        if (::sigaction(Interrupts[I], &Action, &Pending.Previous[I]) == 0) Pending.Installed[I] = true;
    }
    return true;
}

void DisarmRestore() noexcept
{
    InterruptsHeld Held;
    Pending.Armed = 0;
    RemoveHandlers();
}

// A file's mode, looked at for its attributes: read-only is the owner's write permission.
class FileMode {
public:
    // False when the file cannot be found.
    bool LookAt(std::string_view ProgramPath) noexcept
    {
        if (!linux_host::ResolveExisting(ProgramPath, Path) || Sys.FstatAt(AT_FDCWD, Path.CStr(), &Info, 0) != 0) return false;
        Mode = Info.st_mode & 07777;
        return true;
    }
    std::uint8_t ProgramAttributes() const noexcept
    {
        std::uint8_t Attr = S_ISDIR(Info.st_mode) ? AttrDirectory : AttrArchive;
        return linux_host::OwnerMayNotWrite(Info) ? Attr | AttrReadOnly : Attr;
    }
    mode_t Had() const noexcept { return Mode; }
    mode_t WithReadOnly(bool ReadOnly) const noexcept
    {
        // Devices and pipes the user named keep their modes: read-only means nothing for them.
        if (!S_ISREG(Info.st_mode) && !S_ISDIR(Info.st_mode)) return Mode;
        return ReadOnly ? (Mode & ~mode_t{S_IWUSR}) : (Mode | S_IWUSR);
    }
    bool Set(mode_t Wanted) noexcept { return Sys.FchmodAt(AT_FDCWD, Path.CStr(), Wanted, 0) == 0; }
    bool Arm() noexcept { return ArmRestore(Path.CStr(), Mode); }
    void Disarm() noexcept { DisarmRestore(); }

private:
    HostPath Path;
    struct stat Info {};
    mode_t Mode = 0;
};

// Sets the attributes of ProgramPath; with ForNow, the mode it had is given back should an
// interrupting signal end the process before RestoreFileAttributes.
bool ChangeAttributes(std::string_view ProgramPath, std::uint8_t Attr, bool ForNow) noexcept
{
    linux_host::NewCacheGeneration();
    FileMode Change;
    return Change.LookAt(ProgramPath) && common::ChangeReadOnly(Change, (Attr & AttrReadOnly) != 0, ForNow);
}

} // namespace

bool GetFileAttributes(std::string_view ProgramPath, std::uint8_t& Attr)
{
    FileMode File;
    if (!File.LookAt(ProgramPath)) return false;
    Attr = File.ProgramAttributes();
    return true;
}

bool SetFileAttributes(std::string_view ProgramPath, std::uint8_t Attr)
{
    return ChangeAttributes(ProgramPath, Attr, false);
}

bool SetFileAttributesForNow(std::string_view ProgramPath, std::uint8_t Attr)
{
    return ChangeAttributes(ProgramPath, Attr, true);
}

// Sets the armed file's mode back now, by the host path taken when it was armed (nothing is
// looked up again), then disarms. A refusal is tried once more.
bool RestoreFileAttributes()
{
    if (Pending.Armed == 0) return true;
    bool Restored = false;
    for (int Try = 0; Try < 2 && !Restored; ++Try) Restored = Sys.FchmodAt(AT_FDCWD, Pending.Path, Pending.Mode, 0) == 0;
    DisarmRestore();
    return Restored;
}

} // namespace platform
