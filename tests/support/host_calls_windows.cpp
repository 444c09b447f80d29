// The Windows host's system-call table, put back after a test, and the start of the image.
#include "tests/support/host_calls.h"

#include "platform/windows/syscalls.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace testing_support {

void RestoreHostCalls()
{
    platform::windows::RestoreSyscalls();
}

std::uintptr_t ImageStart()
{
    return reinterpret_cast<std::uintptr_t>(&__ImageBase);
}

} // namespace testing_support
