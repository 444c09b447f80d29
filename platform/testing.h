// Test hooks of the host layer: what the tests use to count and fail allocations. The program
// never includes this header; every host provides these so that the same tests run on each.
#pragma once

#include <cstdint>

namespace platform {

// Hooks on the allocations made through operator new (every form; a retry after the
// new-handler is an attempt of its own). AllocationCount: the attempts since the start or the
// last ResetAllocationCount, which also cancels a plan. FailAllocations: attempt Nth (1-based,
// counted from this call) comes back empty, as if the heap were exhausted, and with FromNthOn
// every later one too; Nth 0 cancels the plan. LargestFreeBlock is not affected.
std::uint64_t AllocationCount() noexcept;
void ResetAllocationCount() noexcept;
void FailAllocations(std::uint64_t Nth, bool FromNthOn) noexcept;

} // namespace platform
