// The Windows host's system-call table, put back after a test.
#include "tests/support/host_calls.h"

#include "platform/windows/syscalls.h"

namespace testing_support {

void RestoreHostCalls()
{
    platform::windows::RestoreSyscalls();
}

} // namespace testing_support
