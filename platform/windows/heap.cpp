// The Windows half of the heap (platform/common/heap.cpp counts and plans): blocks from the C
// runtime, measured by _msize. The C runtime this build links (msvcrt.dll) has _aligned_malloc but
// no _aligned_msize to measure its blocks by, so an aligned block is carved out of a larger plain
// one, whose address is kept just before the aligned block: the measure and the release go
// through that plain block.
#include "platform/common/host_hooks.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>

namespace platform {

namespace {

void* PlainBlockOf(void* Block, std::size_t Align) noexcept
{
    return Align == 0 ? Block : static_cast<void**>(Block)[-1];
}

} // namespace

void* host::HeapBlock(std::size_t Size, std::size_t Align) noexcept
{
    if (Align == 0) return std::malloc(Size);
    if (Size > SIZE_MAX - Align - sizeof(void*)) return nullptr;
    void* Plain = std::malloc(Size + Align + sizeof(void*));
    if (Plain == nullptr) return nullptr;
    auto Start = reinterpret_cast<std::uintptr_t>(Plain) + sizeof(void*);
    auto Aligned = (Start + Align - 1) & ~(static_cast<std::uintptr_t>(Align) - 1);
    reinterpret_cast<void**>(Aligned)[-1] = Plain;
    return reinterpret_cast<void*>(Aligned);
}

std::size_t host::HeapBlockRoom(void* Block, std::size_t Align) noexcept
{
    return ::_msize(PlainBlockOf(Block, Align));
}

void host::FreeHeapBlock(void* Block, std::size_t Align) noexcept
{
    std::free(PlainBlockOf(Block, Align));
}

} // namespace platform
