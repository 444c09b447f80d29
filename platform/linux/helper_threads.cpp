// Helper threads of the Linux host.
#include "platform/linux/helper_threads.h"

#include <csignal>
#include <cstddef>

namespace platform::linux_host {

namespace {

// Room for the longest way of opening a file inside the tree, which keeps a few paths at hand.
constexpr std::size_t HelperStackBytes = 256 * 1024;

} // namespace

bool StartHelperThread(pthread_t& Thread, void* (*Run)(void*)) noexcept
{
    sigset_t All;
    sigset_t Before;
    sigfillset(&All);
    pthread_attr_t Attributes;
    if (pthread_attr_init(&Attributes) != 0) return false;
    bool Started = pthread_attr_setstacksize(&Attributes, HelperStackBytes) == 0 &&
                   pthread_sigmask(SIG_SETMASK, &All, &Before) == 0;
    if (Started) {
        Started = pthread_create(&Thread, &Attributes, Run, nullptr) == 0;
        pthread_sigmask(SIG_SETMASK, &Before, nullptr);
    }
    pthread_attr_destroy(&Attributes);
    return Started;
}

} // namespace platform::linux_host
