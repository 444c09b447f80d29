// End to end, Linux host: what the scan leaves out or cannot enter on a file system with
// case-sensitive names, any byte in a name, symbolic links and permission bits.
#include "tests/support/linux/fault_runs.h"
#include "tests/support/program_output.h"
#include "tests/support/scan_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace testing_support;

TEST_F(ScanTest, NamesDifferingOnlyInCaseAreAllCatalogued)
{
    WriteBytes("lib/sub/x.c", "1");
    WriteBytes("lib/SUB/X.C", "2");
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Topics(), Topic("X", "LIB\\SUB\\X.C") + Topic("X", "LIB\\SUB\\X.C"));
}

TEST_F(ScanTest, EntriesTheProgramCannotHoldAreLeftOutWithAWarning)
{
    WriteBytes("lib/good.txt", "");
    WriteBytes("lib/bad\nname.txt", "");
    WriteBytes("lib/back\\slash", "");
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_NE(Run.Stdout.find(WarningLine("Skipped LIB\\bad?name.txt: name can't be listed")), std::string::npos)
        << Escaped(Run.Stdout);
    EXPECT_NE(Run.Stdout.find(WarningLine("Skipped LIB\\back?slash: name can't be listed")), std::string::npos)
        << Escaped(Run.Stdout);
    EXPECT_EQ(Topics(), Topic("GOOD", "LIB\\GOOD.TXT"));
}

TEST_F(ScanTest, LoopsAndLinksLeadingOutsideAreNotFollowed)
{
    WriteBytes("lib/sub/in.txt", "");
    WriteBytes("outside/secret.txt", "");
    ASSERT_EQ(::symlink("..", HostPath("lib/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", HostPath("lib/out").c_str()), 0);
    ASSERT_EQ(::symlink("../outside/secret.txt", HostPath("lib/secret.txt").c_str()), 0);
    ASSERT_EQ(::symlink("sub", HostPath("lib/alias").c_str()), 0);
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_NE(Run.Stdout.find(WarningLine("Skipped LIB\\SUB\\up: directory loop")), std::string::npos)
        << Escaped(Run.Stdout);
    EXPECT_NE(Run.Stdout.find(WarningLine("Skipped LIB\\out: link leads outside LIB\\")), std::string::npos)
        << Escaped(Run.Stdout);
    EXPECT_NE(Run.Stdout.find(WarningLine("Skipped LIB\\secret.txt: link leads outside LIB\\")), std::string::npos)
        << Escaped(Run.Stdout);
    // A link to a directory that stays inside the tree is passed over without a word: its
    // directory is listed under its own path alone, and the link counts as no directory.
    EXPECT_EQ(Run.Stdout.find("LIB\\alias"), std::string::npos) << Escaped(Run.Stdout);
    EXPECT_NE(Run.Stdout.find(ScanSummary("1", "LIB\\", "2")), std::string::npos) << Escaped(Run.Stdout);
    EXPECT_EQ(Topics(), Topic("IN", "LIB\\SUB\\IN.TXT"));
}

TEST_F(ScanTest, UnreadableDirectoryCountsButAddsNothing)
{
    WriteBytes("lib/locked/x.txt", "");
    WriteBytes("lib/y.txt", "");
    ASSERT_EQ(::chmod(HostPath("lib/locked").c_str(), 0), 0);
    // Run unprivileged so that the permission holds.
    ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
    ChildResult Result = RunCommand(Root, Prefixed(Unprivileged(), Dorevo({"lib", "/dev/null", "/dev/null"})));
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_NE(Result.Stdout.find(Progress("LIB\\LOCKED\\") + ScanSummary("1", "LIB\\", "2")), std::string::npos)
        << Escaped(Result.Stdout);
}

} // namespace
