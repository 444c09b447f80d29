// Start-up and every end of the program: the exit handlers (run newest first), the run-time
// error state with its place, process exit, and the faults that become run-time errors.
#include "platform/common/decimal.h"
#include "platform/platform.h"
#include "platform/windows/internal.h"
#include "platform/windows/syscalls.h"

#include <cassert>
#include <cstdlib>

// The start of the program's image; code addresses are shown as offsets from it, so that they
// name the same place in the file on every run whatever the load address.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace platform {

namespace {

constexpr int MaxExitHandlers = 32;
ExitHandler Handlers[MaxExitHandlers];
volatile LONG HandlerCount = 0;

// Set once the process has begun to end; a second way out then leaves at once.
volatile LONG Ending = 0;
bool TrampolineInstalled = false;

volatile std::int32_t PendingNumber = 0;
volatile std::uint32_t PendingAddress = 0;

SourcePlace RaisedAt;
std::uint32_t RaisedAddress = 0;
volatile LONG RaisedPlaceKnown = 0;
char UnscrambledFile[SourcePlace::MaxFileLength];

// A stack overflow leaves too little stack to report on: the fault is handed to this thread.
HANDLE FaultEvent = nullptr;
volatile std::int32_t FaultNumber = 0;

std::uint32_t CodeOffset(std::uintptr_t Address) noexcept
{
    auto Offset = static_cast<std::uint32_t>(Address - reinterpret_cast<std::uintptr_t>(&__ImageBase));
    // 0 means "no error"; a real code address never is the image's first byte.
    return Offset == 0 ? 1 : Offset;
}

// "Runtime error <n> at <8 hex digits>", composed on the stack: this also runs after a fault.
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

void RunExitHandlers() noexcept
{
    while (HandlerCount > 0) {
        HandlerCount = HandlerCount - 1;
        Handlers[HandlerCount]();
    }
    if (PendingAddress != 0) WritePlatformReport();
    windows_host::RestoreConsoleCodePage();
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
    ::ExitProcess(static_cast<UINT>(Code));
}

std::int32_t FaultNumberOf(DWORD Code) noexcept
{
    switch (Code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return 216;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
        return 200;
    case EXCEPTION_STACK_OVERFLOW:
        return 202;
    default:
        return 0;
    }
}

DWORD WINAPI FaultWatcher(void*)
{
    ::WaitForSingleObject(FaultEvent, INFINITE);
    EndNow(FaultNumber);
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* Fault)
{
    std::int32_t Number = FaultNumberOf(Fault->ExceptionRecord->ExceptionCode);
    if (Number == 0) return EXCEPTION_CONTINUE_SEARCH;
    // A fault while the process already ends (in a handler or a destructor) ends it at once.
    if (::InterlockedExchange(&Ending, 1) != 0) ::ExitProcess(static_cast<UINT>(Number));
    PendingNumber = Number;
    PendingAddress = CodeOffset(reinterpret_cast<std::uintptr_t>(Fault->ExceptionRecord->ExceptionAddress));
    RaisedPlaceKnown = 0;
    if (Number == 202 && FaultEvent != nullptr) {
        FaultNumber = Number;
        ::SetEvent(FaultEvent);
        ::Sleep(INFINITE);
    }
    EndNow(Number);
}

void InstallFaultHandlers() noexcept
{
    FaultEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (FaultEvent != nullptr) {
        HANDLE Watcher = ::CreateThread(nullptr, 64 * 1024, FaultWatcher, nullptr, 0, nullptr);
        if (Watcher != nullptr) ::CloseHandle(Watcher);
    }
    ::AddVectoredExceptionHandler(1, OnFault);
    // No dialog box for a fault: the process reports and ends.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

// Standard handles missing at start are opened on NUL, so that output always has somewhere to go
// and no file the program opens later is mistaken for one of them.
void OpenMissingStandardHandles() noexcept
{
    const DWORD Which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD Kind : Which) {
        HANDLE Current = ::GetStdHandle(Kind);
        if (Current != nullptr && Current != INVALID_HANDLE_VALUE) continue;
        DWORD Access = Kind == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE;
        HANDLE Null = ::CreateFileW(L"NUL", Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (Null != INVALID_HANDLE_VALUE) ::SetStdHandle(Kind, Null);
    }
}

} // namespace

void Start(int, char**)
{
    OpenMissingStandardHandles();
    // The arguments come from the wide command line: the narrow ones have lost every character
    // the ANSI code page lacks.
    windows_host::KeepCommandLine();
    windows_host::UseConsoleCodePage();
    windows_host::InstallInterruptRestore();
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
    if (Ending) EndNow(Code);
    Ending = 1;
    InstallTrampoline();
    std::exit(Code);
}

__attribute__((noinline)) void RunError(std::int32_t Number, SourcePlace Where)
{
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
