// The Linux host beneath the platform layer, for tests.
#include "tests/support/host_calls.h"

#include "platform/linux/syscalls.h"

#include <cerrno>
#include <unistd.h>

// Plans failures in the platform layer's system-call table, but breaks standard output on the real
// descriptor.
extern "C" char __executable_start;

namespace testing_support {

using platform::linux_host::Syscall;

void RestoreHostCalls()
{
    platform::linux_host::RestoreSyscalls();
}

void FailFileWrite(std::uint64_t Nth)
{
    platform::linux_host::FailSyscall(Syscall::Write, Nth, ENOSPC);
}

void FailFileRead(std::uint64_t Nth)
{
    platform::linux_host::FailSyscall(Syscall::Read, Nth, EIO);
}

void BreakStandardOutput()
{
    int Pipe[2];
    // Going on after a failed pipe would leave standard output working. Once the reading end is
    // closed, a write raises SIGPIPE, or gives EPIPE if that is ignored.
    if (::pipe(Pipe) != 0) ::_exit(1);
    ::close(Pipe[0]);
    ::dup2(Pipe[1], STDOUT_FILENO);
    ::close(Pipe[1]);
}

std::uintptr_t ImageStart()
{
    return reinterpret_cast<std::uintptr_t>(&__executable_start);
}

} // namespace testing_support
