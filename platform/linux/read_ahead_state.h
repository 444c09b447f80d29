// The state of reading ahead on the Linux host, shared by its units: read_ahead.cpp (the queue's
// hooks, its phases and its end), listing_ahead.cpp (listings the scan names ahead) and
// size_ahead.cpp (sizes the topics writer asks for ahead). Never included outside them.
//
// Reading ahead runs on the one read-ahead queue (platform/common/read_ahead_queue.h,
// whose table says who moves a slot out of each state). A slot holds one of two requests:
//
// - a listing: a directory the scan named ahead, opened inside the tree, its first batch of
//   entries read and, with it, the small description files the scan reads right after listing it
//   (see files_ahead.h; where requests cost little and more listings wait, the worker leaves the
//   files to the scan). The scan's own listing of that directory starts from what was read.
// - a run of sizes: up to SizesPerRequest files the topics writer asked for, each looked up
//   through the very host file its listing gave. The sizes of a run are claimed one at a time
//   (NextItem), by the worker and by the writer alike: the writer takes those the worker has read,
//   and reads itself the next ones nobody has claimed yet rather than wait for a worker.
//
// Fields: the caller (the program's own thread) fills a request while its slot is Filling and
// reads or takes it back from Done or Taken; a worker writes only the results of the request it
// claimed (Descriptor, Got, Files) while it is Running; of a run of sizes, the sizes it claimed
// (Sizes[Item], then Read[Item]) while the run is Queued or Running. Only the caller allocates
// and frees; it frees nothing of a slot forsaken, which stays with the worker left behind. Every
// listing slot out of Free holds one spare descriptor, which the caller gives back as it frees the
// slot; every worker holds WorkerDescriptors, which it gives back as it leaves.
//
// A request that fails in any way on a worker (a descriptor or memory short, a read error) is
// performed again by the caller when due, under the program's own rules for shortage.
#pragma once

#include "platform/common/read_ahead_queue.h"
#include "platform/linux/files_ahead.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/linked_file_stat.h"
#include "platform/platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <sys/types.h>

namespace platform::linux_host {

using common::AheadState;
using common::ReadAheadQueue;

constexpr std::uint32_t SlotCount = 64;
constexpr std::uint32_t NoSlot = ReadAheadQueue::NoSlot;
constexpr std::uint32_t SizesPerRequest = 64;
// While its size is being read, the writer reads the unclaimed sizes of at most this many runs
// after it.
constexpr std::uint32_t RunsStolenFrom = 2;
// A sleeping worker is woken once this many runs of sizes wait: waking it for every run would
// cost more system calls than the look-ups themselves on a local disk.
constexpr std::uint32_t WakeAtRuns = 4;
// Listings held read ahead at most: a few per worker, so that a local disk with one worker holds
// little; every slot where requests are costly, so that a slow share keeps its many workers busy
// and a hint is not dropped for a deeper one while the workers are still few.
constexpr std::uint32_t ListingsPerWorker = 2;
constexpr std::uint32_t ListingsBeyondWorkers = 2;
// A worker may hold its size handles, the link target it looks at, and a directory and a file
// open while it reads a listing ahead.
constexpr int WorkerDescriptors = static_cast<int>(sizeof(SizeHandles::Slots) / sizeof(SizeHandles::Slots[0])) + 4;
// What a size holds when a worker left it to be read when due.
constexpr std::int32_t SizeNotRead = INT32_MIN;
// Sub-directories of listings read ahead are named by the host only where requests wait on
// several workers: on a local disk the scan's own hints are enough.
constexpr std::uint32_t WorkersToNameBelow = 2;
// Among listings of one depth, the one named first is wanted first.
constexpr unsigned OrderBits = 40;

enum class RequestKind : std::uint8_t { Listing, Sizes };

struct ListingRequest {
    HostPath Path;
    char* Batch = nullptr;  // kept from request to request until a listing takes it
    int Descriptor = -1;
    ssize_t Got = 0;
    bool Whole = false;  // the batch holds every entry: the listing needs no further read
    std::uint32_t Depth = 0;
    std::size_t PathLength = 0;  // of the directory's program path, with its backslash; 0: unknown
    platform::WalkPlace Place;   // when the scan will reach it
    bool Expanded = false;       // every one of its sub-directories was named
    std::uint32_t BelowNamed = 0;  // how many of them were named so far
    std::span<const std::string_view> FilesToo;  // names of the files to read with it
    FilesAhead Files;                            // their bytes, in room allocated by the caller
};

// What a run's handle holds while nobody has opened it yet, and once it could not be opened.
constexpr int HandleNotOpened = -1;
constexpr int HandleRefused = -2;

struct SizesRequest {
    std::uint32_t Count = 0;
    SizeTicket First = NoSizeTicket;
    std::uint32_t Directory = 0;  // every file of a run lies in one directory
    std::atomic<int> Handle{HandleNotOpened};  // on Directory, opened by whoever looks first
    bool MayHold = false;                      // a spare descriptor was taken for the handle
    const char* Names[SizesPerRequest] = {};
    std::uint16_t Lengths[SizesPerRequest] = {};
    std::int32_t Sizes[SizesPerRequest] = {};
    std::atomic<std::uint32_t> NextItem{0};             // the next size to claim
    std::atomic<std::uint8_t> Read[SizesPerRequest] = {};  // set once its size is in Sizes
};

struct Request {
    RequestKind Kind = RequestKind::Listing;
    ListingRequest Listing;
    SizesRequest Sizes;
};

struct ReadAheadState {
    ReadAheadQueue Queue;
    Request Requests[SlotCount];
    common::WorkerLimits Limits;
    bool LimitsRead = false;
    bool Started = false;    // a phase of the queue is under way
    bool Queueing = false;   // and it has workers to queue requests for
    bool Withdrawn = false;  // the descriptors were needed: nothing is read ahead again
    std::uint64_t Named = 0;
    // The listing whose sub-directories the host is naming now: its batch is being read, so it
    // is never dropped to make room.
    std::uint32_t Expanding = NoSlot;
    // The runs of sizes handed out and not yet all due, oldest first; the newest may be Open.
    std::uint32_t Pending[SlotCount] = {};
    std::uint32_t PendingFront = 0;
    std::uint32_t PendingCount = 0;
    std::uint32_t DueAt = 0;  // the run, counted from the oldest, that the last size due was in
    std::uint32_t Open = NoSlot;
    SizeTicket NextTicket = 1;
    std::uint64_t SizeRuns = 0;
    HostIdentity HeldBack;
    bool HoldingBack = false;
};

// The one reading ahead of the process.
ReadAheadState& ProcessReadAhead() noexcept;

// Begins a phase of the queue unless reading ahead is off: true when requests may be queued.
bool Ready(ReadAheadState& A) noexcept;
// Stops the phase under way: its workers leave (or are left behind) and every slot is freed.
void EndPhase(ReadAheadState& A) noexcept;

// What a worker does with a listing request (listing_ahead.cpp; its description files too when
// WithFiles) and with a run of sizes (size_ahead.cpp).
void ReadListing(ListingRequest& Taken, bool WithFiles) noexcept;
void ReadSizes(const ReadAheadState& A, SizesRequest& Run) noexcept;
// A worker's size handles, given back as it leaves.
void ReleaseWorkerSizeHandles() noexcept;

// Closes what a listing request read and gives back its descriptor; the slot stays as it is.
void CloseListing(ListingRequest& Each) noexcept;
// Closes the run's handle and gives back its descriptor, once nobody looks through it.
void CloseRunHandle(SizesRequest& Run) noexcept;

} // namespace platform::linux_host
