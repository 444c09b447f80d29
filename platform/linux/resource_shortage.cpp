// Descriptors and memory. The helpers read ahead only with descriptors the process had free when
// it started, beyond a few kept for the program's own opens, so that reading ahead never leaves
// the scan short of one; and a listing or an open that fails for want of descriptors or memory
// all the same (the system's own tables, kernel memory) is tried again once the helpers have given
// back theirs, and stops the run if it still fails. Only the program's thread takes from the
// account and gives back to it (a helper's share when it starts and once it has been joined; a
// helper left behind keeps its share), and the handler is set before any helper starts.
#include "platform/linux/resource_shortage.h"

#include "platform/platform.h"
#include "platform/linux/syscalls.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

namespace platform::linux_host {

namespace {

// Descriptors kept for the program's own opens whatever the helpers do: a listing, the checks that
// keep an open inside the tree, a description file, the two outputs and the header or footer, the
// size look-ups' own handles.
constexpr int KeptForTheProgram = 16;
// Free descriptors counted at the most: more than every helper together ever holds.
constexpr int MostCounted = 4096;

// The descriptors spare for the helpers, and the program's shortage handler.
struct ResourceAccount {
    std::atomic<int> Spare{0};
    std::atomic<bool> Counted{false};
    ShortageHandler Handler = nullptr;
};

ResourceAccount Resources;

// Descriptors open now, counted in /proc/self/fd (the one used to count left out); -1 when the
// host cannot tell.
int OpenDescriptors() noexcept
{
    int Directory = Sys.OpenAt(AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (Directory < 0) return -1;
    alignas(struct dirent64) char Batch[4096];
    int Count = -1;  // the directory itself
    for (;;) {
        ssize_t Got = Sys.GetDents(Directory, Batch, sizeof Batch);
        if (Got < 0) Count = -2;
        if (Got <= 0) break;
        for (ssize_t Position = 0; Position < Got;) {
            const auto* Entry = reinterpret_cast<const struct dirent64*>(Batch + Position);
            Position += Entry->d_reclen;
            if (Entry->d_name[0] != '.') ++Count;
        }
    }
    Sys.Close(Directory);
    return Count < 0 ? -1 : Count;
}

} // namespace

void CountFreeDescriptors() noexcept
{
    ResourceAccount& A = Resources;
    int Free = 0;
    struct rlimit Limit;
    int Open = OpenDescriptors();
    if (Open >= 0 && ::getrlimit(RLIMIT_NOFILE, &Limit) == 0) {
        rlim_t Allowed = Limit.rlim_cur == RLIM_INFINITY ? static_cast<rlim_t>(MostCounted) : Limit.rlim_cur;
        if (Allowed > static_cast<rlim_t>(Open)) Free = static_cast<int>(std::min<rlim_t>(Allowed - Open, MostCounted));
    }
    A.Spare.store(Free > KeptForTheProgram ? Free - KeptForTheProgram : 0);
    A.Counted.store(true);
}

bool TakeSpareDescriptors(int Count) noexcept
{
    ResourceAccount& A = Resources;
    if (!A.Counted.load()) CountFreeDescriptors();
    int Spare = A.Spare.load();
    while (Spare >= Count) {
        if (A.Spare.compare_exchange_weak(Spare, Spare - Count)) return true;
    }
    return false;
}

void GiveBackSpareDescriptors(int Count) noexcept
{
    Resources.Spare.fetch_add(Count);
}

bool ManyDescriptors() noexcept
{
    constexpr rlim_t Many = 256;
    struct rlimit Limit;
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0) return false;
    return Limit.rlim_cur == RLIM_INFINITY || Limit.rlim_cur >= Many;
}

void WithdrawHelpers() noexcept
{
    bool WorkersBack = WithdrawReadAhead();
    WithdrawSizeHandles();
    // The root handle serves the workers' opens too: it goes only once no worker can use it.
    if (WorkersBack) WithdrawRootHandle();
}

void ReportShortage(int Error) noexcept
{
    ShortageHandler Handler = Resources.Handler;
    if (Handler == nullptr) return;
    Handler(Error == ENOMEM ? Shortage::Memory : Shortage::Descriptors);
}

} // namespace platform::linux_host

namespace platform {

void OnShortage(ShortageHandler Handler)
{
    linux_host::Resources.Handler = Handler;
}

} // namespace platform
