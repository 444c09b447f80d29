// End to end, Linux host: outputs on a device that refuses every write, a topics file that is a
// symbolic link to the header (or the header one to it), and a footer that opens but cannot be read.
#include "tests/support/output_tree.h"
#include "tests/support/program_output.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

TEST_F(OutputFilesTest, OutputsOnAFullDeviceEndTheRun)
{
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
        std::string Tail;
    } Cases[] = {
        {"topics on a full disk", {"lib", "/dev/full", "l.lst"}, ErrorLines("Can't write \\DEV\\FULL")},
        {"list on a full disk",
         {"lib", "t.cfg", "/dev/full"},
         MakingList("\\DEV\\FULL") + ErrorLines("Can't write \\DEV\\FULL")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ChildResult Result = Run(C.Args);
        EXPECT_EQ(Result.ExitCode, 255);
        std::string Topics = StoredForm(C.Args[1]);
        EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + MakingTopics(Topics) + C.Tail) << Escaped(Result.Stdout);
    }
}

TEST_F(OutputFilesTest, ATopicsFileLinkedToTheHeaderStopsTheRun)
{
    const std::string Header = "== Files ==\r\n";
    const std::string Footer = "-- end --\r\n";
    WriteBytes("hdr.txt", Header);
    WriteBytes("ftr.txt", Footer);
    ASSERT_EQ(::symlink("hdr.txt", HostPath("alias.txt").c_str()), 0);
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
    } Cases[] = {
        {"topics is a link to the header", {"lib", "alias.txt", "l.lst", "hdr.txt"}},
        {"header is a link to the topics file", {"lib", "hdr.txt", "l.lst", "alias.txt"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ChildResult Result = Run(C.Args);
        EXPECT_EQ(Result.ExitCode, 255);
        std::string Topics = StoredForm(C.Args[1]);
        EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + MakingTopics(Topics) + ErrorLines("Can't create " + Topics))
            << Escaped(Result.Stdout);
        EXPECT_EQ(ReadBytes("hdr.txt"), Header);
        EXPECT_EQ(ReadBytes("ftr.txt"), Footer);
        EXPECT_FALSE(Exists("l.lst"));
    }
}

TEST_F(OutputFilesTest, AFooterThatCannotBeReadStopsTheRunWithTheListLinesKept)
{
    WriteBytes("head.txt", "== Files ==\r\n");
    // The process's own memory opens like a file, and reading it from its start fails.
    ChildResult Result = Run({"lib", "t.cfg", "l.lst", "head.txt", "/proc/self/mem"});
    EXPECT_EQ(Result.ExitCode, 255);
    EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + MakingTopics("T.CFG") + MakingList("L.LST") +
                                 ErrorLines("Can't read ListFooter (\\PROC\\SELF\\MEM)"))
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("l.lst"), "== Files ==\r\n" + ListOfLib);
}

} // namespace
