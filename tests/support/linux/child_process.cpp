// Child processes for tests: fork, capture standard output through a pipe or a pseudo-terminal,
// wait.
#include "tests/support/child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Forks a child whose standard output leads into a pipe or terminal, collects the bytes at the
// other end and then fetches the exit state. The parent closes its own copy of the writing end
// before reading, since a pipe reports its end only when no writer is left. Reading comes before
// waiting, because a child that fills the pipe would otherwise block while the parent waits for
// it.
std::string ReadAll(int Descriptor)
{
    std::string Bytes;
    char Buffer[65536];
    for (;;) {
        ssize_t Got = ::read(Descriptor, Buffer, sizeof Buffer);
        if (Got > 0) {
            Bytes.append(Buffer, static_cast<std::size_t>(Got));
            continue;
        }
        if (Got < 0 && errno == EINTR) continue;
        // Zero is the end of the data; an error other than EINTR also ends the reading and keeps
        // what has arrived.
        return Bytes;
    }
}

// A pseudo-terminal of Columns columns: Ends[0] the side the test reads, Ends[1] the terminal.
void OpenTerminal(int Ends[2], unsigned short Columns)
{
    // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
    Ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (Ends[0] < 0 || ::grantpt(Ends[0]) != 0 || ::unlockpt(Ends[0]) != 0) std::abort();
    winsize Size{};
    Size.ws_row = 24;
    Size.ws_col = Columns;
    if (::ioctl(Ends[0], TIOCSWINSZ, &Size) != 0) std::abort();
    // Opened before the fork, so that the reader never finds the terminal not yet open; the read
    // ends (EIO) when the child's last descriptor of it closes.
    Ends[1] = ::open(::ptsname(Ends[0]), O_RDWR | O_NOCTTY);
    if (Ends[1] < 0) std::abort();
}

ChildResult Wait(pid_t Child, std::string Stdout)
{
    ChildResult Result;
    Result.Stdout = std::move(Stdout);
    int Status = 0;
    while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
    }
    // Only one of the two fields is set: exit code 3 leaves Signal at 0, a kill leaves ExitCode at
    // -1.
    if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
    if (WIFSIGNALED(Status)) Result.Signal = WTERMSIG(Status);
    return Result;
}

} // namespace

ChildResult RunInChild(const std::function<void()>& Body)
{
    // Text still buffered here would be copied into the child by the fork and show up in the
    // captured output.
    std::fflush(nullptr);
    int Pipe[2];
    if (::pipe(Pipe) != 0) std::abort();
    pid_t Child = ::fork();
    if (Child == 0) {
        ::dup2(Pipe[1], STDOUT_FILENO);
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        Body();
        // _exit does not flush stdio, so text Body printed would be lost without this.
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(Pipe[1]);
    std::string Stdout = ReadAll(Pipe[0]);
    ::close(Pipe[0]);
    return Wait(Child, std::move(Stdout));
}

ChildResult RunProgram(const ProgramRun& Run)
{
    std::fflush(nullptr);
    int Pipe[2];
    if (Run.TerminalColumns > 0) {
        OpenTerminal(Pipe, Run.TerminalColumns);
    } else if (::pipe(Pipe) != 0) {
        std::abort();
    }
    pid_t Child = ::fork();
    if (Child == 0) {
        // Exit code 126 means the set-up before the program failed, 127 that execv itself failed.
        if (!Run.WorkingDirectory.empty() && ::chdir(Run.WorkingDirectory.c_str()) != 0) ::_exit(126);
        if (Run.CloseStdout) {
            ::close(STDOUT_FILENO);
        } else if (!Run.StdoutPath.empty()) {
            // Without O_CREAT the file must already exist.
            int Out = ::open(Run.StdoutPath.c_str(), O_WRONLY);
            if (Out < 0) ::_exit(126);
            ::dup2(Out, STDOUT_FILENO);
            ::close(Out);
        } else {
            ::dup2(Pipe[1], STDOUT_FILENO);
        }
        ::close(Pipe[0]);
        ::close(Pipe[1]);
        std::vector<char*> Argv;
        for (const std::string& Arg : Run.Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
        // execv finds the end of the arguments by this null pointer.
        Argv.push_back(nullptr);
        ::execv(Argv[0], Argv.data());
        ::_exit(127);
    }
    ::close(Pipe[1]);
    std::string Stdout = ReadAll(Pipe[0]);
    ::close(Pipe[0]);
    return Wait(Child, std::move(Stdout));
}

} // namespace testing_support
