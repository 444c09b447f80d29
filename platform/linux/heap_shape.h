// The heap's shape on Linux: large steps of the program break in transparent huge pages, each new
// stretch made ready ahead by a helper thread. It changes how fast blocks come, never which
// blocks the program gets or what the heap measure counts.
#pragma once

namespace platform::linux_host {

// Shapes the heap when it has no shape yet; called before every block is taken.
void ShapeHeapOnce() noexcept;
// After a request failed in the large steps: puts the C library's own steps back for good. False
// when they were in place already, and the request need not be tried again.
[[nodiscard]] bool FallBackToLibrarySteps() noexcept;
// Marks the heap grown since the last mark for huge pages, in the large steps; after a block is
// taken.
void MarkNewHeap() noexcept;

// A block from the C library by Get, in the heap's shape: tried again in the library's own shape
// when it fails in the large one.
template <class GetBlock>
void* ShapedBlock(GetBlock&& Get) noexcept
{
    ShapeHeapOnce();
    void* Block = Get();
    if (Block == nullptr && FallBackToLibrarySteps()) Block = Get();
    MarkNewHeap();
    return Block;
}

} // namespace platform::linux_host
