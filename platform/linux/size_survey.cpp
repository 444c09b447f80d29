// Sizes of listed files. The topics writer asks for the size of each file whose tag depends on
// it a bounded few entries before that file's line, and a helper thread reads those sizes while
// the writer composes the lines before; when the line is due, the writer takes the size the helper
// read, or reads it itself when the helper has not begun it. The look-ups and the composing then
// run side by side, and no size is read long before its line is made.
//
// One producer (the writer) and two consumers (the helper, and the writer taking its own job back)
// share a ring of jobs. The helper touches nothing but the ring, its own directory handles and
// the sizes it writes; it never allocates. Where there is no helper (it could not be started, or
// the process has few descriptors to spare) every size is read when due, by the caller. A helper
// that does not come back when stopped (a look-up on a file system that stalls) is left behind:
// once back, it finds the survey abandoned under the lock it writes sizes under, writes nothing
// and ends; no helper starts again in that process.
#include "platform/linux/size_survey.h"

#include "platform/platform.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/helper_threads.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/raw_tables.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sched.h>

namespace platform::linux_host {

namespace {

// More than the writer ever has outstanding (a power of two).
constexpr std::uint32_t RingLength = 8192;
// A sleeping helper is woken once this many jobs wait: waking it for every job would cost more
// system calls than the look-ups themselves.
constexpr std::uint32_t WakeAtJobs = 64;
// Directory handles the writer opens as it hands out jobs, more than the directories a look-ahead
// usually spans.
constexpr std::uint32_t SharedHandleCount = 32;
constexpr std::int32_t NoSharedHandle = -1;
// Descriptors the helper may hold: the shared handles, its own, and a few while it opens one.
constexpr int HelperDescriptors = static_cast<int>(SharedHandleCount) + 4 + 4;

// What a size holds while its job waits in the ring or is being read.
constexpr std::int32_t SizeQueued = SizeNotRead + 1;

struct Job {
    std::int32_t* Size = nullptr;  // null: stop
    std::uint32_t Directory = 0;
    const char* Name = nullptr;
    std::uint32_t NameLength = 0;
    std::int32_t Handle = NoSharedHandle;  // the shared handle on Directory, if it got one
};

// A directory handle shared by whoever reads the jobs on it, so that each directory is opened
// once however the jobs are shared out. Only the writer opens, reuses and closes one, and only
// while no job on it is outstanding.
struct SharedHandle {
    std::uint32_t DirectoryId = 0;
    int Descriptor = -1;
    std::atomic<std::uint32_t> Outstanding{0};  // jobs handed out on it and not yet read
    std::uint64_t LastUse = 0;
};

// The writer adds jobs at Head; a consumer claims the job at Tail by moving Tail on.
struct Survey {
    Job* Ring = nullptr;
    std::atomic<std::uint32_t> Head{0};
    std::atomic<std::uint32_t> Tail{0};
    std::atomic<bool> Abandoned{false};  // the jobs left are passed over
    std::mutex Publishing;               // held while a size is written, and to abandon
    bool LeftBehind = false;             // a helper was left behind: none starts again
    bool Withdrawn = false;              // the descriptors were needed: none starts again
    HostIdentity HeldBack;               // a file whose size is read only when due
    bool HoldingBack = false;
    HelperSleep Sleep;
    pthread_t Helper{};
    bool Running = false;
    SharedHandle Shared[SharedHandleCount];
    std::uint64_t SharedUses = 0;
    std::int32_t LastShared = NoSharedHandle;
};

Survey& TheSurvey() noexcept
{
    return Forever<Survey>();
}

SizeHandles& CallerHandles() noexcept
{
    return Forever<SizeHandles>();
}

// A handle on a listed directory for looking up its files; -1 when there is none, NoDescriptor
// then telling whether the process was out of descriptors.
int OpenDirectoryHandle(std::uint32_t DirectoryId, bool& NoDescriptor) noexcept
{
    NoDescriptor = false;
    HostPath Path;
    if (!Path.Assign(DirectoryPath(DirectoryId)) || Path.Size() == 0) return -1;
    int Descriptor = OpenInsideTree(Path.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Descriptor < 0) NoDescriptor = errno == EMFILE || errno == ENFILE;
    return Descriptor;
}

// A directory handle for size look-ups. Look-ups come in path order, which keeps to one
// directory for long stretches, so a few handles spare a path walk per file. -1 when there is
// none; NoDescriptor then tells whether the process was out of descriptors. Once descriptors ran
// short, none is kept: a look-up by the full path needs none.
int DirectoryHandle(SizeHandles& Handles, std::uint32_t DirectoryId, bool& NoDescriptor) noexcept
{
    NoDescriptor = TheSurvey().Withdrawn;
    if (NoDescriptor) return -1;
    SizeHandles::Held* Oldest = &Handles.Slots[0];
    for (SizeHandles::Held& Slot : Handles.Slots) {
        if (Slot.DirectoryId == DirectoryId && Slot.Descriptor >= 0) {
            Slot.LastUse = ++Handles.Uses;
            return Slot.Descriptor;
        }
        if (Slot.LastUse < Oldest->LastUse) Oldest = &Slot;
    }
    int Descriptor = OpenDirectoryHandle(DirectoryId, NoDescriptor);
    if (Descriptor < 0) return -1;
    if (Oldest->Descriptor >= 0) Sys.Close(Oldest->Descriptor);
    *Oldest = SizeHandles::Held{DirectoryId, Descriptor, ++Handles.Uses};
    return Descriptor;
}

std::int32_t SizeOfStatus(bool Found, const struct stat& Info) noexcept
{
    return Found && S_ISREG(Info.st_mode) ? ProgramSize(Info.st_size) : -1;
}

bool IsHeldBack(const Survey& S, bool Found, const struct stat& Info) noexcept
{
    return Found && S.HoldingBack &&
           S.HeldBack == HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

// The status of the job's file, through the job's shared handle when it has one (which it then
// gives up) or else through the reader's own.
bool StatJob(Survey& S, SizeHandles& Handles, const Job& Taken, struct stat& Info) noexcept
{
    if (Taken.Handle == NoSharedHandle) {
        return StatLinkedFile(Handles, Taken.Directory, std::string_view(Taken.Name, Taken.NameLength), Info);
    }
    SharedHandle& Held = S.Shared[Taken.Handle];
    bool Found = StatLinkedFileAt(Held.Descriptor, Handles, Taken.Directory, std::string_view(Taken.Name, Taken.NameLength), Info);
    Held.Outstanding.fetch_sub(1, std::memory_order_release);
    return Found;
}

// The size of the job's file, or SizeNotRead for the file held back, and for one that could not
// be looked at for want of descriptors or memory (which says nothing of the file): those are read
// when due.
std::int32_t SizeFor(Survey& S, SizeHandles& Handles, const Job& Taken) noexcept
{
    struct stat Info;
    errno = 0;
    bool Found = StatJob(S, Handles, Taken, Info);
    if (!Found && IsShortage(errno)) return SizeNotRead;
    return IsHeldBack(S, Found, Info) ? SizeNotRead : SizeOfStatus(Found, Info);
}

// The shared handle for the writer's next job on Directory: the one it already has, or a new one
// in place of the longest unused whose jobs are all read. NoSharedHandle when every one has jobs
// outstanding or the directory cannot be opened; the job's reader then uses its own handles.
std::int32_t SharedHandleFor(Survey& S, std::uint32_t Directory) noexcept
{
    if (S.LastShared != NoSharedHandle && S.Shared[S.LastShared].DirectoryId == Directory &&
        S.Shared[S.LastShared].Descriptor >= 0) {
        return S.LastShared;
    }
    std::int32_t Free = NoSharedHandle;
    for (std::uint32_t I = 0; I < SharedHandleCount; ++I) {
        SharedHandle& Held = S.Shared[I];
        if (Held.Descriptor >= 0 && Held.DirectoryId == Directory) {
            S.LastShared = static_cast<std::int32_t>(I);
            return S.LastShared;
        }
        if (Held.Outstanding.load(std::memory_order_acquire) == 0 &&
            (Free == NoSharedHandle || Held.LastUse < S.Shared[Free].LastUse)) {
            Free = static_cast<std::int32_t>(I);
        }
    }
    if (Free == NoSharedHandle) return NoSharedHandle;
    bool NoDescriptor = false;
    int Descriptor = OpenDirectoryHandle(Directory, NoDescriptor);
    if (Descriptor < 0) return NoSharedHandle;
    SharedHandle& Held = S.Shared[Free];
    if (Held.Descriptor >= 0) Sys.Close(Held.Descriptor);
    Held.DirectoryId = Directory;
    Held.Descriptor = Descriptor;
    S.LastShared = Free;
    return Free;
}

void ReleaseSharedHandles(Survey& S) noexcept
{
    for (SharedHandle& Held : S.Shared) {
        if (Held.Descriptor >= 0) Sys.Close(Held.Descriptor);
        Held.Descriptor = -1;
        Held.DirectoryId = 0;
        Held.Outstanding.store(0);
        Held.LastUse = 0;
    }
    S.SharedUses = 0;
    S.LastShared = NoSharedHandle;
}


void Publish(std::int32_t* Size, std::int32_t Value) noexcept
{
    std::atomic_ref<std::int32_t>(*Size).store(Value, std::memory_order_release);
}

// Claims the job at Tail; false when the ring is empty or another consumer was quicker.
bool Claim(Survey& S, std::uint32_t Tail, Job& Taken) noexcept
{
    if (S.Head.load() == Tail) return false;
    // Read before the claim: once Tail moves on, the writer may reuse the slot.
    Taken = S.Ring[Tail % RingLength];
    return S.Tail.compare_exchange_strong(Tail, Tail + 1);
}

void* RunHelper(void*)
{
    Survey& S = TheSurvey();
    SizeHandles Handles;
    for (;;) {
        std::uint32_t Tail = S.Tail.load();
        if (S.Head.load() == Tail) {
            S.Sleep.SleepWhile([&S] { return S.Head.load() == S.Tail.load(); });
            continue;
        }
        Job Next;
        if (!Claim(S, Tail, Next)) continue;
        if (Next.Size == nullptr || S.Abandoned.load(std::memory_order_acquire)) break;
        std::int32_t Value = SizeFor(S, Handles, Next);
        // The caller may have abandoned the sizes while the look-up took its time, and freed them.
        std::lock_guard<std::mutex> Hold(S.Publishing);
        if (S.Abandoned.load(std::memory_order_relaxed)) break;
        Publish(Next.Size, Value);
    }
    ReleaseSizeHandles(Handles);
    return nullptr;
}

void Push(Survey& S, const Job& Given, bool Last) noexcept
{
    std::uint32_t Head = S.Head.load(std::memory_order_relaxed);
    // The writer has at most a bounded few jobs outstanding; should it ever have a ring's worth,
    // it waits for the oldest to be claimed.
    while (Head - S.Tail.load() >= RingLength) {
        S.Sleep.Wake();
        sched_yield();
    }
    S.Ring[Head % RingLength] = Given;
    S.Head.store(Head + 1);
    if (Last || Head + 1 - S.Tail.load() >= WakeAtJobs) S.Sleep.Wake();
}


// Abandons the jobs not yet read: the helper writes no size from now on.
void Abandon(Survey& S) noexcept
{
    std::lock_guard<std::mutex> Hold(S.Publishing);
    S.Abandoned.store(true, std::memory_order_release);
}

void StopHelper(Survey& S) noexcept
{
    Push(S, Job{}, true);
    S.Running = false;
    if (JoinWithin(S.Helper)) {
        GiveBackSpareDescriptors(HelperDescriptors);
        return;
    }
    Abandon(S);
    S.LeftBehind = true;
}

// The status of the file for the caller's own look-up, which never takes a want of descriptors or
// memory for a file that cannot be looked at.
bool StatWhenDue(std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept
{
    return WithResources([&] { return StatLinkedFile(CallerHandles(), Directory, HostName, Info); });
}

} // namespace

bool StatLinkedFile(SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept
{
    return StatLinkedFileAt(-1, Handles, Directory, HostName, Info);
}

bool StatLinkedFileAt(int Held, SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName,
                      struct stat& Info) noexcept
{
    char Name[MaxHostName + 1];
    if (HostName.empty() || HostName.size() > MaxHostName || HostName.find('/') != std::string_view::npos) {
        errno = ENOENT;
        return false;
    }
    std::memcpy(Name, HostName.data(), HostName.size());
    Name[HostName.size()] = '\0';
    // A process out of descriptors gets no handle; the file is then looked up by its full path,
    // so that a tag never depends on how many descriptors were left.
    HostPath Full;
    const char* StatPath = Name;
    bool NoDescriptor = false;
    int At = Held >= 0 ? Held : DirectoryHandle(Handles, Directory, NoDescriptor);
    if (At < 0) {
        if (!NoDescriptor) return false;
        if (!Full.Assign(DirectoryPath(Directory)) || Full.Size() == 0 || LeadsOutsideTree(Full.CStr()) || !Full.Append(HostName)) {
            errno = ENOENT;
            return false;
        }
        At = AT_FDCWD;
        StatPath = Full.CStr();
    }
    if (Sys.FstatAt(At, StatPath, &Info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(Info.st_mode)) return true;
    if (!Full.Assign(DirectoryPath(Directory)) || !Full.Append(HostName)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return StatLinkTarget(Full.CStr(), Info);
}

void ReleaseSizeHandles(SizeHandles& Handles) noexcept
{
    for (SizeHandles::Held& Slot : Handles.Slots) {
        if (Slot.Descriptor >= 0) Sys.Close(Slot.Descriptor);
        Slot = SizeHandles::Held{};
    }
}

void AbandonSizeSurvey() noexcept
{
    Survey& S = TheSurvey();
    if (!S.Running) return;
    Abandon(S);
    StopHelper(S);
}

bool WithdrawSizeSurvey() noexcept
{
    Survey& S = TheSurvey();
    // Every job handed out is read before the helper stops; the sizes asked for later are read
    // when due.
    if (S.Running) StopHelper(S);
    ReleaseSharedHandles(S);
    ReleaseSizeHandles(CallerHandles());
    S.Withdrawn = true;
    return !S.LeftBehind;
}

} // namespace platform::linux_host

namespace platform {

std::int32_t LinkedFileSize(std::uint32_t Directory, std::string_view HostName) noexcept
{
    struct stat Info;
    bool Found = linux_host::StatWhenDue(Directory, HostName, Info);
    return linux_host::SizeOfStatus(Found, Info);
}

void BeginSizeLookAhead(const File* HeldBack)
{
    linux_host::Survey& S = linux_host::TheSurvey();
    S.HoldingBack = false;
    struct stat Info;
    if (HeldBack != nullptr && HeldBack->Handle != NoFileHandle && linux_host::Sys.Fstat(static_cast<int>(HeldBack->Handle), &Info) == 0) {
        S.HeldBack = HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
        S.HoldingBack = true;
    }
    if (S.Running || S.LeftBehind || S.Withdrawn || !linux_host::ManyDescriptors()) return;
    if (S.Ring == nullptr) S.Ring = static_cast<linux_host::Job*>(std::malloc(sizeof(linux_host::Job) * linux_host::RingLength));
    if (S.Ring == nullptr || !linux_host::TakeSpareDescriptors(linux_host::HelperDescriptors)) return;
    S.Head.store(0);
    S.Tail.store(0);
    S.Abandoned.store(false);
    S.Running = linux_host::StartHelperThread(S.Helper, linux_host::RunHelper);
    if (!S.Running) linux_host::GiveBackSpareDescriptors(linux_host::HelperDescriptors);
}

void SizeAhead(std::uint32_t Directory, std::string_view HostName, std::int32_t* Size) noexcept
{
    linux_host::Survey& S = linux_host::TheSurvey();
    if (!S.Running || HostName.empty() || HostName.size() > linux_host::MaxHostName) return;
    std::int32_t Handle = linux_host::SharedHandleFor(S, Directory);
    if (Handle != linux_host::NoSharedHandle) {
        linux_host::SharedHandle& Held = S.Shared[Handle];
        Held.LastUse = ++S.SharedUses;
        Held.Outstanding.fetch_add(1, std::memory_order_relaxed);
    }
    *Size = linux_host::SizeQueued;
    linux_host::Push(S, linux_host::Job{Size, Directory, HostName.data(), static_cast<std::uint32_t>(HostName.size()), Handle}, false);
}

std::int32_t SizeWhenDue(std::uint32_t Directory, std::string_view HostName, std::int32_t* Size) noexcept
{
    linux_host::Survey& S = linux_host::TheSurvey();
    std::atomic_ref<std::int32_t> Shared(*Size);
    for (unsigned Waits = 0;;) {
        std::int32_t Value = Shared.load(std::memory_order_acquire);
        if (Value == SizeNotRead) break;
        if (Value != linux_host::SizeQueued) return Value;
        // Every earlier job is done, so this size's own is at Tail, or the helper is reading it.
        // Rather than wait, the caller takes the next job itself: its own, or one the helper would
        // take next.
        linux_host::Job Taken;
        if (linux_host::Claim(S, S.Tail.load(), Taken)) {
            // The stop of a helper left behind: nothing to read.
            if (Taken.Size == nullptr) continue;
            if (Taken.Size == Size) {
                struct stat Info;
                errno = 0;
                bool Found = linux_host::StatJob(S, linux_host::CallerHandles(), Taken, Info);
                if (!Found && linux_host::IsShortage(errno)) break;
                return linux_host::IsHeldBack(S, Found, Info) ? SizeOfHeldBack : linux_host::SizeOfStatus(Found, Info);
            }
            linux_host::Publish(Taken.Size, linux_host::SizeFor(S, linux_host::CallerHandles(), Taken));
            continue;
        }
        // The helper is reading it now: a matter of microseconds, unless the helper has lost its
        // processor.
        if (++Waits % 1024 == 0) {
            sched_yield();
        } else {
            linux_host::PauseBriefly();
        }
    }
    struct stat Info;
    bool Found = linux_host::StatWhenDue(Directory, HostName, Info);
    return linux_host::IsHeldBack(S, Found, Info) ? SizeOfHeldBack : linux_host::SizeOfStatus(Found, Info);
}

void EndSizeLookAhead()
{
    linux_host::Survey& S = linux_host::TheSurvey();
    if (S.Running) linux_host::StopHelper(S);
    S.HoldingBack = false;
    // The handles are not needed once the lines are made.
    linux_host::ReleaseSharedHandles(S);
    linux_host::ReleaseSizeHandles(linux_host::CallerHandles());
}

} // namespace platform
