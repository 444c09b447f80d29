// The heap: every global operator new and delete goes through here, so that HeapInUse counts the
// bytes the program holds (each block as _msize reports it) and a failed allocation meets the
// memory rule (the new-handler) or stops with run-time error 203. Tests count the allocations
// here and plan failures of them.
#include "platform/platform.h"
#include "platform/testing.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace platform {

namespace {

std::atomic<std::int64_t> BytesInUse{0};

void* Counted(void* Block) noexcept
{
    if (Block != nullptr) BytesInUse.fetch_add(static_cast<std::int64_t>(::_msize(Block)), std::memory_order_relaxed);
    return Block;
}

void Release(void* Block) noexcept
{
    if (Block == nullptr) return;
    BytesInUse.fetch_sub(static_cast<std::int64_t>(::_msize(Block)), std::memory_order_relaxed);
    std::free(Block);
}

// An aligned block is carved out of a larger plain one, whose address is kept just before the
// aligned block: the count and the release go through that plain block.
void* AlignedFrom(void* Plain, std::size_t Align) noexcept
{
    if (Plain == nullptr) return nullptr;
    auto Start = reinterpret_cast<std::uintptr_t>(Plain) + sizeof(void*);
    auto Aligned = (Start + Align - 1) & ~(static_cast<std::uintptr_t>(Align) - 1);
    reinterpret_cast<void**>(Aligned)[-1] = Plain;
    return reinterpret_cast<void*>(Aligned);
}

void ReleaseAligned(void* Block, std::align_val_t) noexcept
{
    if (Block != nullptr) Release(static_cast<void**>(Block)[-1]);
}

std::atomic<std::uint64_t> Attempts{0};
std::atomic<std::uint64_t> FailFrom{0};
std::atomic<bool> FailOnward{false};

bool PlannedFailure() noexcept
{
    std::uint64_t Attempt = Attempts.load(std::memory_order_relaxed) + 1;
    Attempts.store(Attempt, std::memory_order_relaxed);
    std::uint64_t From = FailFrom.load(std::memory_order_relaxed);
    if (From == 0 || Attempt < From) return false;
    return Attempt == From || FailOnward.load(std::memory_order_relaxed);
}

void* TryAllocate(std::size_t Size) noexcept
{
    if (PlannedFailure()) return nullptr;
    return Counted(std::malloc(Size == 0 ? 1 : Size));
}

void* TryAllocateAligned(std::size_t Size, std::align_val_t Alignment) noexcept
{
    if (PlannedFailure()) return nullptr;
    std::size_t Align = static_cast<std::size_t>(Alignment);
    if (Align < sizeof(void*)) Align = sizeof(void*);
    if (Size > SIZE_MAX - Align - sizeof(void*)) return nullptr;
    return AlignedFrom(Counted(std::malloc(Size + Align + sizeof(void*))), Align);
}

template <class Attempt>
void* AllocateOrStop(Attempt&& Try)
{
    for (;;) {
        if (void* Block = Try()) return Block;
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
    for (std::size_t Size = Limit; Size > 0; Size /= 2) {
        if (void* Block = std::malloc(Size)) {
            std::free(Block);
            return Size;
        }
    }
    return 0;
}

} // namespace platform

// The replaced global forms. The nothrow forms never call the new-handler.

void* operator new(std::size_t Size)
{
    return platform::AllocateOrStop([Size] { return platform::TryAllocate(Size); });
}

void* operator new[](std::size_t Size)
{
    return platform::AllocateOrStop([Size] { return platform::TryAllocate(Size); });
}

void* operator new(std::size_t Size, std::align_val_t Alignment)
{
    return platform::AllocateOrStop([Size, Alignment] { return platform::TryAllocateAligned(Size, Alignment); });
}

void* operator new[](std::size_t Size, std::align_val_t Alignment)
{
    return platform::AllocateOrStop([Size, Alignment] { return platform::TryAllocateAligned(Size, Alignment); });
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
    return platform::TryAllocateAligned(Size, Alignment);
}

void* operator new[](std::size_t Size, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    return platform::TryAllocateAligned(Size, Alignment);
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
    platform::ReleaseAligned(Block, Alignment);
}

void operator delete[](void* Block, std::align_val_t Alignment) noexcept
{
    platform::ReleaseAligned(Block, Alignment);
}

void operator delete(void* Block, std::size_t, std::align_val_t Alignment) noexcept
{
    platform::ReleaseAligned(Block, Alignment);
}

void operator delete[](void* Block, std::size_t, std::align_val_t Alignment) noexcept
{
    platform::ReleaseAligned(Block, Alignment);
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
    platform::ReleaseAligned(Block, Alignment);
}

void operator delete[](void* Block, std::align_val_t Alignment, const std::nothrow_t&) noexcept
{
    platform::ReleaseAligned(Block, Alignment);
}
