// Listings read ahead. The scan names the directory it will list next while it is still busy
// with the one before (its files, its descriptions); a helper thread opens that directory and
// reads its first batch of entries meanwhile, and the scan's own listing of it starts from what
// was read. Nothing about a listing changes but the moment its first batch is read, which is
// never before the hint: every entry is still taken, checked and shown by the listing itself.
//
// A few slots pass between the two threads. The scan fills a slot with a path and queues it;
// the helper claims the oldest queued slot, reads, and marks it ready; the scan takes a ready
// slot whose path it lists, or cancels a queued one and reads the directory itself. Only the
// scan's thread allocates, frees, discards or cancels; the helper touches nothing but the slot it
// claimed. A read-ahead that failed in any way is dropped and the directory read as without it.
// A helper that does not come back when stopped (a read on a file system that stalls) is left
// behind with the slot it reads, which the scan then never touches again; once back, it finds the
// slot forsaken, closes what it opened and ends. No helper starts again in that process.
// A hint may also name files the scan reads right after the listing (its description files):
// those of the first batch are read whole along with it (see files_ahead.h).
#include "platform/linux/listing_ahead.h"

#include "platform/platform.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/files_ahead.h"
#include "platform/linux/helper_threads.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/raw_tables.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>

namespace platform::linux_host {

namespace {

// More than the directories a scan names ahead and has not yet listed in most trees (two per
// level of the path it is in); when they run out, the oldest is dropped.
constexpr std::size_t SlotCount = 12;
constexpr unsigned SpinsBeforeSleep = 2048;
// A read-ahead under way is waited for up to this many pauses (some 80 microseconds on the
// machine measured): a directory and its description files take the helper about 40, and
// reading them afresh would take the scan as long.
constexpr unsigned WaitsForReading = 4096;
// On a machine whose other core is busy the helper is seldom in time, and waking it only costs:
// after this many listings in a row that found their read-ahead not begun or not finished,
// the hints of the next RestHints directories are passed over before the helper is tried again.
constexpr unsigned MissesBeforeRest = 32;
constexpr unsigned RestHints = 256;
// Descriptors the helper may hold: one per slot, and a few while it opens a directory inside the
// tree or reads a file ahead.
constexpr int HelperDescriptors = static_cast<int>(SlotCount) + 4;

enum class SlotState : std::uint8_t { Empty, Queued, Reading, Ready, Forsaken };

struct Slot {
    std::atomic<SlotState> State{SlotState::Empty};
    std::atomic<std::uint64_t> Order{0};  // when it was queued: the helper takes the oldest first
    HostPath Path;
    char* Batch = nullptr;  // kept from listing to listing until a listing takes it
    int Descriptor = -1;
    ssize_t Got = 0;
    std::span<const std::string_view> FilesToo;  // names of the files to read with it
    FilesAhead Files;                            // their bytes, in room allocated by the scan
    bool GivenUp = false;  // listed without it: dropped once read, never taken
};

struct Ahead {
    Slot Slots[SlotCount];
    std::uint64_t Queued = 0;
    HelperSleep Sleep;
    std::atomic<bool> Stopping{false};
    std::atomic<std::uint32_t> Waiting{0};  // slots queued and not yet claimed
    pthread_t Helper{};
    bool Running = false;
    bool Unavailable = false;  // the helper could not be started: every hint is passed over
    bool LeftBehind = false;   // a helper was left behind: none starts again
    bool Withdrawn = false;    // the descriptors were needed: none starts again
    unsigned Misses = 0;       // listings in a row whose read-ahead was not ready
    unsigned Resting = 0;      // hints still to be passed over
};

Ahead& TheAhead() noexcept
{
    return Forever<Ahead>();
}


// The oldest queued slot, claimed for reading; null when none is queued.
Slot* ClaimOldest(Ahead& A) noexcept
{
    for (;;) {
        Slot* Oldest = nullptr;
        std::uint64_t OldestOrder = 0;
        for (Slot& Each : A.Slots) {
            if (Each.State.load(std::memory_order_acquire) != SlotState::Queued) continue;
            std::uint64_t Order = Each.Order.load(std::memory_order_relaxed);
            if (Oldest == nullptr || Order < OldestOrder) {
                Oldest = &Each;
                OldestOrder = Order;
            }
        }
        if (Oldest == nullptr) return nullptr;
        SlotState Expected = SlotState::Queued;
        if (Oldest->State.compare_exchange_strong(Expected, SlotState::Reading, std::memory_order_acquire)) {
            A.Waiting.fetch_sub(1);
            return Oldest;
        }
        // The scan cancelled it meanwhile: look again.
    }
}

// Listed once, entered later by its path, as the scan's own listing does: opened inside the tree.
// False when the helper was left behind meanwhile: the slot is no longer its to mark.
bool ReadAhead(Slot& Taken) noexcept
{
    Taken.Descriptor = OpenInsideTree(Taken.Path.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Taken.Got = Taken.Descriptor < 0 ? -1 : Sys.GetDents(Taken.Descriptor, Taken.Batch, ListingBatchBytes);
    Taken.Files.Count = 0;
    if (Taken.Got > 0) {
        std::size_t Length = static_cast<std::size_t>(Taken.Got);
        ReadFilesAhead(Taken.Descriptor, Taken.Batch, Length, ListingBatchBytes, Taken.FilesToo, Taken.Files);
        Taken.Got = static_cast<ssize_t>(Length);
    }
    SlotState Expected = SlotState::Reading;
    if (Taken.State.compare_exchange_strong(Expected, SlotState::Ready, std::memory_order_release)) return true;
    if (Taken.Descriptor >= 0) Sys.Close(Taken.Descriptor);
    Taken.Descriptor = -1;
    return false;
}

// Hints come every few tens of microseconds while a scan runs: the helper looks out for the next
// one for about as long before it sleeps, since each sleep costs both threads a system call.
bool HintSoon(Ahead& A) noexcept
{
    for (unsigned Spins = 0; Spins < SpinsBeforeSleep; ++Spins) {
        if (A.Waiting.load(std::memory_order_relaxed) != 0 || A.Stopping.load(std::memory_order_relaxed)) return true;
        PauseBriefly();
    }
    return false;
}

void* RunHelper(void*)
{
    Ahead& A = TheAhead();
    for (;;) {
        if (A.Stopping.load()) break;
        if (Slot* Taken = ClaimOldest(A)) {
            if (!ReadAhead(*Taken)) break;
            continue;
        }
        if (HintSoon(A) && !A.Stopping.load()) continue;
        A.Sleep.SleepWhile([&A] { return A.Waiting.load() == 0 && !A.Stopping.load(); });
        if (A.Stopping.load()) break;
    }
    return nullptr;
}


// Closes what a ready slot read and empties it; its batch stays for the next read-ahead.
void Discard(Slot& Each) noexcept
{
    if (Each.Descriptor >= 0) Sys.Close(Each.Descriptor);
    Each.Descriptor = -1;
    Each.State.store(SlotState::Empty, std::memory_order_relaxed);
}

bool Cancel(Ahead& A, Slot& Each) noexcept
{
    SlotState Expected = SlotState::Queued;
    if (!Each.State.compare_exchange_strong(Expected, SlotState::Empty)) return false;
    A.Waiting.fetch_sub(1);
    return true;
}

// Stops the helper, or leaves it behind with the slot it is reading when it does not come back.
void StopHelper(Ahead& A) noexcept
{
    A.Stopping.store(true);
    A.Sleep.Wake();
    A.Running = false;
    if (JoinWithin(A.Helper)) {
        A.Stopping.store(false);
        GiveBackSpareDescriptors(HelperDescriptors);
        return;
    }
    A.LeftBehind = true;
    // Every slot comes back from it: one still queued is cancelled, one being read forsaken.
    for (Slot& Each : A.Slots) {
        for (;;) {
            SlotState State = Each.State.load(std::memory_order_acquire);
            if (State == SlotState::Queued && !Cancel(A, Each)) continue;
            if (State == SlotState::Reading && !Each.State.compare_exchange_strong(State, SlotState::Forsaken)) continue;
            break;
        }
    }
}

// A slot for a new read-ahead: an empty one, else the oldest ready or queued one, dropped. Null
// when every slot is being read.
Slot* FreeSlot(Ahead& A) noexcept
{
    Slot* Oldest = nullptr;
    for (Slot& Each : A.Slots) {
        SlotState State = Each.State.load(std::memory_order_acquire);
        if (State == SlotState::Empty) return &Each;
        if (State == SlotState::Reading || State == SlotState::Forsaken) continue;
        if (Each.GivenUp) {
            Discard(Each);
            return &Each;
        }
        if (Oldest == nullptr || Each.Order.load(std::memory_order_relaxed) < Oldest->Order.load(std::memory_order_relaxed)) {
            Oldest = &Each;
        }
    }
    if (Oldest == nullptr) return nullptr;
    if (Oldest->State.load(std::memory_order_acquire) == SlotState::Ready) {
        Discard(*Oldest);
        return Oldest;
    }
    return Cancel(A, *Oldest) ? Oldest : nullptr;
}

// Notes a listing that read its directory itself although it had been named ahead; false.
bool Missed(Ahead& A) noexcept
{
    if (++A.Misses >= MissesBeforeRest) {
        A.Misses = 0;
        A.Resting = RestHints;
    }
    return false;
}

bool EnsureHelper(Ahead& A) noexcept
{
    if (A.Running) return true;
    if (A.Unavailable || A.LeftBehind || A.Withdrawn) return false;
    // Each slot may hold a descriptor: a process with few to spare reads every listing itself.
    if (ManyDescriptors() && TakeSpareDescriptors(HelperDescriptors)) {
        A.Running = StartHelperThread(A.Helper, RunHelper);
        if (!A.Running) GiveBackSpareDescriptors(HelperDescriptors);
    }
    A.Unavailable = !A.Running;
    return A.Running;
}

} // namespace

bool TakeListingAhead(std::string_view Path, int& Descriptor, char*& Batch, std::size_t& Length) noexcept
{
    Ahead& A = TheAhead();
    if (!A.Running) return false;
    for (Slot& Each : A.Slots) {
        SlotState State = Each.State.load(std::memory_order_acquire);
        if (State == SlotState::Empty || Each.GivenUp || Each.Path.View() != Path) continue;
        // Not begun yet: the caller reads it now, which is sooner than waiting.
        if (State == SlotState::Queued && Cancel(A, Each)) return Missed(A);
        // Being read: a matter of microseconds, unless the helper has lost its processor; then
        // the caller reads it itself, and what the helper reads is dropped later.
        for (unsigned Waits = 0; Each.State.load(std::memory_order_acquire) != SlotState::Ready; ++Waits) {
            if (Waits == WaitsForReading) {
                Each.GivenUp = true;
                return Missed(A);
            }
            PauseBriefly();
        }
        if (Each.Got <= 0) {
            Discard(Each);
            return false;
        }
        A.Misses = 0;
        KeepFilesAhead(Path, Each.Files);
        Descriptor = Each.Descriptor;
        Batch = Each.Batch;
        Length = static_cast<std::size_t>(Each.Got);
        Each.Descriptor = -1;
        Each.Batch = nullptr;
        Each.State.store(SlotState::Empty, std::memory_order_relaxed);
        return true;
    }
    return false;
}

void WaitForListingsAhead() noexcept
{
    Ahead& A = TheAhead();
    if (!A.Running) return;
    for (const Slot& Each : A.Slots) {
        while (Each.State.load(std::memory_order_acquire) == SlotState::Queued ||
               Each.State.load(std::memory_order_acquire) == SlotState::Reading) {
            sched_yield();
        }
    }
}

void AbandonListingAhead() noexcept
{
    Ahead& A = TheAhead();
    if (A.Running) StopHelper(A);
}

bool WithdrawListingAhead() noexcept
{
    platform::EndListingAhead();
    Ahead& A = TheAhead();
    A.Withdrawn = true;
    return !A.LeftBehind;
}

} // namespace platform::linux_host

namespace platform {

bool ListAhead(const HostFileLink& Directory, std::uint32_t, std::span<const std::string_view> FilesToo) noexcept
{
    linux_host::Ahead& A = linux_host::TheAhead();
    linux_host::HostPath Path;
    std::string_view Parent = linux_host::DirectoryPath(Directory.Directory);
    if (A.Resting > 0) {
        --A.Resting;
        return true;
    }
    if (Parent.empty() || Directory.HostName.empty() || !Path.Assign(Parent) || !Path.Append(Directory.HostName)) return true;
    if (!linux_host::EnsureHelper(A)) return true;
    for (const linux_host::Slot& Each : A.Slots) {
        // Named twice: the first hint stands.
        if (Each.State.load(std::memory_order_acquire) != linux_host::SlotState::Empty && !Each.GivenUp &&
            Each.Path.View() == Path.View()) {
            return true;
        }
    }
    linux_host::Slot* Free = linux_host::FreeSlot(A);
    if (Free == nullptr) return true;
    if (Free->Batch == nullptr) Free->Batch = static_cast<char*>(std::malloc(linux_host::ListingBatchBytes));
    if (Free->Batch == nullptr) return true;
    if (!FilesToo.empty() && Free->Files.Bytes == nullptr) Free->Files.Bytes = static_cast<char*>(std::malloc(linux_host::FileAheadBytes));
    Free->FilesToo = FilesToo;
    Free->Path.Assign(Path.View());
    Free->GivenUp = false;
    Free->Order.store(++A.Queued, std::memory_order_relaxed);
    A.Waiting.fetch_add(1);
    Free->State.store(linux_host::SlotState::Queued, std::memory_order_release);
    A.Sleep.Wake();
    return true;
}

void EndListingAhead() noexcept
{
    linux_host::Ahead& A = linux_host::TheAhead();
    if (A.Running) linux_host::StopHelper(A);
    for (linux_host::Slot& Each : A.Slots) {
        // A slot forsaken stays with the helper left behind, its room too.
        if (Each.State.load() == linux_host::SlotState::Forsaken) continue;
        if (Each.State.load() == linux_host::SlotState::Ready) linux_host::Discard(Each);
        Each.State.store(linux_host::SlotState::Empty);
        std::free(Each.Batch);
        Each.Batch = nullptr;
        std::free(Each.Files.Bytes);
        Each.Files.Bytes = nullptr;
    }
    linux_host::DropFilesAhead();
    A.Waiting.store(0);
    A.Unavailable = false;
    A.Misses = 0;
    A.Resting = 0;
}

} // namespace platform
