// End to end: the program started with fewer than three arguments prints the banner and the
// usage text, touches nothing and ends with exit code 0.
#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace testing_support;

const std::string UsageOutput = "\r\nList builder for Morrowdex [ver 0.5] // by Dorevo authors [dorevo@localhost]\r\n"
                                "Syntax:\r\n  Dorevo.exe <Directory> <Out Topics.cfg> <Out list> [ListHeader] [ListFooter]\r\n"
                                "\r\n";

class UsageTest : public TempTree {};

TEST_F(UsageTest, FewerThanThreeArgumentsPrintTheUsageAndEndWith0)
{
    MakeDir("lib");
    for (std::vector<std::string> Args : {std::vector<std::string>{}, {"lib"}, {"lib", "t.cfg"}}) {
        SCOPED_TRACE(Args.size());
        ChildResult Result = RunDorevo(Root, Args);
        EXPECT_EQ(Escaped(Result.Stdout), Escaped(UsageOutput));
        EXPECT_EQ(Result.ExitCode, 0);
        // Nothing is created or read: the tree holds only what the test made.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Root), std::filesystem::directory_iterator()), 1);
    }
}

TEST_F(UsageTest, AClosedConsoleStillEndsWith0)
{
    ProgramRun Run;
    Run.Args = {DOREVO_BINARY};
    Run.WorkingDirectory = Root;
    Run.CloseStdout = true;
    ChildResult Result = RunProgram(Run);
    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitCode, 0);
}

TEST_F(UsageTest, AFullConsoleStillEndsWith0)
{
    ProgramRun Run;
    Run.Args = {DOREVO_BINARY, "lib"};
    Run.WorkingDirectory = Root;
    Run.StdoutPath = "/dev/full";
    ChildResult Result = RunProgram(Run);
    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitCode, 0);
}

} // namespace
