// The heap: every global operator new and delete goes through here, so that HeapInUse counts the
// bytes the program holds and a failed allocation meets the memory rule (the new-handler) or
// stops with run-time error 203. Tests count the allocations here and plan failures of them.
#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/linux/helper_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

// The room each block really takes, as the allocator reports it, so that the count returns to
// its former value whatever the allocator rounds up to.
std::atomic<std::int64_t> BytesInUse{0};

void* Counted(void* Block) noexcept
{
    if (Block != nullptr) {
        BytesInUse.fetch_add(static_cast<std::int64_t>(::malloc_usable_size(Block)), std::memory_order_relaxed);
    }
    return Block;
}

void Release(void* Block) noexcept
{
    if (Block == nullptr) return;
    BytesInUse.fetch_sub(static_cast<std::int64_t>(::malloc_usable_size(Block)), std::memory_order_relaxed);
    std::free(Block);
}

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

// The heap in huge pages. The catalogue of a million files is some 120 MiB written once while
// the scan goes on: in 4 KiB pages that is 30,000 page faults, a tenth of the scan. So while
// memory is plentiful every block below LargeBlockBytes comes from the program break, which grows
// by at least HeapStep at a time, and each new stretch of the break is marked for the kernel's
// transparent huge pages (where the kernel has none, the mark does nothing). A process whose
// address space or data is limited keeps the C library's own steps, so that memory runs out
// exactly where it did without the large ones; elsewhere the first request that fails puts them
// back for good and is tried again. Which blocks the program gets, and what the heap measure
// counts, stay as they are.
constexpr std::uintptr_t PageBytes = 4096;
constexpr int HeapStep = 8 * 1024 * 1024;
constexpr int LargeBlockBytes = 64 * 1024 * 1024;
// The C library's own: 128 KiB for both.
constexpr int LibraryStep = 128 * 1024;
constexpr int LibraryLargeBlockBytes = 128 * 1024;

enum class HeapShape : int { Unset, LargeSteps, LibrarySteps };
std::atomic<HeapShape> Shape{HeapShape::Unset};
std::atomic<std::uintptr_t> MarkedUpTo{0};  // the heap is marked up to here

std::uintptr_t ProgramBreak() noexcept
{
    return reinterpret_cast<std::uintptr_t>(::sbrk(0));
}

bool Unlimited(int Resource) noexcept
{
    struct rlimit Limit;
    return ::getrlimit(Resource, &Limit) == 0 && Limit.rlim_cur == RLIM_INFINITY;
}

void ShapeHeap() noexcept
{
    if (!Unlimited(RLIMIT_AS) || !Unlimited(RLIMIT_DATA)) {
        Shape.store(HeapShape::LibrarySteps, std::memory_order_relaxed);
        return;
    }
    Shape.store(HeapShape::LargeSteps, std::memory_order_relaxed);
    ::mallopt(M_TOP_PAD, HeapStep);
    ::mallopt(M_MMAP_THRESHOLD, LargeBlockBytes);
    MarkedUpTo.store((ProgramBreak() + PageBytes - 1) & ~(PageBytes - 1), std::memory_order_relaxed);
}

// The kernel clears each fresh page when it is first written, which in a large run is a tenth of
// the scan's own time. From the heap's second stretch on, so that a small run keeps its small
// footprint, a short-lived helper thread has the kernel make the pages of each new stretch ready,
// as if written but leaving what they hold untouched, while the program fills the stretch before.
// The thread shares nothing with the program: the stretch is handed over in its one argument.
constexpr unsigned LengthBits = 20;

void* PopulateStretch(void* Packed) noexcept
{
    auto Bits = reinterpret_cast<std::uintptr_t>(Packed);
    std::uintptr_t From = (Bits >> LengthBits) * PageBytes;
    std::uintptr_t Length = (Bits & ((std::uintptr_t{1} << LengthBits) - 1)) * PageBytes;
    ::madvise(reinterpret_cast<void*>(From), Length, MADV_POPULATE_WRITE);
    return nullptr;
}

