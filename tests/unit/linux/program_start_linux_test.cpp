// Start-up on the Linux host: standard descriptors missing at start are opened on /dev/null, and a
// file size limit gives a failed write instead of a signal.
#include "platform/platform.h"

#include "support/console.h"
#include "tests/support/child_process.h"
#include "tests/support/program_start.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testing_support::ChildResult;
using testing_support::RunInChild;
using testing_support::StartAsTheProgram;

bool IsDevNull(int Descriptor)
{
    struct stat Open {};
    struct stat Null {};
    return ::fstat(Descriptor, &Open) == 0 && ::stat("/dev/null", &Null) == 0 && Open.st_rdev == Null.st_rdev &&
           S_ISCHR(Open.st_mode);
}

TEST(ProgramEnd, ClosedStandardDescriptorsAreReopenedOnDevNull)
{
    ChildResult Child = RunInChild([] {
        ::close(STDIN_FILENO);
        ::close(STDERR_FILENO);
        StartAsTheProgram();
        // A file opened now must not become one of the standard descriptors.
        int Opened = ::open("/dev/null", O_RDONLY);
        support::Say(IsDevNull(STDIN_FILENO) && IsDevNull(STDERR_FILENO) && Opened > 2 ? "reopened" : "not reopened");
    });
    EXPECT_EQ(Child.Stdout, "reopened");
}

TEST(ProgramEnd, AFileSizeLimitGivesAFailedWriteNotASignal)
{
    ChildResult Child = RunInChild([] {
        StartAsTheProgram();
        char Path[] = "/tmp/dorevo-fsize-XXXXXX";
        int Descriptor = ::mkstemp(Path);
        ::unlink(Path);
        rlimit Limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &Limit);
        char Bytes[64] = {};
        ssize_t First = ::write(Descriptor, Bytes, sizeof Bytes);
        ssize_t Second = ::write(Descriptor, Bytes, sizeof Bytes);
        support::Say(First == 16 && Second < 0 ? "write failed" : "unexpected");
    });
    EXPECT_EQ(Child.Signal, 0);
    EXPECT_EQ(Child.Stdout, "write failed");
}

} // namespace
