// A file mode changed for a moment: the interrupting signals give it back before they end the
// process, so that an interrupted copy never leaves a read-only source writable for good.
#include "platform/linux/mode_restore.h"

#include "platform/linux/host_directories.h"
#include "platform/linux/syscalls.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform::linux_host {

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

} // namespace

bool ArmModeRestore(const char* Path, mode_t Mode) noexcept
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

void DisarmModeRestore() noexcept
{
    InterruptsHeld Held;
    Pending.Armed = 0;
    RemoveHandlers();
}

bool RestoreArmedMode() noexcept
{
    if (Pending.Armed == 0) return true;
    bool Restored = false;
    for (int Try = 0; Try < 2 && !Restored; ++Try) Restored = Sys.FchmodAt(AT_FDCWD, Pending.Path, Pending.Mode, 0) == 0;
    DisarmModeRestore();
    return Restored;
}

} // namespace platform::linux_host
