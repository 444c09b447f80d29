// The program end shared by every host, and the contract's AddExitHandler, Exit, RunError and the
// run-time error state. Everything here may run inside a host's fault handler after a fault: it
// allocates nothing, takes no lock, and its shared values are lock-free atomics or written once.
#include "platform/common/program_end.h"

#include "platform/common/decimal.h"
#include "platform/common/host_hooks.h"
#include "platform/platform.h"

#include <atomic>
#include <cassert>
#include <cstdlib>

namespace platform {

namespace {

// A fixed table: handlers also run inside a fault handler, where nothing may be allocated.
constexpr int MaxExitHandlers = 32;
ExitHandler Handlers[MaxExitHandlers];
std::atomic<int> HandlerCount{0};

// Set once the process has begun to end; a second way out then leaves at once.
std::atomic<bool> Ending{false};
bool TrampolineInstalled = false;

volatile std::int32_t PendingNumber = 0;
volatile std::uint32_t PendingAddress = 0;

// The place of the one RunError call, kept for the address that call recorded.
SourcePlace RaisedAt;
std::uint32_t RaisedAddress = 0;
std::atomic<bool> RaisedPlaceKnown{false};
char UnscrambledFile[SourcePlace::MaxFileLength];

std::uint32_t CodeOffset(std::uintptr_t Address) noexcept
{
    auto Offset = static_cast<std::uint32_t>(Address - host::ImageStart());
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

// Runs the handlers newest first; each leaves the table before it runs, so a handler that ends
// the process itself is not run twice. A run-time error no handler reported gets the platform's
// own line.
void RunExitHandlers() noexcept
{
    for (int Count = HandlerCount.load(); Count > 0; Count = HandlerCount.load()) {
        HandlerCount.store(Count - 1);
        Handlers[Count - 1]();
    }
    if (PendingAddress != 0) WritePlatformReport();
    host::AfterExitHandlers();
}

void ExitTrampoline()
{
    Ending = true;
    RunExitHandlers();
}

} // namespace

void common::InstallExitTrampoline()
{
    if (TrampolineInstalled) return;
    TrampolineInstalled = true;
    std::atexit(ExitTrampoline);
}

bool common::RecordFault(std::int32_t Number, std::uintptr_t Address) noexcept
{
    if (Ending.exchange(true)) return false;
    PendingNumber = Number;
    PendingAddress = CodeOffset(Address);
    RaisedPlaceKnown = false;
    return true;
}

void common::EndNow(int Code) noexcept
{
    RunExitHandlers();
    host::EndProcess(Code);
}

void AddExitHandler(ExitHandler Handler)
{
    common::InstallExitTrampoline();
    int Count = HandlerCount.load();
    assert(Count < MaxExitHandlers);
    if (Count >= MaxExitHandlers) return;
    Handlers[Count] = Handler;
    HandlerCount.store(Count + 1);
}

void Exit(int Code)
{
    // Called again from a handler or a destructor while the process ends: std::exit may not be
    // entered twice.
    if (Ending.exchange(true)) common::EndNow(Code);
    host::BeforeExit();
    common::InstallExitTrampoline();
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
    RaisedPlaceKnown = true;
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
