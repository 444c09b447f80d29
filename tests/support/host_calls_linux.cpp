// The Linux host's system-call table, put back after a test.
#include "tests/support/host_calls.h"

#include "platform/linux/syscalls.h"

namespace testing_support {

void RestoreHostCalls()
{
    platform::linux_host::RestoreSyscalls();
}

} // namespace testing_support
