// Start-up, and the Windows half of the program end (platform/common/program_end.h): the faults
// that become run-time errors, and the end of the process.
#include "platform/common/host_hooks.h"
#include "platform/common/program_end.h"
#include "platform/platform.h"
#include "platform/windows/internal.h"
#include "platform/windows/syscalls.h"

// The start of the program's image; code addresses are shown as offsets from it, so that they
// name the same place in the file on every run whatever the load address.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace platform {

namespace {

// A stack overflow leaves too little stack to report on: the fault is handed to this thread.
HANDLE FaultEvent = nullptr;
volatile std::int32_t FaultNumber = 0;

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
    common::EndNow(FaultNumber);
}

LONG WINAPI OnFault(EXCEPTION_POINTERS* Fault)
{
    std::int32_t Number = FaultNumberOf(Fault->ExceptionRecord->ExceptionCode);
    if (Number == 0) return EXCEPTION_CONTINUE_SEARCH;
    // A fault while the process already ends (in a handler or a destructor) ends it at once.
    auto Address = reinterpret_cast<std::uintptr_t>(Fault->ExceptionRecord->ExceptionAddress);
    if (!common::RecordFault(Number, Address)) ::ExitProcess(static_cast<UINT>(Number));
    if (Number == 202 && FaultEvent != nullptr) {
        FaultNumber = Number;
        ::SetEvent(FaultEvent);
        ::Sleep(INFINITE);
    }
    common::EndNow(Number);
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
    common::InstallExitTrampoline();
}

std::uintptr_t host::ImageStart() noexcept
{
    return reinterpret_cast<std::uintptr_t>(&__ImageBase);
}

void host::EndProcess(int Code) noexcept
{
    ::ExitProcess(static_cast<UINT>(Code));
}

void host::BeforeExit() noexcept {}

void host::AfterExitHandlers() noexcept
{
    windows_host::RestoreConsoleCodePage();
}

} // namespace platform
