// Reading ahead on the Linux host: the listings the scan named ahead (with their small description
// files) and the sizes the topics writer asked for ahead, performed by the workers of the one
// read-ahead queue. Never included outside platform/linux and the tests.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::linux_host {

// The listing of the directory at Path as read ahead: true when one was read (or was being read,
// and is waited for). Descriptor (the directory, opened inside the tree for reading entries, at
// the position after the batch) and Batch (ListingBatchBytes from malloc, Length of them filled)
// then pass to the caller; Whole tells that the batch holds every entry left, so that the position
// is at the end. False when there is none to take: the caller reads the directory
// itself, as if no hint had been given.
bool TakeListingAhead(std::string_view Path, int& Descriptor, char*& Batch, std::size_t& Length, bool& Whole) noexcept;

// Stops the workers before the process ends part way through a scan or a look-ahead.
void AbandonReadAhead() noexcept;

// For the tests: waits until every request queued has been performed (or dropped).
void WaitForListingsAhead() noexcept;

} // namespace platform::linux_host
