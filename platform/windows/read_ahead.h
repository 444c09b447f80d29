// The Windows host's read-ahead queue: one queue for the whole process, whose slots serve the
// listings read ahead while the tree is scanned and the sizes read ahead while the topics file is
// written (never both at once), its workers started with CreateThread. Never included outside
// platform/windows and the tests.
#pragma once

#include "platform/common/read_ahead_queue.h"

#include <cstdint>

namespace platform::windows_host {

// What a slot of the queue holds; set by the caller before it submits the request, and kept while
// the slot is Forsaken, so that the worker left behind releases the right payload.
enum class AheadKind : std::uint8_t { Listing, Sizes };

// The host's queue.
common::ReadAheadQueue& AheadQueue() noexcept;

// Begins a phase of reading ahead with Slots slots, or none when the environment says
// DOREVO_READ_AHEAD=0 (every request performed when due, no worker ever started). False when
// reading ahead is off.
bool BeginAhead(std::uint32_t Slots) noexcept;
// The workers a phase may run at most (0 in the synchronous mode).
[[nodiscard]] std::uint32_t MostWorkers() noexcept;
void SetAheadKind(std::uint32_t Slot, AheadKind Kind) noexcept;

// The size of the file at the unparsed host path Path as LinkedFileSize reads it (a link inside
// the tree followed); -1 when it cannot be read. Any thread may call it.
[[nodiscard]] std::int32_t SizeOfHostFile(const wchar_t* Path) noexcept;

// Performs and forsakes the requests of each kind (listing_ahead.cpp, size_ahead.cpp).
void PerformListing(std::uint32_t Slot) noexcept;
void ForsakeListing(std::uint32_t Slot) noexcept;
void PerformSizes(std::uint32_t Slot) noexcept;
void ForsakeSizes(std::uint32_t Slot) noexcept;

} // namespace platform::windows_host
