// The Linux host's system-call table, put back after a test, and the start of the image.
#include "tests/support/host_calls.h"

#include "platform/linux/syscalls.h"

extern "C" char __executable_start;

namespace testing_support {

void RestoreHostCalls()
{
    platform::linux_host::RestoreSyscalls();
}

std::uintptr_t ImageStart()
{
    return reinterpret_cast<std::uintptr_t>(&__executable_start);
}

} // namespace testing_support
