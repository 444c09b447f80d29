// Listings read ahead on the read-ahead queue. The scan names the sub-directories it will list
// soon; a worker lists each (FindFirstFileExW, basic information, large fetches, as the scan's own
// listing does) into a batch of its first entries, and keeps the search open when there are more.
// The listing of that very host directory then takes the batch and goes on with the search, so it
// gives the same entries in the same order as a listing begun then would, each made an entry on
// the caller's thread as ever.
//
// Threads and fields, by the state of the request's slot (see read_ahead_queue.h):
//   Directory   written by the caller while Filling, read by anyone until the slot is Free again
//   Read, Batch the worker's while Running (and Forsaken, when it clears them itself); the caller's
//               in every other state
//   Phase, Serial (below) the caller's only
// A request is left with nothing held: a Taken one hands its batch to the listing or clears it; a
// Done one not asked for is cleared by EndListingAhead or when its slot goes to a more wanted one.
#include "platform/windows/listing_ahead.h"

#include "platform/common/raw_tables.h"
#include "platform/platform.h"
#include "platform/windows/host_directories.h"
#include "platform/windows/read_ahead.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace platform::windows_host {

using common::ReserveRoom;

namespace {

using common::AheadState;
using common::ReadAheadQueue;

struct ListingRequest {
    wchar_t* Directory = nullptr;
    std::size_t Length = 0;
    bool Read = false;
    ListingBatch Batch;
};

std::array<ListingRequest, ReadAheadQueue::MaxSlots> Requests;
// Whether the scan's phase of listings read ahead has begun, and how many were named in it.
bool Phase = false;
std::uint32_t Serial = 0;

void ClearRequest(ListingRequest& Request) noexcept
{
    Request.Batch.Clear();
    std::free(Request.Directory);
    Request.Directory = nullptr;
    Request.Length = 0;
    Request.Read = false;
}

bool Holds(AheadState State) noexcept
{
    return State == AheadState::Queued || State == AheadState::Running || State == AheadState::Done;
}

// The slot of the request pending for Directory; NoSlot when there is none.
std::uint32_t PendingFor(std::wstring_view Directory) noexcept
{
    ReadAheadQueue& Queue = AheadQueue();
    for (std::uint32_t Slot = 0; Slot < Queue.Slots(); ++Slot) {
        if (!Holds(Queue.StateOf(Slot))) continue;
        const ListingRequest& Request = Requests[Slot];
        if (std::wstring_view(Request.Directory, Request.Length) == Directory) return Slot;
    }
    return ReadAheadQueue::NoSlot;
}

// Listings held read ahead or waiting, at most: a few for each worker, so that a local disk,
// where one worker keeps up with the scan, holds little.
std::uint32_t HeldAtMost() noexcept
{
    std::uint32_t Workers = AheadQueue().Workers();
    return 2 + 2 * (Workers == 0 ? 1 : Workers);
}

std::uint32_t Held() noexcept
{
    ReadAheadQueue& Queue = AheadQueue();
    std::uint32_t Count = 0;
    for (std::uint32_t Slot = 0; Slot < Queue.Slots(); ++Slot) Count += Queue.StateOf(Slot) != AheadState::Free;
    return Count;
}

// A Filling slot for a request of Priority: a free one while fewer than HeldAtMost are held, else
// the one of a request less wanted, dropped; NoSlot when there is none.
std::uint32_t RoomFor(std::uint64_t Priority) noexcept
{
    ReadAheadQueue& Queue = AheadQueue();
    if (Held() < HeldAtMost()) {
        std::uint32_t Slot = Queue.Reserve();
        if (Slot != ReadAheadQueue::NoSlot) return Slot;
    }
    std::uint64_t Least = 0;
    std::uint32_t Slot = Queue.LeastWanted(Least);
    if (Slot == ReadAheadQueue::NoSlot || Least >= Priority || !Queue.Cancel(Slot)) return ReadAheadQueue::NoSlot;
    ClearRequest(Requests[Slot]);
    return Queue.Reserve();
}

// In the order the scan's walk reaches them; where that is not known, deeper first and, of one
// depth, the one named first.
std::uint64_t PriorityOf(std::uint32_t Depth, WalkPlace Place) noexcept
{
    if (Place.Span != 0) return UINT64_MAX - Place.First;
    return (static_cast<std::uint64_t>(Depth) << 32) | (UINT32_MAX - Serial++);
}

std::uint32_t SlotsForListings() noexcept
{
    std::uint32_t Slots = 2 + 2 * MostWorkers();
    return Slots < ReadAheadQueue::MaxSlots ? Slots : ReadAheadQueue::MaxSlots;
}

} // namespace

