// The heap's shape on Linux: the steps the C library grows the heap by, the huge-page marks and
// the helper threads that make each new stretch ready.
#include "platform/linux/heap_shape.h"

#include "platform/linux/helper_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::linux_host {

namespace {

// The heap in huge pages. The catalogue of a million files is some 120 MiB written once while
// the scan goes on: in 4 KiB pages that is 30,000 page faults, a tenth of the scan. So while
// memory is plentiful every block below LargeBlockBytes comes from the program break, which grows
// by at least HeapStep at a time, and each new stretch of the break is marked for the kernel's
// transparent huge pages (where the kernel has none, the mark does nothing). A process whose
// address space or data is limited keeps the C library's own steps, so that memory runs out
// exactly where it did without the large ones; elsewhere the first request that fails puts them
// back for good and is tried again. Which blocks the program gets, and what the heap measure
// counts, stay as they are. glibc's tunable glibc.malloc.hugetlb (set in GLIBC_TUNABLES) does
// much the same from outside the program; this shape needs no setting by whoever starts it.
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
    StartDetachedHelperThread(PopulateStretch, Packed);
}

std::atomic<bool> GrownBefore{false};

// Marks what the break has grown over since the last mark (each stretch at least HeapStep).
void MarkGrownHeap() noexcept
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

} // namespace

void ShapeHeapOnce() noexcept
{
    if (Shape.load(std::memory_order_relaxed) == HeapShape::Unset) ShapeHeap();
}

bool FallBackToLibrarySteps() noexcept
{
    if (Shape.load(std::memory_order_relaxed) != HeapShape::LargeSteps) return false;
    Shape.store(HeapShape::LibrarySteps, std::memory_order_relaxed);
    ::mallopt(M_TOP_PAD, LibraryStep);
    ::mallopt(M_MMAP_THRESHOLD, LibraryLargeBlockBytes);
    return true;
}

void MarkNewHeap() noexcept
{
    if (Shape.load(std::memory_order_relaxed) == HeapShape::LargeSteps) MarkGrownHeap();
}

} // namespace platform::linux_host
