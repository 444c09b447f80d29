// Helper threads of the Linux host (the read-ahead queue's workers, the heap's page toucher).
// Never included outside platform/linux.
#pragma once

#include <pthread.h>

namespace platform::linux_host {

// Starts Run(Argument) on a thread of its own that nobody waits for, with every signal blocked,
// the fault signals too: a signal sent to the process (a SIGSEGV from kill, say) is then taken by
// the program's own thread, which reports it between two of its console lines. A fault of the
// thread's own still ends the process. For a worker of the read-ahead queue, which says itself
// when it has left.
bool StartDetachedWorker(void (*Run)(void*), void* Argument) noexcept;

// The same for a thread that nobody waits for: Run(Argument) runs on a small stack and the
// thread ends with it.
bool StartDetachedHelperThread(void* (*Run)(void*), void* Argument) noexcept;

// A CPU pause while another thread finishes a step.
inline void PauseBriefly() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

} // namespace platform::linux_host
