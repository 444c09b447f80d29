// Helper threads of the Linux host (the size look-ahead, the listings read ahead). Never included
// outside platform/linux.
#pragma once

#include <pthread.h>

namespace platform::linux_host {

// Starts Run on a thread of its own with every signal blocked, the fault signals too: a signal
// sent to the process (a SIGSEGV from kill, say) is then taken by the program's own thread, which
// reports it between two of its console lines. A fault of the helper's own still ends the process.
bool StartHelperThread(pthread_t& Thread, void* (*Run)(void*)) noexcept;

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
