// The Windows host beneath the platform layer, for tests.
#include "tests/support/host_calls.h"

#include "platform/windows/syscalls.h"

#include <cstdlib>

// Lets a test make host file calls fail. FailFileWrite and FailFileRead arm an error for the Nth
// call in the platform layer's system-call table, and RestoreHostCalls resets that table.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace testing_support {

using platform::windows_host::Syscall;

void RestoreHostCalls()
{
    platform::windows_host::RestoreSyscalls();
}

void FailFileWrite(std::uint64_t Nth)
{
    platform::windows_host::FailSyscall(Syscall::WriteFile, Nth, ERROR_DISK_FULL);
}

void FailFileRead(std::uint64_t Nth)
{
    platform::windows_host::FailSyscall(Syscall::ReadFile, Nth, ERROR_READ_FAULT);
}

// Replaces standard output for the whole process, so it belongs in a child process.
void BreakStandardOutput()
{
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    if (!::CreatePipe(&Read, &Write, nullptr, 0)) std::abort();
    ::CloseHandle(Read);
    ::SetStdHandle(STD_OUTPUT_HANDLE, Write);
}

std::uintptr_t ImageStart()
{
    // The linker places this symbol at the module's load address, so its address is the answer.
    return reinterpret_cast<std::uintptr_t>(&__ImageBase);
}

} // namespace testing_support
