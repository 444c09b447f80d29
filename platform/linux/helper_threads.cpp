// Helper threads of the Linux host.
#include "platform/linux/helper_threads.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ctime>

namespace platform::linux_host {

namespace {

// Room for the longest way of opening a file inside the tree, which keeps a few paths at hand.
constexpr std::size_t HelperStackBytes = 256 * 1024;
// A detached helper makes one system call.
constexpr std::size_t SmallStackBytes = 64 * 1024;

bool Start(pthread_t& Thread, void* (*Run)(void*), void* Argument, std::size_t StackBytes, bool Detached) noexcept
{
    sigset_t All;
    sigset_t Before;
    sigfillset(&All);
    pthread_attr_t Attributes;
    if (pthread_attr_init(&Attributes) != 0) return false;
    bool Started = pthread_attr_setstacksize(&Attributes, StackBytes) == 0 &&
                   (!Detached || pthread_attr_setdetachstate(&Attributes, PTHREAD_CREATE_DETACHED) == 0) &&
                   pthread_sigmask(SIG_SETMASK, &All, &Before) == 0;
    if (Started) {
        Started = pthread_create(&Thread, &Attributes, Run, Argument) == 0;
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    }
    pthread_attr_destroy(&Attributes);
    return Started;
}

// What a detached worker runs, handed to its thread.
struct WorkerStart {
    void (*Run)(void*) = nullptr;
    void* Argument = nullptr;
};

void* RunWorker(void* Given)
{
    WorkerStart Start = *static_cast<WorkerStart*>(Given);
    std::free(Given);
    Start.Run(Start.Argument);
    return nullptr;
}

} // namespace

bool StartDetachedWorker(void (*Run)(void*), void* Argument) noexcept
{
    auto* Given = static_cast<WorkerStart*>(std::malloc(sizeof(WorkerStart)));
    if (Given == nullptr) return false;
    *Given = WorkerStart{Run, Argument};
    pthread_t Thread;
    if (Start(Thread, RunWorker, Given, HelperStackBytes, true)) return true;
    std::free(Given);
    return false;
}

bool StartDetachedHelperThread(void* (*Run)(void*), void* Argument) noexcept
{
    pthread_t Thread;
    return Start(Thread, Run, Argument, SmallStackBytes, true);
}

} // namespace platform::linux_host
