// Start-up, and the Linux half of the program end (platform/common/program_end.h): the fault
// signals that become run-time errors, and the end of the process.
#include "platform/common/host_hooks.h"
#include "platform/common/program_end.h"
#include "platform/platform.h"
#include "platform/linux/internal.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/resource_shortage.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

// The first byte of the program's image; code addresses are shown as offsets from it, so that
// they name the same place in the file on every run whatever the load address.
extern "C" char __executable_start;

namespace platform {

namespace {

// The fault handlers run here, so that a stack that has run out can still be reported.
alignas(16) char AlternateStack[64 * 1024];

std::uintptr_t FaultingCode([[maybe_unused]] const siginfo_t* Info, void* Context) noexcept
{
    [[maybe_unused]] const auto* Machine = static_cast<const ucontext_t*>(Context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(Machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(Machine->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(Machine->uc_mcontext.pc);
#else
    return reinterpret_cast<std::uintptr_t>(Info->si_addr);
#endif
}

std::uintptr_t StackPointer(void* Context) noexcept
{
    [[maybe_unused]] const auto* Machine = static_cast<const ucontext_t*>(Context);
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(Machine->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<std::uintptr_t>(Machine->uc_mcontext.gregs[REG_ESP]);
#elif defined(__aarch64__)
    return static_cast<std::uintptr_t>(Machine->uc_mcontext.sp);
#else
    return 0;
#endif
}

// A stack that has run out faults just below (or, for a large frame, a little above) the stack
// pointer: the stack around the pointer is otherwise always mapped. A fault sent by another
// process carries no fault address and is never taken for one.
bool IsStackExhaustion(const siginfo_t* Info, void* Context) noexcept
{
    if (Info->si_code <= 0) return false;
    std::uintptr_t Pointer = StackPointer(Context);
    if (Pointer == 0) return false;
    auto Fault = reinterpret_cast<std::uintptr_t>(Info->si_addr);
    constexpr std::uintptr_t Below = 64 * 1024;
    constexpr std::uintptr_t Above = 1024 * 1024;
    return Fault + Below >= Pointer && Fault <= Pointer + Above;
}

void OnFault(int Signal, siginfo_t* Info, void* Context)
{
    std::int32_t Number = 216;
    if (Signal == SIGFPE) Number = 200;
    if (Signal == SIGSEGV && IsStackExhaustion(Info, Context)) Number = 202;
    // A fault while the process already ends (in a handler or a destructor) ends it at once.
    if (!common::RecordFault(Number, FaultingCode(Info, Context))) ::_exit(Number);
    common::EndNow(Number);
}

void InstallFaultHandlers()
{
    stack_t Stack{};
    Stack.ss_sp = AlternateStack;
    Stack.ss_size = sizeof AlternateStack;
    Stack.ss_flags = 0;
    ::sigaltstack(&Stack, nullptr);

    struct sigaction Action{};
    Action.sa_sigaction = OnFault;
    Action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Nothing else may interrupt the report; a fault inside it ends the process by default.
    sigfillset(&Action.sa_mask);
    for (int Signal : {SIGSEGV, SIGBUS, SIGFPE}) ::sigaction(Signal, &Action, nullptr);
}

// Descriptors 0-2 that are closed at start are opened on /dev/null, so that no file the program
// opens later can become its standard output.
void ReopenStandardDescriptors()
{
    for (int Descriptor = 0; Descriptor <= 2; ++Descriptor) {
        if (::fcntl(Descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        int Opened = ::open("/dev/null", Descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (Opened < 0 || Opened == Descriptor) continue;
        ::dup2(Opened, Descriptor);
        ::close(Opened);
    }
}

} // namespace

void Start(int Argc, char** Argv)
{
    ReopenStandardDescriptors();
    // What the helpers may hold comes from what the process was given.
    linux_host::CountFreeDescriptors();
    linux_host::KeepCommandLine(Argc, Argv);
    linux_host::PrepareConsole();
    // A console or file that cannot take more bytes shows up as a failed write instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    InstallFaultHandlers();
    common::InstallExitTrampoline();
}

std::uintptr_t host::ImageStart() noexcept
{
    return reinterpret_cast<std::uintptr_t>(&__executable_start);
}

void host::EndProcess(int Code) noexcept
{
    ::_exit(Code);
}

void host::BeforeExit() noexcept
{
    linux_host::AbandonReadAhead();
}

void host::AfterExitHandlers() noexcept {}

} // namespace platform
