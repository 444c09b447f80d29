// The Windows host's read-ahead queue: how many workers it may run (DOREVO_READ_AHEAD, read
// once), how they are started (detached threads of CreateThread), and which kind of request a
// slot holds.
#include "platform/windows/read_ahead.h"

#include "platform/windows/syscalls.h"

#include <array>
#include <atomic>

namespace platform::windows_host {

namespace {

// A worker's stack: its requests build a few wide paths of 8 KiB each.
constexpr SIZE_T WorkerStack = 256 * 1024;

common::ReadAheadQueue Queue;
std::array<std::atomic<AheadKind>, common::ReadAheadQueue::MaxSlots> Kinds{};

// "0": nothing read ahead; "1" to "64": exactly so many workers; anything else, or nothing: as
// many as the file system rewards.
common::WorkerLimits LimitsFromEnvironment() noexcept
{
    constexpr common::WorkerLimits Adaptive{1, 32};
    char Text[8];
    DWORD Length = ::GetEnvironmentVariableA("DOREVO_READ_AHEAD", Text, sizeof Text);
    if (Length == 0 || Length >= sizeof Text) return Adaptive;
    std::uint32_t Value = 0;
    for (DWORD I = 0; I < Length; ++I) {
        if (Text[I] < '0' || Text[I] > '9') return Adaptive;
        Value = Value * 10 + static_cast<std::uint32_t>(Text[I] - '0');
    }
    if (Value > common::ReadAheadQueue::MaxWorkers) return Adaptive;
    return common::WorkerLimits{Value, Value};
}

common::WorkerLimits Limits() noexcept
{
    static const common::WorkerLimits Read = LimitsFromEnvironment();
    return Read;
}

void Perform(void*, std::uint32_t Slot) noexcept
{
    if (Kinds[Slot].load(std::memory_order_relaxed) == AheadKind::Listing) {
        PerformListing(Slot);
    } else {
        PerformSizes(Slot);
    }
}

void Forsake(void*, std::uint32_t Slot) noexcept
{
    if (Kinds[Slot].load(std::memory_order_relaxed) == AheadKind::Listing) {
        ForsakeListing(Slot);
    } else {
        ForsakeSizes(Slot);
    }
}

// What a new thread runs: the queue's worker loop, always the same one, with its argument.
std::atomic<void (*)(void*)> WorkerLoop{nullptr};

DWORD WINAPI WorkerMain(LPVOID Argument) noexcept
{
    WorkerLoop.load(std::memory_order_acquire)(Argument);
    return 0;
}

bool StartWorker(void*, void (*Run)(void*), void* Argument) noexcept
{
    WorkerLoop.store(Run, std::memory_order_release);
    HANDLE Thread = ::CreateThread(nullptr, WorkerStack, WorkerMain, Argument, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (Thread == nullptr) return false;
    ::CloseHandle(Thread);
    return true;
}

void WorkerLeft(void*) noexcept {}

} // namespace

common::ReadAheadQueue& AheadQueue() noexcept
{
    return Queue;
}

std::uint32_t MostWorkers() noexcept
{
    return Limits().Most;
}

bool BeginAhead(std::uint32_t Slots) noexcept
{
    common::AheadHost Host;
    Host.Perform = Perform;
    Host.Forsake = Forsake;
    Host.StartWorker = StartWorker;
    Host.WorkerLeft = WorkerLeft;
    Queue.Begin(Host, Slots, Limits());
    return Queue.Active();
}

void SetAheadKind(std::uint32_t Slot, AheadKind Kind) noexcept
{
    Kinds[Slot].store(Kind, std::memory_order_relaxed);
}

} // namespace platform::windows_host
