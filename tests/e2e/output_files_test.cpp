// End to end: the topics file and the list file byte for byte, with header and footer, and the
// ways the writers can fail on every host.
#include "tests/support/output_tree.h"
#include "tests/support/program_output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace {

using namespace testing_support;

TEST_F(OutputFilesTest, FullRunWithHeaderAndFooter)
{
    WriteBytes("head.txt", "== Files ==\r\n");
    WriteBytes("foot.txt", "-- end --\r\n");
    ChildResult Result = Run({"lib", "t.cfg", "l.lst", "head.txt", "foot.txt"});
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + MakingTopics("T.CFG") + MakingList("L.LST") + ShutdownReport)
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), TopicsOfLib);
    EXPECT_EQ(ReadBytes("l.lst"), "== Files ==\r\n" + ListOfLib + "-- end --\r\n");
}

TEST_F(OutputFilesTest, NewOutputsTakeTheSpellingTyped)
{
    ChildResult Result = Run({"lib", "Topics.Cfg", "files.lst"});
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_TRUE(Exists("Topics.Cfg"));
    EXPECT_TRUE(Exists("files.lst"));
    EXPECT_EQ(ReadBytes("files.lst"), ListOfLib);
}

struct ListCase {
    const char* Title;
    std::vector<std::pair<std::string, std::string>> Files;  // written before the run
    std::vector<std::string> Args;
    int ExitCode;
    std::string ConsoleAfterMakingList;
    std::string List;
    const char* ReadOnly = nullptr;  // a file made read-only before the run
};

TEST_F(OutputFilesTest, ListFileHeaderAndFooterCases)
{
    const std::string LongFooterLine(300, 'f');
    const ListCase Cases[] = {
        {"three arguments: no header, no footer", {}, {"lib", "t.cfg", "l.lst"}, 0, ShutdownReport, ListOfLib},
        {"header without a final line end joins the first list line",
         {{"h.txt", "Header"}},
         {"lib", "t.cfg", "l.lst", "h.txt"},
         0,
         ShutdownReport,
         "Header" + ListOfLib},
        {"a Ctrl-Z among the last 128 bytes of the header cuts it there",
         {{"h.txt", "Head\r\n\x1Atail\x1A"}},
         {"lib", "t.cfg", "l.lst", "h.txt"},
         0,
         ShutdownReport,
         "Head\r\n" + ListOfLib},
        {"a Ctrl-Z further than 128 bytes from the end is kept",
         {{"h.txt", "A\x1A" + std::string(200, 'x') + "\r\n"}},
         {"lib", "t.cfg", "l.lst", "h.txt"},
         0,
         ShutdownReport,
         "A\x1A" + std::string(200, 'x') + "\r\n" + ListOfLib},
        {"a missing header is a warning",
         {},
         {"lib", "t.cfg", "l.lst", "nohead.txt"},
         0,
         WarningLine("Can't write ListHeader (NOHEAD.TXT)") + ShutdownReport,
         ListOfLib},
        {"a header equal to the list is refused and the list made afresh",
         {{"l.lst", "old list\r\n"}},
         {"lib", "t.cfg", "l.lst", "L.lst"},
         0,
         WarningLine("Can't write ListHeader (L.LST)") + ShutdownReport,
         ListOfLib},
        {"a footer's long and LF-only lines each become a CR LF line",
         {{"f.txt", "one\ntwo\r" + LongFooterLine + "\r\nlast"}},
         {"lib", "t.cfg", "l.lst", "", "f.txt"},
         0,
         ShutdownReport,
         ListOfLib + "one\r\ntwo\r\n" + LongFooterLine.substr(0, 255) + "\r\nlast\r\n"},
        {"a missing footer is fatal after every list line is safe",
         {{"h.txt", "H\r\n"}},
         {"lib", "t.cfg", "l.lst", "h.txt", "nofoot.txt"},
         255,
         ErrorLines("Can't open ListFooter (NOFOOT.TXT)"),
         "H\r\n" + ListOfLib},
        {"a footer that is the list itself is refused",
         {},
         {"lib", "t.cfg", "l.lst", "", "./L.LST"},
         255,
         ErrorLines("Can't open ListFooter (.\\L.LST)"),
         ListOfLib},
        {"a read-only header makes a read-only list that cannot be appended to",
         {{"h.txt", "H\r\n"}},
         {"lib", "t.cfg", "l.lst", "h.txt"},
         255,
         ErrorLines("Can't append L.LST"),
         "H\r\n",
         "h.txt"},
    };
    for (const ListCase& Case : Cases) {
        SCOPED_TRACE(Case.Title);
        TearDown();
        SetUp();
        for (const auto& [Relative, Bytes] : Case.Files) WriteBytes(Relative, Bytes);
        if (Case.ReadOnly != nullptr) {
            std::filesystem::permissions(HostPath(Case.ReadOnly), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
        }
        ChildResult Result = Run(Case.Args);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode);
        std::string Expected =
            Banner + Preparing + ScanOfLib + MakingTopics("T.CFG") + MakingList("L.LST") + Case.ConsoleAfterMakingList;
        EXPECT_EQ(Result.Stdout, Expected) << Escaped(Result.Stdout);
        EXPECT_EQ(ReadBytes("t.cfg"), TopicsOfLib);
        EXPECT_EQ(ReadBytes("l.lst"), Case.List) << Escaped(ReadBytes("l.lst"));
    }
}

TEST_F(OutputFilesTest, EmptyTreeGivesZeroByteTopicsAndAFramedList)
{
    MakeDir("empty");
    WriteBytes("h.txt", "H\r\n");
    WriteBytes("f.txt", "F\r\n");
    ChildResult Result = Run({"empty", "t.cfg", "l.lst", "h.txt", "f.txt"});
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_TRUE(Exists("t.cfg"));
    EXPECT_EQ(ReadBytes("t.cfg"), "");
    EXPECT_EQ(ReadBytes("l.lst"), "H\r\nF\r\n");
}

TEST_F(OutputFilesTest, OutputsThatCannotBeMadeEndTheRun)
{
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
        std::string Tail;
    } Cases[] = {
        {"topics in a missing directory", {"lib", "nodir/t.cfg", "l.lst"}, ErrorLines("Can't create NODIR\\T.CFG")},
        {"topics naming a directory", {"lib", "lib", "l.lst"}, ErrorLines("Can't create LIB")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ExpectStopInTheTopicsStep(C.Args, C.Tail);
    }
}

TEST_F(OutputFilesTest, ATopicsFileThatWouldReplaceTheHeaderOrFooterStopsTheRun)
{
    WriteBytes("hdr.txt", HeaderBytes);
    WriteBytes("ftr.txt", FooterBytes);
    MakeDir("sub");
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
    } Cases[] = {
        {"topics is the header", {"lib", "hdr.txt", "l.lst", "hdr.txt", "ftr.txt"}},
        {"topics is the header in another case", {"lib", "HDR.TXT", "l.lst", "hdr.txt"}},
        {"topics is the footer", {"lib", "ftr.txt", "l.lst", "hdr.txt", "ftr.txt"}},
        {"topics is the footer by another path", {"lib", "sub/../ftr.txt", "l.lst", "hdr.txt", "./ftr.txt"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ExpectTopicsRefused(C.Args);
    }
}

} // namespace
