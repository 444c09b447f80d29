// The heap, shared by every host: every global operator new and delete goes through here, so that
// HeapInUse counts the bytes the program holds and a failed allocation meets the memory rule (the
// new-handler) or stops with run-time error 203. Tests count the allocations here and plan
// failures of them. The blocks themselves come from the host (platform/common/host_hooks.h).
// Threads: the program's own thread allocates and frees here; the read-ahead workers only fill
// room the caller allocated, so relaxed atomics are enough for the counts.
#include "platform/common/host_hooks.h"
#include "platform/platform.h"
#include "platform/testing.h"

#include <atomic>
#include <cstdint>
#include <new>

namespace platform {

namespace {

// The room each block really takes, as the host reports it, so that the count returns to its
// former value whatever the C runtime rounds up to.
std::atomic<std::int64_t> BytesInUse{0};

// Allocation attempts made, and the attempt from which a test wants them to fail (0: none).
// Loads and stores rather than read-modify-writes: the program allocates from one thread, and
// the count must cost next to nothing when no test is looking.
std::atomic<std::uint64_t> Attempts{0};
std::atomic<std::uint64_t> FailFrom{0};
std::atomic<bool> FailOnward{false};

// Counts the attempt and tells whether a test's plan wants it to come back empty.
bool PlannedFailure() noexcept
{
    std::uint64_t Attempt = Attempts.load(std::memory_order_relaxed) + 1;
    Attempts.store(Attempt, std::memory_order_relaxed);
    std::uint64_t From = FailFrom.load(std::memory_order_relaxed);
    if (From == 0 || Attempt < From) return false;
    return Attempt == From || FailOnward.load(std::memory_order_relaxed);
}

// The alignment a block is taken and given back with: 0 for the plain forms.
std::size_t AlignOf(std::align_val_t Alignment) noexcept
{
    auto Align = static_cast<std::size_t>(Alignment);
    return Align < sizeof(void*) ? sizeof(void*) : Align;
}

void* TryAllocate(std::size_t Size, std::size_t Align = 0) noexcept
{
    if (PlannedFailure()) return nullptr;
    // A request of 0 bytes still gets a block of its own.
    void* Block = host::HeapBlock(Size == 0 ? 1 : Size, Align);
    if (Block != nullptr) {
        BytesInUse.fetch_add(static_cast<std::int64_t>(host::HeapBlockRoom(Block, Align)), std::memory_order_relaxed);
    }
    return Block;
}

void Release(void* Block, std::size_t Align = 0) noexcept
{
    if (Block == nullptr) return;
    BytesInUse.fetch_sub(static_cast<std::int64_t>(host::HeapBlockRoom(Block, Align)), std::memory_order_relaxed);
    host::FreeHeapBlock(Block, Align);
}

// The throwing forms: on failure the new-handler in place may free something, after which the
// allocation is tried again; with no handler the program stops with run-time error 203.
void* AllocateOrStop(std::size_t Size, std::size_t Align = 0)
{
    for (;;) {
        if (void* Block = TryAllocate(Size, Align)) return Block;
        std::new_handler Handler = std::get_new_handler();
        if (Handler == nullptr) RunError(203);
        Handler();
    }
}

} // namespace

std::int64_t HeapInUse() noexcept
{
    return BytesInUse.load(std::memory_order_relaxed);
}

std::uint64_t AllocationCount() noexcept
{
    return Attempts.load(std::memory_order_relaxed);
}

void ResetAllocationCount() noexcept
{
    Attempts.store(0, std::memory_order_relaxed);
    FailFrom.store(0, std::memory_order_relaxed);
}

void FailAllocations(std::uint64_t Nth, bool FromNthOn) noexcept
{
    FailOnward.store(FromNthOn, std::memory_order_relaxed);
    FailFrom.store(Nth == 0 ? 0 : Attempts.load(std::memory_order_relaxed) + Nth, std::memory_order_relaxed);
}

std::size_t LargestFreeBlock(std::size_t Limit) noexcept
{
    // Asked of the host directly, so that the probe neither counts nor wakes the memory rule.
    for (std::size_t Size = Limit; Size > 0; Size /= 2) {
        if (void* Block = host::HeapBlock(Size, 0)) {
            host::FreeHeapBlock(Block, 0);
            return Size;
        }
    }
    return 0;
}

} // namespace platform

// The replaced global forms. The nothrow forms never call the new-handler: they answer nullptr,
// so that a caller can probe for memory without waking the memory rule.

void* operator new(std::size_t Size)
{
    return platform::AllocateOrStop(Size);
}

void* operator new[](std::size_t Size)
{
    return platform::AllocateOrStop(Size);
}

void* operator new(std::size_t Size, std::align_val_t Alignment)
{
    return platform::AllocateOrStop(Size, platform::AlignOf(Alignment));
}

void* operator new[](std::size_t Size, std::align_val_t Alignment)
{
    return platform::AllocateOrStop(Size, platform::AlignOf(Alignment));
}

void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
    return platform::TryAllocate(Size);
}

void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept
{
    return platform::TryAllocate(Size);
}

void* operator new(std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    return platform::TryAllocate(Size, platform::AlignOf(Alignment));
}

void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    return platform::TryAllocate(Size, platform::AlignOf(Alignment));
}

void operator delete(void* Block) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block) noexcept
{
    platform::Release(Block);
}

void operator delete(void* Block, std::size_t) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block, std::size_t) noexcept
{
    platform::Release(Block);
}

void operator delete(void* Block, std::align_val_t Alignment) noexcept
{
    platform::Release(Block, platform::AlignOf(Alignment));
}

void operator delete[](void* Block, std::align_val_t Alignment) noexcept
{
    platform::Release(Block, platform::AlignOf(Alignment));
}

void operator delete(void* Block, std::size_t, std::align_val_t Alignment) noexcept
{
    platform::Release(Block, platform::AlignOf(Alignment));
}

void operator delete[](void* Block, std::size_t, std::align_val_t Alignment) noexcept
{
    platform::Release(Block, platform::AlignOf(Alignment));
}

void operator delete(void* Block, const std::nothrow_t&) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block, const std::nothrow_t&) noexcept
{
    platform::Release(Block);
}

void operator delete(void* Block, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    platform::Release(Block, platform::AlignOf(Alignment));
}

void operator delete[](void* Block, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    platform::Release(Block, platform::AlignOf(Alignment));
}
