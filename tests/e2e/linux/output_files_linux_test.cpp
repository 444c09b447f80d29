// End to end, Linux host: outputs on a device that refuses every write or in a directory the
// user may not write to, a topics file that is a symbolic link to the header (or the header one to
// it), a list linked to a topics file not yet made, and a footer that opens but cannot be read.
#include "tests/support/linux/fault_runs.h"
#include "tests/support/output_tree.h"
#include "tests/support/program_output.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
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
        ExpectStopInTheTopicsStep(C.Args, C.Tail);
    }
}

TEST_F(OutputFilesTest, OutputsWhereTheUserMayNotWriteEndTheRunInTheirOwnStep)
{
    ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
    MakeDir("ro");
    ASSERT_EQ(::chmod(HostPath("ro").c_str(), 0555), 0);
    MakeDir("out");
    ASSERT_EQ(::chmod(HostPath("out").c_str(), 0777), 0);
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
        std::string Tail;
    } Cases[] = {
        {"topics", {"lib", "ro/t.cfg", "out/l.lst"}, MakingTopics("RO\\T.CFG") + ErrorLines("Can't create RO\\T.CFG")},
        {"list",
         {"lib", "out/t.cfg", "ro/l.lst"},
         MakingTopics("OUT\\T.CFG") + MakingList("RO\\L.LST") + ErrorLines("Can't create RO\\L.LST")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ChildResult Result = RunCommand(Root, Prefixed(Unprivileged(), Dorevo(C.Args)));
        EXPECT_EQ(Result.ExitCode, 255);
        EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + C.Tail) << Escaped(Result.Stdout);
    }
}

// A link that leads nowhere while the topics file is made leads to it once it is there.
TEST_F(OutputFilesTest, AListLinkedToTheTopicsFileStopsTheListStep)
{
    ASSERT_EQ(::symlink("t.cfg", HostPath("l.lst").c_str()), 0);
    ChildResult Result = Run({"lib", "t.cfg", "l.lst"});
    EXPECT_EQ(Result.ExitCode, 255);
    EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + MakingTopics("T.CFG") + MakingList("L.LST") +
                                 ErrorLines("Can't create L.LST"))
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), TopicsOfLib);
}

TEST_F(OutputFilesTest, ATopicsFileLinkedToTheHeaderStopsTheRun)
{
    WriteBytes("hdr.txt", HeaderBytes);
    WriteBytes("ftr.txt", FooterBytes);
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
        ExpectTopicsRefused(C.Args);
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
