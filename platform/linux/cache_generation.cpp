// The cache generation counter.
#include "platform/linux/cache_generation.h"

namespace platform::linux_host {

namespace {

std::uint64_t Generation = 1;

} // namespace

void NewCacheGeneration() noexcept
{
    ++Generation;
}

std::uint64_t CurrentCacheGeneration() noexcept
{
    return Generation;
}

} // namespace platform::linux_host