bool ListingBatch::Add(const WIN32_FIND_DATAW& Data) noexcept
{
    std::size_t Length = std::wcslen(Data.cFileName);
    if (!ReserveRoom(Entries, Room, Count + 1) || !ReserveRoom(Names, NamesRoom, NamesUsed + Length)) return false;
    Entries[Count] = AheadEntry{Data.dwFileAttributes, Data.nFileSizeHigh, Data.nFileSizeLow, Data.dwReserved0,
                                static_cast<std::uint32_t>(NamesUsed), static_cast<std::uint32_t>(Length)};
    std::wmemcpy(Names + NamesUsed, Data.cFileName, Length);
    NamesUsed += Length;
    ++Count;
    return true;
}

void ListingBatch::Fill(std::size_t Index, WIN32_FIND_DATAW& Data) const noexcept
{
    const AheadEntry& Entry = Entries[Index];
    Data = WIN32_FIND_DATAW{};
    Data.dwFileAttributes = Entry.Attributes;
    Data.nFileSizeHigh = Entry.SizeHigh;
    Data.nFileSizeLow = Entry.SizeLow;
    Data.dwReserved0 = Entry.Tag;
    std::wmemcpy(Data.cFileName, Names + Entry.NameOffset, Entry.NameLength);
    Data.cFileName[Entry.NameLength] = L'\0';
}

void ListingBatch::Clear() noexcept
{
    if (Find != INVALID_HANDLE_VALUE) Sys.FindClose(Find);
    std::free(Entries);
    std::free(Names);
    *this = ListingBatch{};
}

void PerformListing(std::uint32_t Slot) noexcept
{
    ListingRequest& Request = Requests[Slot];
    Request.Read = false;
    WidePath Search;
    if (!Search.Assign({Request.Directory, Request.Length}) || !Search.Append(L"*")) return;
    WIN32_FIND_DATAW Data;
    HANDLE Find = Sys.FindFirstFile(Search.CStr(), &Data);
    if (Find == INVALID_HANDLE_VALUE) return;
    // A listing ends where a search that fails ends it, as the scan's own listing does.
    do {
        if (!Request.Batch.Add(Data)) {
            Sys.FindClose(Find);
            Request.Batch.Clear();
            return;
        }
        if (Request.Batch.Count == ListingBatchEntries) {
            Request.Batch.Find = Find;
            Request.Read = true;
            return;
        }
    } while (Sys.FindNextFile(Find, &Data));
    Sys.FindClose(Find);
    Request.Read = true;
}

void ForsakeListing(std::uint32_t Slot) noexcept
{
    ClearRequest(Requests[Slot]);
}

bool TakeListingAhead(std::wstring_view Directory, ListingBatch& Into) noexcept
{
    if (!Phase) return false;
    std::uint32_t Slot = PendingFor(Directory);
    if (Slot == ReadAheadQueue::NoSlot) return false;
    ReadAheadQueue& Queue = AheadQueue();
    bool Performed = Queue.Take(Slot);
    ListingRequest& Request = Requests[Slot];
    bool Served = Performed && Request.Read;
    if (Served) {
        Into = Request.Batch;
        Request.Batch = ListingBatch{};
    }
    ClearRequest(Request);
    Queue.Release(Slot);
    return Served;
}

} // namespace platform::windows_host

namespace platform {

// Description files named too are read when due (FilesToo is not read ahead on this host).
bool ListAhead(const HostFileLink& Link, std::uint32_t Depth, std::size_t, std::span<const std::string_view>, WalkPlace Place) noexcept
{
    using namespace windows_host;
    if (Link.HostName.empty() || Link.HostName == "." || Link.HostName == "..") return true;
    if (!Phase) {
        Phase = true;
        Serial = 0;
        BeginAhead(SlotsForListings());
    }
    ReadAheadQueue& Queue = AheadQueue();
    if (!Queue.Active()) return true;
    WidePath Directory;
    if (!Directory.Assign(DirectoryPath(Link.Directory)) || Directory.Size() == 0 || !Directory.AppendUtf8(Link.HostName)) return true;
    std::uint64_t Priority = PriorityOf(Depth, Place);
    // Named twice: the first request stands, wanted as soon as the later naming wants it.
    if (std::uint32_t Same = PendingFor(Directory.View()); Same != ReadAheadQueue::NoSlot) {
        Queue.Raise(Same, Priority);
        return true;
    }
    std::uint32_t Slot = RoomFor(Priority);
    if (Slot == ReadAheadQueue::NoSlot) return false;
    ListingRequest& Request = Requests[Slot];
    Request.Directory = static_cast<wchar_t*>(std::malloc(Directory.Size() * sizeof(wchar_t)));
    if (Request.Directory == nullptr) {
        Queue.Release(Slot);
        return true;
    }
    std::wmemcpy(Request.Directory, Directory.CStr(), Directory.Size());
    Request.Length = Directory.Size();
    SetAheadKind(Slot, AheadKind::Listing);
    Queue.Submit(Slot, Priority);
    return true;
}

void EndListingAhead() noexcept
{
    using namespace windows_host;
    if (!Phase) return;
    Phase = false;
    // A request forsaken is cleared by the worker left behind with it.
    (void)AheadQueue().EndAndClear([](std::uint32_t Slot, bool) { ClearRequest(Requests[Slot]); });
}

} // namespace platform