void PopulateSoon(std::uintptr_t From, std::uintptr_t To) noexcept
{
    std::uintptr_t Pages = std::min<std::uintptr_t>((To - From) / PageBytes, (std::uintptr_t{1} << LengthBits) - 1);
    auto Packed = reinterpret_cast<void*>(((From / PageBytes) << LengthBits) | Pages);
    linux_host::StartDetachedHelperThread(PopulateStretch, Packed);
}

std::atomic<bool> GrownBefore{false};

// Marks what the break has grown over since the last mark (each stretch at least HeapStep).
void MarkNewHeap() noexcept
{
    std::uintptr_t From = MarkedUpTo.load(std::memory_order_relaxed);
    std::uintptr_t To = ProgramBreak() & ~(PageBytes - 1);
    // A heap given back at its top keeps its mark where it grows again, as the stretch it grows
    // from has it; the mark only follows it down.
    if (To < From) MarkedUpTo.store(To, std::memory_order_relaxed);
    if (To <= From) return;
    ::madvise(reinterpret_cast<void*>(From), To - From, MADV_HUGEPAGE);
    MarkedUpTo.store(To, std::memory_order_relaxed);
    if (GrownBefore.exchange(true, std::memory_order_relaxed)) PopulateSoon(From, To);
}

// A block from the C library by Get, in the heap's shape: tried again in the library's own
// shape when it fails in the large one.
template <class GetBlock>
void* ShapedBlock(GetBlock&& Get) noexcept
{
    if (Shape.load(std::memory_order_relaxed) == HeapShape::Unset) ShapeHeap();
    void* Block = Get();
    if (Block == nullptr && Shape.load(std::memory_order_relaxed) == HeapShape::LargeSteps) {
        Shape.store(HeapShape::LibrarySteps, std::memory_order_relaxed);
        ::mallopt(M_TOP_PAD, LibraryStep);
        ::mallopt(M_MMAP_THRESHOLD, LibraryLargeBlockBytes);
        Block = Get();
    }
    if (Shape.load(std::memory_order_relaxed) == HeapShape::LargeSteps) MarkNewHeap();
    return Block;
}

void* TryAllocate(std::size_t Size) noexcept
{
    if (PlannedFailure()) return nullptr;
    // A request of 0 bytes still gets a block of its own.
    return Counted(ShapedBlock([Size] { return std::malloc(Size == 0 ? 1 : Size); }));
}

void* TryAllocateAligned(std::size_t Size, std::align_val_t Alignment) noexcept
{
    if (PlannedFailure()) return nullptr;
    std::size_t Align = static_cast<std::size_t>(Alignment);
    if (Align < sizeof(void*)) Align = sizeof(void*);
    return Counted(ShapedBlock([Size, Align] {
        void* Block = nullptr;
        return ::posix_memalign(&Block, Align, Size == 0 ? 1 : Size) == 0 ? Block : nullptr;
    }));
}

// The throwing forms: on failure the new-handler in place may free something, after which the
// allocation is tried again; with no handler the program stops with run-time error 203.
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
    // Asked of malloc directly, so that the probe neither counts nor wakes the memory rule.
    for (std::size_t Size = Limit; Size > 0; Size /= 2) {
        if (void* Block = ShapedBlock([Size] { return std::malloc(Size); })) {
            std::free(Block);
            return Size;
        }
    }
    return 0;
}

} // namespace platform

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer a request that cannot be met must come back empty, as it does from the
// C library, instead of ending the process with the sanitizer's own report.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

// The replaced global forms. The nothrow forms never call the new-handler: they answer nullptr,
// so that a caller can probe for memory without waking the memory rule.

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

void operator delete(void* Block, std::align_val_t) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block, std::align_val_t) noexcept
{
    platform::Release(Block);
}

void operator delete(void* Block, std::size_t, std::align_val_t) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept
{
    platform::Release(Block);
}

void operator delete(void* Block, const std::nothrow_t&) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block, const std::nothrow_t&) noexcept
{
    platform::Release(Block);
}

void operator delete(void* Block, std::align_val_t, const std::nothrow_t&) noexcept
{
    platform::Release(Block);
}

void operator delete[](void* Block, std::align_val_t, const std::nothrow_t&) noexcept
{
    platform::Release(Block);
}
