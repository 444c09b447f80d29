// Sizes read ahead on the read-ahead queue while the topics file is written. The sizes asked for
// are gathered in batches of consecutive tickets; a full batch is queued, and a worker looks at
// each file in turn, publishing each size as it has it. The sizes are taken in the order asked:
// one already published is used, a batch being read is waited for, and one not begun (or one
// still gathering) is taken back and its sizes read when due by the caller. The file held back
// (the topics file) is never sized here: its entry gives SizeOfHeldBack.
//
// Threads and fields, by the state of the batch's slot (see read_ahead_queue.h):
//   Count, Starts, Paths, HeldBack  written by the caller while Filling; read by the worker
//                                   while Running; the caller's again once Taken or Free
//   Sizes                           NotYet until the worker stores an item's result (release);
//                                   read by the caller (acquire) in any state
//   Phase, Gathering, Due, Serial   the caller's only
// A batch is left with nothing held: each is given back when its last ticket is due, when a
// later ticket comes due first, or by EndSizeLookAhead; the worker left behind with one frees
// its paths.
#include "platform/common/raw_tables.h"
#include "platform/platform.h"
#include "platform/windows/host_directories.h"
#include "platform/windows/read_ahead.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cwchar>

namespace platform::windows_host {

using common::ReserveRoom;

namespace {

using common::AheadState;
using common::ReadAheadQueue;

constexpr std::uint32_t BatchSizes = 16;
// Slots for the batches of the writer's window of sizes, with room to spare.
constexpr std::uint32_t SizeSlots = 40;
// An item's size before the worker has it, and when the caller reads it itself after all.
constexpr std::int32_t NotYet = INT32_MIN + 5;
constexpr std::int32_t ReadWhenDue = INT32_MIN + 6;
// A ticket names its batch's slot and its place in the batch.
constexpr unsigned PlaceBits = 5;

// The file being written while the sizes are due (the topics file), known by identity: it is
// never sized here, since what it holds on disk lags behind what has been written to it.
struct HeldBackFile {
    bool Known = false;
    HostIdentity Identity;
};

struct SizeBatch {
    std::uint32_t Count = 0;
    std::uint32_t Starts[BatchSizes] = {};
    wchar_t* Paths = nullptr;  // each path ended by a NUL
    std::size_t Used = 0;
    std::size_t Room = 0;
    HeldBackFile HeldBack;
    std::array<std::atomic<std::int32_t>, BatchSizes> Sizes{};
};

std::array<SizeBatch, ReadAheadQueue::MaxSlots> Batches;
HeldBackFile HeldBackNow;
bool Phase = false;
std::uint32_t Gathering = ReadAheadQueue::NoSlot;  // the batch taking tickets, Filling
std::uint32_t Due = ReadAheadQueue::NoSlot;        // the batch whose tickets come due
std::uint64_t Serial = 0;

bool IsHeldBack(const HeldBackFile& HeldBack, const wchar_t* Path) noexcept
{
    if (!HeldBack.Known) return false;
    HANDLE Look = OpenForLook(Path);
    if (Look == INVALID_HANDLE_VALUE) return false;
    HostIdentity Identity;
    bool Same = IdentityOf(Look, Identity) && Identity == HeldBack.Identity;
    Sys.CloseHandle(Look);
    return Same;
}

std::int32_t SizeNow(std::uint32_t Directory, std::string_view HostName) noexcept
{
    WidePath Path;
    if (HostName.empty() || !Path.Assign(DirectoryPath(Directory)) || Path.Size() == 0 || !Path.AppendUtf8(HostName)) {
        return -1;
    }
    if (IsHeldBack(HeldBackNow, Path.CStr())) return SizeOfHeldBack;
    return SizeOfHostFile(Path.CStr());
}

void FreePaths(SizeBatch& Batch) noexcept
{
    std::free(Batch.Paths);
    Batch.Paths = nullptr;
    Batch.Used = 0;
    Batch.Room = 0;
    Batch.Count = 0;
}

// Gives the batch in Slot back to the queue, waiting for a worker that reads it.
void LetGo(std::uint32_t Slot) noexcept
{
    ReadAheadQueue& Queue = AheadQueue();
    AheadState State = Queue.StateOf(Slot);
    if (State == AheadState::Queued || State == AheadState::Running || State == AheadState::Done) (void)Queue.Take(Slot);
    if (Slot == Gathering) Gathering = ReadAheadQueue::NoSlot;
    Batches[Slot].Count = 0;
    Batches[Slot].Used = 0;
    Queue.Release(Slot);
}

// A new batch in a Filling slot; NoSlot when the queue has none free.
std::uint32_t StartBatch() noexcept
{
    std::uint32_t Slot = AheadQueue().Reserve();
    if (Slot == ReadAheadQueue::NoSlot) return Slot;
    SizeBatch& Batch = Batches[Slot];
    Batch.Count = 0;
    Batch.Used = 0;
    Batch.HeldBack = HeldBackNow;
    for (std::atomic<std::int32_t>& Size : Batch.Sizes) Size.store(NotYet, std::memory_order_relaxed);
    return Slot;
}

} // namespace

void PerformSizes(std::uint32_t Slot) noexcept
{
    SizeBatch& Batch = Batches[Slot];
    for (std::uint32_t Item = 0; Item < Batch.Count; ++Item) {
        const wchar_t* Path = Batch.Paths + Batch.Starts[Item];
        std::int32_t Size = SizeOfHeldBack;
        if (!IsHeldBack(Batch.HeldBack, Path)) {
            Size = SizeOfHostFile(Path);
            // A size that cannot be read here is read again by the caller when due.
            if (Size < 0) Size = ReadWhenDue;
        }
        Batch.Sizes[Item].store(Size, std::memory_order_release);
    }
}

void ForsakeSizes(std::uint32_t Slot) noexcept
{
    FreePaths(Batches[Slot]);
}

} // namespace platform::windows_host

