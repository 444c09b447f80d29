// Start-up and every end of the program: the exit handlers (run newest first), the run-time
// error state with its place, process exit, and the fault signals that become run-time errors.
#include "platform/common/decimal.h"
#include "platform/platform.h"
#include "platform/linux/internal.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/resource_shortage.h"

#include <cassert>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ucontext.h>
#include <unistd.h>

// The first byte of the program's image; code addresses are shown as offsets from it, so that
// they name the same place in the file on every run whatever the load address.
extern "C" char __executable_start;

namespace platform {

namespace {

// A fixed table: handlers also run inside a signal handler, where nothing may be allocated.
constexpr int MaxExitHandlers = 32;
ExitHandler Handlers[MaxExitHandlers];
volatile std::sig_atomic_t HandlerCount = 0;

// Set once the process has begun to end; a second way out then leaves at once.
volatile std::sig_atomic_t Ending = 0;
bool TrampolineInstalled = false;

volatile std::int32_t PendingNumber = 0;
volatile std::uint32_t PendingAddress = 0;

// The place of the one RunError call, kept for the address that call recorded.
SourcePlace RaisedAt;
std::uint32_t RaisedAddress = 0;
volatile std::sig_atomic_t RaisedPlaceKnown = 0;
char UnscrambledFile[SourcePlace::MaxFileLength];

// The fault handlers run here, so that a stack that has run out can still be reported.
alignas(16) char AlternateStack[64 * 1024];

std::uint32_t CodeOffset(std::uintptr_t Address) noexcept
{
    auto Offset = static_cast<std::uint32_t>(Address - reinterpret_cast<std::uintptr_t>(&__executable_start));
    // 0 means "no error"; a real code address never is the image's first byte.
    return Offset == 0 ? 1 : Offset;
}

// "Runtime error <n> at <8 hex digits>", composed on the stack: this also runs in a signal handler.
void WritePlatformReport() noexcept
{
    char Line[64];
    std::size_t Len = 0;
    auto Put = [&](std::string_view Text) {
        for (char Ch : Text) Line[Len++] = Ch;
    };
    Put("Runtime error ");
    Len += common::FormatDecimal(PendingNumber, Line + Len);
    Put(" at ");
    constexpr std::string_view HexDigits = "0123456789ABCDEF";
    std::uint32_t Address = PendingAddress;
    for (int Shift = 28; Shift >= 0; Shift -= 4) Line[Len++] = HexDigits[(Address >> Shift) & 0xF];
    Put("\r\n");
    ConsoleWrite(std::string_view(Line, Len));
}

// Runs the handlers newest first; each leaves the table before it runs, so a handler that ends
// the process itself is not run twice. A run-time error no handler reported gets the platform's
// own line.
void RunExitHandlers() noexcept
{
    while (HandlerCount > 0) {
        HandlerCount = HandlerCount - 1;
        Handlers[HandlerCount]();
    }
    if (PendingAddress != 0) WritePlatformReport();
}

void ExitTrampoline()
{
    Ending = 1;
    RunExitHandlers();
}

void InstallTrampoline()
{
    if (TrampolineInstalled) return;
    TrampolineInstalled = true;
    std::atexit(ExitTrampoline);
}

[[noreturn]] void EndNow(int Code) noexcept
{
    RunExitHandlers();
    ::_exit(Code);
}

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
    if (Ending) ::_exit(Number);
    Ending = 1;
    PendingNumber = Number;
    PendingAddress = CodeOffset(FaultingCode(Info, Context));
    RaisedPlaceKnown = 0;
    EndNow(Number);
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
    InstallTrampoline();
}

void AddExitHandler(ExitHandler Handler)
{
    InstallTrampoline();
    assert(HandlerCount < MaxExitHandlers);
    if (HandlerCount >= MaxExitHandlers) return;
    Handlers[HandlerCount] = Handler;
    HandlerCount = HandlerCount + 1;
}

void Exit(int Code)
{
    // Called again from a handler or a destructor while the process ends: std::exit may not be
    // entered twice.
    if (Ending) EndNow(Code);
    Ending = 1;
    linux_host::AbandonReadAhead();
    InstallTrampoline();
    std::exit(Code);
}

__attribute__((noinline)) void RunError(std::int32_t Number, SourcePlace Where)
{
    // The return address lies just after the call; one byte back is the call itself, which is
    // the line a symbol lookup of the address names.
    auto Caller = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) - 1;
    PendingNumber = Number;
    PendingAddress = CodeOffset(Caller);
    RaisedAt = Where;
    RaisedAddress = PendingAddress;
    RaisedPlaceKnown = 1;
    Exit(Number);
}

std::int32_t ErrorNumber() noexcept
{
    return PendingNumber;
}

std::uint32_t ErrorAddress() noexcept
{
    return PendingAddress;
}

void ClearErrorAddress() noexcept
{
    PendingAddress = 0;
}

bool LocateErrorAddress(std::uint32_t Address, std::string_view& File, std::uint32_t& Line) noexcept
{
    if (!RaisedPlaceKnown || Address == 0 || Address != RaisedAddress) return false;
    std::size_t Length = RaisedAt.FileLength;
    for (std::size_t I = 0; I < Length; ++I) {
        auto Scrambled = static_cast<unsigned char>(RaisedAt.ScrambledFile[I]);
        UnscrambledFile[I] = static_cast<char>(Scrambled ^ SourcePlace::ScrambleKey ^ (I & 0x1F));
    }
    File = std::string_view(UnscrambledFile, Length);
    Line = RaisedAt.Line;
    return true;
}

} // namespace platform
