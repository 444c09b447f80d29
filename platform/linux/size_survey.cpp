// The size survey: the scan asks for the size of each file whose tag depends on it as soon as the
// file is listed, and a helper thread reads those sizes through the listing's own directory
// handle while the scan goes on. The scan and the size look-ups wait on the disk in turn when
// made one after the other; made side by side, most of the look-ups' time is hidden.
//
// One producer (the scan) and one consumer (the helper) share a ring of jobs. The helper touches
// nothing but the ring, the directory handles it was given and the sizes it writes; it never
// allocates. Where there is no helper (it could not be started, or the process has few
// descriptors to spare) every size is read at once, by the caller.
#include "platform/linux/size_survey.h"

#include "platform/platform.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/raw_tables.h"
#include "platform/linux/syscalls.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace platform::linux_host {

namespace {

constexpr std::uint32_t RingLength = 8192;  // a power of two
// Directory handles the helper may hold at once, so that the scan's own opens never run short
// (a survey is made only with 256 descriptors or more to spare).
constexpr std::uint32_t MostHeldDescriptors = 64;
constexpr std::size_t HelperStackBytes = 256 * 1024;
// A sleeping helper is woken once this many jobs wait or it holds this many directories; a scan
// waiting for room is woken once half of it is free. Waking either side for every job, or for
// every directory, would cost more system calls than the look-ups themselves.
constexpr std::uint32_t WakeAtJobs = 256;
constexpr std::uint32_t WakeAtDescriptors = 16;

struct Job {
    std::int32_t* Size = nullptr;  // null: close Descriptor, or stop when it is -1
    int Descriptor = -1;
    const char* Name = nullptr;
    std::uint32_t NameLength = 0;
};

// The scan writes jobs at Head, the helper reads them at Tail; each side sleeps only when it has
// to, and says so first, so that the other knows to wake it.
struct Survey {
    Job* Ring = nullptr;
    std::atomic<std::uint32_t> Head{0};
    std::atomic<std::uint32_t> Tail{0};
    std::atomic<std::uint32_t> HeldDescriptors{0};
    std::atomic<bool> HelperAsleep{false};
    std::atomic<bool> ScanAsleep{false};
    std::atomic<bool> Abandoned{false};  // the jobs left are passed over
    std::mutex Lock;
    std::condition_variable HelperWake;
    std::condition_variable ScanWake;
    pthread_t Helper{};
    bool Running = false;
};

Survey& TheSurvey() noexcept
{
    return Forever<Survey>();
}

// The size of the regular file Name in the directory open at Descriptor; a link (the entry was
// swapped for one since it was listed) is left for the caller's own look-up.
void SizeAt(int Descriptor, const char* Name, std::size_t NameLength, std::int32_t* Size) noexcept
{
    char Terminated[MaxHostName + 1];
    if (NameLength > MaxHostName) return;
    std::memcpy(Terminated, Name, NameLength);
    Terminated[NameLength] = '\0';
    struct stat Info;
    if (Sys.FstatAt(Descriptor, Terminated, &Info, AT_SYMLINK_NOFOLLOW) != 0) {
        *Size = -1;
        return;
    }
    if (S_ISLNK(Info.st_mode)) return;
    *Size = S_ISREG(Info.st_mode) ? ProgramSize(Info.st_size) : -1;
}

// The scan may go on: the ring has room and the helper holds few descriptors.
bool ScanMayGoOn(const Survey& S, std::uint32_t Room) noexcept
{
    return S.Head.load() - S.Tail.load() <= RingLength - Room && S.HeldDescriptors.load() < MostHeldDescriptors;
}

void WakeScanIfWaiting(Survey& S) noexcept
{
    if (!S.ScanAsleep.load() || !ScanMayGoOn(S, RingLength / 2)) return;
    std::lock_guard<std::mutex> Hold(S.Lock);
    S.ScanWake.notify_one();
}

void WakeHelper(Survey& S) noexcept
{
    if (!S.HelperAsleep.load()) return;
    std::lock_guard<std::mutex> Hold(S.Lock);
    S.HelperWake.notify_one();
}

void* RunHelper(void*)
{
    Survey& S = TheSurvey();
    for (;;) {
        std::uint32_t Tail = S.Tail.load(std::memory_order_relaxed);
        if (S.Head.load() == Tail) {
            std::unique_lock<std::mutex> Hold(S.Lock);
            S.HelperAsleep.store(true);
            while (S.Head.load() == Tail) S.HelperWake.wait(Hold);
            S.HelperAsleep.store(false);
            continue;
        }
        Job Next = S.Ring[Tail % RingLength];
        S.Tail.store(Tail + 1);
        if (Next.Size != nullptr) {
            if (!S.Abandoned.load(std::memory_order_acquire)) SizeAt(Next.Descriptor, Next.Name, Next.NameLength, Next.Size);
        } else if (Next.Descriptor < 0) {
            return nullptr;
        } else {
            Sys.Close(Next.Descriptor);
            S.HeldDescriptors.fetch_sub(1);
        }
        WakeScanIfWaiting(S);
    }
}

// Waits, if it must, until the ring has room for one more job and the helper holds fewer
// descriptors than it may.
void WaitForRoom(Survey& S) noexcept
{
    if (ScanMayGoOn(S, 1)) return;
    WakeHelper(S);
    std::unique_lock<std::mutex> Hold(S.Lock);
    S.ScanAsleep.store(true);
    // The helper may have emptied the ring meanwhile without anyone to wake it: tell it again.
    S.HelperWake.notify_one();
    while (!ScanMayGoOn(S, 1)) S.ScanWake.wait(Hold);
    S.ScanAsleep.store(false);
}

void Push(Survey& S, const Job& Given, bool Last) noexcept
{
    WaitForRoom(S);
    std::uint32_t Head = S.Head.load(std::memory_order_relaxed);
    S.Ring[Head % RingLength] = Given;
    S.Head.store(Head + 1);
    if (Last || Head + 1 - S.Tail.load() >= WakeAtJobs || S.HeldDescriptors.load() >= WakeAtDescriptors) WakeHelper(S);
}

// Starts the helper with every signal blocked, the fault signals too: a signal sent to the
// process (a SIGSEGV from kill, say) is then taken by the scan's thread, which reports it between
// two of its own console lines, as before. A fault of the helper's own still ends the process.
bool StartHelper(Survey& S) noexcept
{
    sigset_t All;
    sigset_t Before;
    sigfillset(&All);
    pthread_attr_t Attributes;
    if (pthread_attr_init(&Attributes) != 0) return false;
    bool Started = pthread_attr_setstacksize(&Attributes, HelperStackBytes) == 0 &&
                   pthread_sigmask(SIG_SETMASK, &All, &Before) == 0;
    if (Started) {
        Started = pthread_create(&S.Helper, &Attributes, RunHelper, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    }
    pthread_attr_destroy(&Attributes);
    return Started;
}

void StopHelper(Survey& S) noexcept
{
    Push(S, Job{}, true);
    pthread_join(S.Helper, nullptr);
    S.Running = false;
}

} // namespace

void SurveySize(int Descriptor, std::string_view HostName, std::int32_t* Size, bool& Queued) noexcept
{
    Queued = false;
    if (Descriptor < 0 || HostName.empty() || HostName.size() > MaxHostName) return;
    Survey& S = TheSurvey();
    if (!S.Running) {
        SizeAt(Descriptor, HostName.data(), HostName.size(), Size);
        return;
    }
    Push(S, Job{Size, Descriptor, HostName.data(), static_cast<std::uint32_t>(HostName.size())}, false);
    Queued = true;
}

bool SurveyTakesDescriptor(int Descriptor) noexcept
{
    Survey& S = TheSurvey();
    if (!S.Running) return false;
    WaitForRoom(S);
    S.HeldDescriptors.fetch_add(1);
    Push(S, Job{nullptr, Descriptor, nullptr, 0}, false);
    return true;
}

void AbandonSizeSurvey() noexcept
{
    Survey& S = TheSurvey();
    if (!S.Running) return;
    S.Abandoned.store(true, std::memory_order_release);
    StopHelper(S);
}

} // namespace platform::linux_host

namespace platform {

void BeginSizeSurvey()
{
    linux_host::Survey& S = linux_host::TheSurvey();
    if (S.Running || !linux_host::ManyDescriptors()) return;
    if (S.Ring == nullptr) S.Ring = static_cast<linux_host::Job*>(std::malloc(sizeof(linux_host::Job) * linux_host::RingLength));
    if (S.Ring == nullptr) return;
    S.Head.store(0);
    S.Tail.store(0);
    S.HeldDescriptors.store(0);
    S.Abandoned.store(false);
    S.Running = linux_host::StartHelper(S);
}

void EndSizeSurvey()
{
    linux_host::Survey& S = linux_host::TheSurvey();
    if (S.Running) linux_host::StopHelper(S);
}

} // namespace platform