namespace platform {

void BeginSizeLookAhead(const File* HeldBack)
{
    using namespace windows_host;
    EndListingAhead();
    HeldBackNow = {};
    if (HeldBack != nullptr && HeldBack->Handle != NoFileHandle) {
        HeldBackNow.Known = IdentityOf(reinterpret_cast<HANDLE>(HeldBack->Handle), HeldBackNow.Identity);
    }
    Phase = true;
    Gathering = Due = ReadAheadQueue::NoSlot;
    Serial = 0;
    BeginAhead(SizeSlots);
}

SizeTicket SizeAhead(std::uint32_t Directory, std::string_view HostName) noexcept
{
    using namespace windows_host;
    if (!Phase || HostName.empty() || !AheadQueue().Active()) return NoSizeTicket;
    WidePath Path;
    if (!Path.Assign(DirectoryPath(Directory)) || Path.Size() == 0 || !Path.AppendUtf8(HostName)) return NoSizeTicket;
    if (Gathering == ReadAheadQueue::NoSlot && (Gathering = StartBatch()) == ReadAheadQueue::NoSlot) return NoSizeTicket;
    SizeBatch& Batch = Batches[Gathering];
    if (!ReserveRoom(Batch.Paths, Batch.Room, Batch.Used + Path.Size() + 1)) return NoSizeTicket;
    std::wmemcpy(Batch.Paths + Batch.Used, Path.CStr(), Path.Size() + 1);
    Batch.Starts[Batch.Count] = static_cast<std::uint32_t>(Batch.Used);
    Batch.Used += Path.Size() + 1;
    SizeTicket Ticket = ((Gathering + 1) << PlaceBits) | Batch.Count;
    if (++Batch.Count == BatchSizes) {
        SetAheadKind(Gathering, AheadKind::Sizes);
        // In the order asked.
        AheadQueue().Submit(Gathering, UINT64_MAX - Serial++);
        Gathering = ReadAheadQueue::NoSlot;
    }
    return Ticket;
}

std::int32_t SizeWhenDue(SizeTicket Ticket, std::uint32_t Directory, std::string_view HostName) noexcept
{
    using namespace windows_host;
    if (Ticket == NoSizeTicket || !Phase) return SizeNow(Directory, HostName);
    std::uint32_t Slot = (Ticket >> PlaceBits) - 1;
    std::uint32_t Item = Ticket & ((1u << PlaceBits) - 1);
    // Tickets come due in the order asked: a batch with tickets left over is done with.
    if (Due != Slot && Due != ReadAheadQueue::NoSlot) LetGo(Due);
    Due = Slot;
    // The batch still gathering is the caller's: its sizes are read now.
    if (Slot == Gathering) Gathering = ReadAheadQueue::NoSlot;
    SizeBatch& Batch = Batches[Slot];
    std::int32_t Size = Batch.Sizes[Item].load(std::memory_order_acquire);
    AheadState State = AheadQueue().StateOf(Slot);
    if (Size == NotYet && (State == AheadState::Queued || State == AheadState::Running || State == AheadState::Done)) {
        (void)AheadQueue().Take(Slot);
        Size = Batch.Sizes[Item].load(std::memory_order_acquire);
    }
    if (Item + 1 == Batch.Count) {
        LetGo(Slot);
        Due = ReadAheadQueue::NoSlot;
    }
    if (Size == NotYet || Size == ReadWhenDue) return SizeNow(Directory, HostName);
    return Size;
}

void EndSizeLookAhead()
{
    using namespace windows_host;
    if (!Phase) return;
    Phase = false;
    // A batch forsaken is freed by the worker left behind with it.
    (void)AheadQueue().EndAndClear([](std::uint32_t Slot, bool) { FreePaths(Batches[Slot]); });
    Gathering = Due = ReadAheadQueue::NoSlot;
    HeldBackNow = {};
}

} // namespace platform
