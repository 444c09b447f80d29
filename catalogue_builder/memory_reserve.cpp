// The memory reserve and the memory rule.
#include "catalogue_builder/memory_reserve.h"

#include <cstddef>
#include <new>

namespace catalogue_builder {

namespace {

constexpr std::size_t MemoryReserveSize = 256 * 16;

// A plain pointer, not an owning object, so that it is never destroyed behind the memory rule's
// back while the process ends: an allocation may still fail then.
char* MemoryReserve = nullptr;

} // namespace

bool LowMemory()
{
    if (MemoryReserve != nullptr) return false;
    // The nothrow form never wakes the memory rule: a failure here is an answer, not a stop.
    MemoryReserve = new (std::nothrow) char[MemoryReserveSize];
    return MemoryReserve == nullptr;
}

void SetAsideMemoryReserve()
{
    if (MemoryReserve != nullptr) return;
    MemoryReserve = new char[MemoryReserveSize];
}

void GiveUpMemoryReserve() noexcept
{
    delete[] MemoryReserve;
    MemoryReserve = nullptr;
}

bool MemoryReserveHeld() noexcept
{
    return MemoryReserve != nullptr;
}

} // namespace catalogue_builder
