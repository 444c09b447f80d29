// The Linux host's system-call table, put back after a test.
#include "tests/support/host_calls.h"

#include "platform/posix/syscalls.h"

namespace testing_support {

void RestoreHostCalls()
{
    platform::posix::RestoreSyscalls();
}

} // namespace testing_support
