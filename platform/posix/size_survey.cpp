// The size survey: the scan asks for the size of each file whose tag depends on it as soon as the
// file is listed, and a helper thread reads those sizes through the listing's own directory
// handle while the scan goes on. The scan and the size look-ups wait on the disk in turn when
// made one after the other; made side by side, most of the look-ups' time is hidden.
//
// One producer (the scan) and one consumer (the helper) share a ring of jobs. The helper touches
// nothing but the ring, the directory handles it was given and the sizes it writes; it never
// allocates. Where there is no helper (it could not be started, or the process has few
// descriptors to spare) every size is read at once, by the caller.
#include "platform/posix/size_survey.h"

#include "platform/platform.h"
#include "platform/posix/host_paths.h"
#include "platform/posix/syscalls.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

namespace platform::posix {

namespace {

constexpr std::uint32_t RingLength = 8192;  // a power of two
// Directory handles the helper may hold at once, so that the scan's own opens never run short.
constexpr int MostHeldDescriptors = 8;
constexpr std::size_t HelperStackBytes = 256 * 1024;
// The helper is woken at the end of each directory and every this many jobs.
constexpr std::uint32_t WakeEvery = 256;

struct Job {
    std::int32_t* Size = nullptr;  // null: close Descriptor, or stop when it is -1
    int Descriptor = -1;
    const char* Name = nullptr;
    std::uint32_t NameLength = 0;
};

struct Survey {
    Job* Ring = nullptr;
    std::atomic<std::uint32_t> Head{0};  // the next job the scan writes
    std::atomic<std::uint32_t> Tail{0};  // the next job the helper reads
    std::atomic<int> HeldDescriptors{0};
    std::atomic<bool> Abandoned{false};  // the jobs left are passed over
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

void* RunHelper(void*)
{
    Survey& S = TheSurvey();
    for (;;) {
        std::uint32_t Tail = S.Tail.load(std::memory_order_relaxed);
        std::uint32_t Head = S.Head.load(std::memory_order_acquire);
        if (Tail == Head) {
            S.Head.wait(Head, std::memory_order_acquire);
            continue;
        }
        Job Next = S.Ring[Tail % RingLength];
        S.Tail.store(Tail + 1, std::memory_order_release);
        S.Tail.notify_one();
        if (Next.Size != nullptr) {
            if (!S.Abandoned.load(std::memory_order_acquire)) SizeAt(Next.Descriptor, Next.Name, Next.NameLength, Next.Size);
            continue;
        }
        if (Next.Descriptor < 0) return nullptr;
        Sys.Close(Next.Descriptor);
        S.HeldDescriptors.fetch_sub(1, std::memory_order_release);
        S.HeldDescriptors.notify_one();
    }
}

void Push(Survey& S, const Job& Given, bool Wake) noexcept
{
    std::uint32_t Head = S.Head.load(std::memory_order_relaxed);
    for (;;) {
        std::uint32_t Tail = S.Tail.load(std::memory_order_acquire);
        if (Head - Tail < RingLength) break;
        S.Head.notify_one();
        S.Tail.wait(Tail, std::memory_order_acquire);
    }
    S.Ring[Head % RingLength] = Given;
    S.Head.store(Head + 1, std::memory_order_release);
    if (Wake || (Head + 1) % WakeEvery == 0) S.Head.notify_one();
}

// Starts the helper with every signal blocked but those a fault of its own raises, so that
// signals meant for the process are taken by the scan's thread as before.
bool StartHelper(Survey& S) noexcept
{
    sigset_t All;
    sigset_t Before;
    sigfillset(&All);
    for (int Fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&All, Fault);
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
    for (;;) {
        int Held = S.HeldDescriptors.load(std::memory_order_acquire);
        if (Held < MostHeldDescriptors) break;
        S.Head.notify_one();
        S.HeldDescriptors.wait(Held, std::memory_order_acquire);
    }
    S.HeldDescriptors.fetch_add(1, std::memory_order_relaxed);
    Push(S, Job{nullptr, Descriptor, nullptr, 0}, true);
    return true;
}

void AbandonSizeSurvey() noexcept
{
    Survey& S = TheSurvey();
    if (!S.Running) return;
    S.Abandoned.store(true, std::memory_order_release);
    Push(S, Job{}, true);
    pthread_join(S.Helper, nullptr);
    S.Running = false;
}

} // namespace platform::posix

namespace platform {

void BeginSizeSurvey()
{
    posix::Survey& S = posix::TheSurvey();
    if (S.Running || !posix::ManyDescriptors()) return;
    if (S.Ring == nullptr) S.Ring = static_cast<posix::Job*>(std::malloc(sizeof(posix::Job) * posix::RingLength));
    if (S.Ring == nullptr) return;
    S.Head.store(0, std::memory_order_relaxed);
    S.Tail.store(0, std::memory_order_relaxed);
    S.HeldDescriptors.store(0, std::memory_order_relaxed);
    S.Abandoned.store(false, std::memory_order_relaxed);
    S.Running = posix::StartHelper(S);
}

void EndSizeSurvey()
{
    posix::Survey& S = posix::TheSurvey();
    if (!S.Running) return;
    posix::Push(S, posix::Job{}, true);
    pthread_join(S.Helper, nullptr);
    S.Running = false;
}

} // namespace platform
