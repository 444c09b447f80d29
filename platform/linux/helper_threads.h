// Helper threads of the Linux host (the size look-ahead, the listings read ahead). Never included
// outside platform/linux.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace platform::linux_host {

// Starts Run on a thread of its own with every signal blocked, the fault signals too: a signal
// sent to the process (a SIGSEGV from kill, say) is then taken by the program's own thread, which
// reports it between two of its console lines. A fault of the helper's own still ends the process.
bool StartHelperThread(pthread_t& Thread, void* (*Run)(void*), void* Argument = nullptr) noexcept;

// Waits for the helper Thread to end, but never long: a helper that is not back within about a
// second (a read on a file system that stalls) is detached and left behind, false. What a helper
// left behind still holds stays its own: it must notice, once its call comes back, that it was
// left behind, give back its descriptors and end without touching anything shared.
bool JoinWithin(pthread_t Thread) noexcept;

// Starts Run(Argument) as StartHelperThread does, on a thread that nobody waits for: a worker of
// the read-ahead queue, which says itself when it has left.
bool StartDetachedWorker(void (*Run)(void*), void* Argument) noexcept;

// The same for a thread that nobody waits for: Run(Argument) runs on a small stack and the
// thread ends with it.
bool StartDetachedHelperThread(void* (*Run)(void*), void* Argument) noexcept;

// Where a helper sleeps while it has nothing to do. Wake costs a system call only when the helper
// sleeps: it marks itself asleep before it looks at its work a last time, under the lock.
class HelperSleep {
public:
    // Sleeps while Idle() holds (looked at under the lock).
    template <class IdleTest>
    void SleepWhile(IdleTest&& Idle)
    {
        std::unique_lock<std::mutex> Hold(Lock);
        Asleep.store(true);
        while (Idle()) Woken.wait(Hold);
        Asleep.store(false);
    }

    // Wakes the helper if it sleeps; call after making the work it waits for visible.
    void Wake() noexcept
    {
        if (!Asleep.load()) return;
        std::lock_guard<std::mutex> Hold(Lock);
        Woken.notify_one();
    }

private:
    std::mutex Lock;
    std::condition_variable Woken;
    std::atomic<bool> Asleep{false};
};

// A short breath while another thread finishes a step.
inline void PauseBriefly() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace platform::linux_host
