// The Linux half of the heap (platform/common/heap.cpp counts and plans): blocks from the C
// library in the heap's shape (heap_shape), measured by malloc_usable_size.
#include "platform/common/host_hooks.h"
#include "platform/linux/heap_shape.h"

#include <cstdlib>
#include <malloc.h>

namespace platform {

void* host::HeapBlock(std::size_t Size, std::size_t Align) noexcept
{
    if (Align == 0) return linux_host::ShapedBlock([Size] { return std::malloc(Size); });
    return linux_host::ShapedBlock([Size, Align] {
        void* Block = nullptr;
        return ::posix_memalign(&Block, Align, Size) == 0 ? Block : nullptr;
    });
}

std::size_t host::HeapBlockRoom(void* Block, std::size_t) noexcept
{
    return ::malloc_usable_size(Block);
}

void host::FreeHeapBlock(void* Block, std::size_t) noexcept
{
    std::free(Block);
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
