// End to end: the topics file and the list file byte for byte, with header and footer, and the
// ways the writers can fail on every host.
#include "tests/support/output_tree.h"
#include "tests/support/program_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace testing_support;

// The console is compared as one string, so the order of the steps is fixed too: scan, topics,
// list, shutdown report. The list file is the header's bytes, the list lines and the footer, with
// nothing added between them.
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

// The console shows output names upper-cased, "t.cfg" as T.CFG in the test above, so this test
// checks that the names on disk keep the case of the arguments.
TEST_F(OutputFilesTest, NewOutputsTakeTheSpellingTyped)
{
    ChildResult Result = Run({"lib", "Topics.Cfg", "files.lst"});
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_TRUE(Exists("Topics.Cfg"));
    EXPECT_TRUE(Exists("files.lst"));
    EXPECT_EQ(ReadBytes("files.lst"), ListOfLib);
}

// One run and what it must leave behind. The scan and the topics step must succeed in every row; a
// row differs from the others only from the list step on.
struct ListCase {
    const char* Title;
    std::vector<std::pair<std::string, std::string>> Files;  // written before the run
    std::vector<std::string> Args;
    int ExitCode;
    // Only the console text after the "making list" line; the test puts the common part in front
    // of it.
    std::string ConsoleAfterMakingList;
    // All of l.lst after the run, for failing runs too, so it shows how far the writing got:
    // "H\r\n" alone means that the header was copied and no list line followed.
    std::string List;
    const char* ReadOnly = nullptr;  // a file made read-only before the run
};

TEST_F(OutputFilesTest, ListFileHeaderAndFooterCases)
{
    // 45 characters more than the 255 that a footer line keeps. The rest is dropped, not carried
    // over to a line of its own.
    const std::string LongFooterLine(300, 'f');
    // A header is copied as bytes, a footer line by line. So "Header" without a line end runs into
    // the first list line, while a footer's "last" gains a CR LF, and a lone CR or LF ends a
    // footer line as well. In the first Ctrl-Z row the header is 12 bytes, all within the last
    // 128, and the cut is at the first of its two marks, which leaves "Head\r\n". In the second
    // the header is 204 bytes, its last 128 start at offset 76, and the mark at offset 1 stays.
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
        {"a header equal to the list stops the run before the list is made",
         {{"l.lst", "old list\r\n"}},
         {"lib", "t.cfg", "l.lst", "L.lst"},
         255,
         ErrorLines("Can't create L.LST"),
         "old list\r\n"},
        {"a header that is also the footer is only read",
         {{"h.txt", "H\r\n"}},
         {"lib", "t.cfg", "l.lst", "h.txt", "./H.TXT"},
         0,
         ShutdownReport,
         "H\r\n" + ListOfLib + "H\r\n"},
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
        // Each row needs a fresh tree, or an l.lst or h.txt left by the row before would change
        // its result. TearDown comes first because the framework has already called SetUp before
        // the test body; the last SetUp here is matched by the framework's own TearDown.
        TearDown();
        SetUp();
        for (const auto& [Relative, Bytes] : Case.Files) WriteBytes(Relative, Bytes);
        // This must follow the writing of the files. It takes away the three write bits and leaves
        // the read bits, so the header can still be read and copied.
        if (Case.ReadOnly != nullptr) {
            std::filesystem::permissions(HostPath(Case.ReadOnly), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                             std::filesystem::perms::others_write, std::filesystem::perm_options::remove);
        }
        ChildResult Result = Run(Case.Args);
        EXPECT_EQ(Result.ExitCode, Case.ExitCode);
        std::string Expected =
            Banner + Preparing + ScanOfLib + MakingTopics("T.CFG") + MakingList("L.LST") + Case.ConsoleAfterMakingList;
        EXPECT_EQ(Result.Stdout, Expected) << Escaped(Result.Stdout);
        // This holds for the rows that exit with 255 as well: the topics file is complete before
        // the list step begins, and a failure there does not undo it.
        EXPECT_EQ(ReadBytes("t.cfg"), TopicsOfLib);
        EXPECT_EQ(ReadBytes("l.lst"), Case.List) << Escaped(ReadBytes("l.lst"));
    }
}

// With nothing catalogued both outputs are still made: the topics file with no bytes, the list
// with the header directly followed by the footer.
TEST_F(OutputFilesTest, EmptyTreeGivesZeroByteTopicsAndAFramedList)
{
    MakeDir("empty");
    WriteBytes("h.txt", "H\r\n");
    WriteBytes("f.txt", "F\r\n");
    ChildResult Result = Run({"empty", "t.cfg", "l.lst", "h.txt", "f.txt"});
    EXPECT_EQ(Result.ExitCode, 0);
    // Checked apart from the contents, so that the test does not depend on what ReadBytes gives
    // for a missing file.
    EXPECT_TRUE(Exists("t.cfg"));
    EXPECT_EQ(ReadBytes("t.cfg"), "");
    EXPECT_EQ(ReadBytes("l.lst"), "H\r\nF\r\n");
}

TEST_F(OutputFilesTest, OutputsThatCannotBeMadeEndTheRun)
{
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
        // The console text that ends the run. The two list rows have the "making list" line in it,
        // because those runs get past the topics step before they fail. Names appear in the
        // program's form, "nodir/t.cfg" as NODIR\T.CFG.
        std::string Tail;
    } Cases[] = {
        {"topics in a missing directory", {"lib", "nodir/t.cfg", "l.lst"}, ErrorLines("Can't create NODIR\\T.CFG")},
        {"topics naming a directory", {"lib", "lib", "l.lst"}, ErrorLines("Can't create LIB")},
        {"list in a missing directory",
         {"lib", "t.cfg", "nodir/l.lst"},
         MakingList("NODIR\\L.LST") + ErrorLines("Can't create NODIR\\L.LST")},
        {"list naming a directory", {"lib", "t.cfg", "lib"}, MakingList("LIB") + ErrorLines("Can't create LIB")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ExpectStopInTheTopicsStep(C.Args, C.Tail);
    }
}

// The program must see that two arguments name one file even when their texts differ: by case, as
// HDR.TXT and hdr.txt, or by path, as sub/../ftr.txt and ./ftr.txt.
TEST_F(OutputFilesTest, ATopicsFileThatWouldReplaceTheHeaderOrFooterStopsTheRun)
{
    WriteBytes("hdr.txt", HeaderBytes);
    WriteBytes("ftr.txt", FooterBytes);
    // The path sub/../ftr.txt needs this directory: a POSIX host resolves ".." only through a
    // directory that exists.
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
    // The rows share the one header and footer written above, which works only because a refused
    // run leaves both as they were.
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ExpectTopicsRefused(C.Args);
    }
}

// An output that is an input or the other output, by its text in another case or by a second
// name of the same file. The files the run is given are the header hdr.txt, the footer ftr.txt,
// and an earlier topics file and list, old.cfg and old.lst; a second name is made as the row asks.
enum class StopsIn { TopicsStep, ListStep };
// None is for rows whose second name is only another spelling or path of the same file; the other
// two need a link made before the run.
enum class SecondName { None, HardLink, SymbolicLink };

// One clash between an output and another file of the run. The test takes the topics name from
// Args[1] and the list name from Args[2], so a row needs at least three arguments. Kind, LinkName
// and LinkTarget belong together, and their defaults suit rows without a link.
struct OverInputRow {
    // Also the last part of the test's name, so it must be unique among the rows and hold only
    // characters that GoogleTest accepts there, such as letters and digits.
    const char* Name;
    std::vector<std::string> Args;
    StopsIn Step;
    SecondName Kind = SecondName::None;
    // The link to create, which the row also passes in Args: in TopicsIsListByHardLink, same.lst
    // is made as a link to old.cfg and then given as the list.
    const char* LinkName = "";
    const char* LinkTarget = "";
};

// A row shows as its name in the test's name and messages.
void PrintTo(const OverInputRow& Row, std::ostream* Out)
{
    *Out << Row.Name;
}

// OutputFilesTest is already a GoogleTest fixture, so only the parameter interface is added;
// deriving from TestWithParam would bring in a second Test base.
class OutputOverInputTest : public OutputFilesTest, public ::testing::WithParamInterface<OverInputRow> {};

// Sets up the four given files and the row's link, notes the time stamps, runs the program, and
// then checks the console, the bytes and the stamps. The link is made after the files because a
// hard link needs an existing target.
TEST_P(OutputOverInputTest, StopsBeforeAnyGivenFileChanges)
{
    namespace fs = std::filesystem;
    const OverInputRow& Row = GetParam();
    // All four are written for every row, even those its arguments do not name, and all four are
    // checked after the run.
    const std::vector<std::pair<std::string, std::string>> Given = {
        {"hdr.txt", HeaderBytes}, {"ftr.txt", FooterBytes}, {"old.cfg", "old topics\r\n"}, {"old.lst", "old list\r\n"}};
    for (const auto& [Name, Bytes] : Given) WriteBytes(Name, Bytes);
    if (Row.Kind == SecondName::HardLink && !MakeHardLink(Row.LinkName, Row.LinkTarget)) {
        GTEST_SKIP() << "hard links cannot be made here";
    }
    if (Row.Kind == SecondName::SymbolicLink && !MakeSymbolicLink(Row.LinkName, Row.LinkTarget)) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    // An hour back, so that a file written again would show a time stamp of its own.
    std::vector<fs::file_time_type> Stamps;
    // The stamp is read back after it is set, since a file system may store it more coarsely than
    // asked. Stamps gets its entries in the order of Given, and the check below pairs the two by
    // index.
    for (const auto& [Name, Bytes] : Given) {
        const fs::path Path(HostPath(Name));
        fs::last_write_time(Path, fs::last_write_time(Path) - std::chrono::hours(1));
        Stamps.push_back(fs::last_write_time(Path));
    }

    ChildResult Result = Run(Row.Args);
    EXPECT_EQ(Result.ExitCode, 255);
    const std::string Topics = StoredForm(Row.Args[1]);
    const std::string List = StoredForm(Row.Args[2]);
    // A clash of the topics file stops the run before the list is mentioned; a clash of the list
    // shows only after the topics step, so both "making" lines come before the error.
    const std::string Tail = Row.Step == StopsIn::TopicsStep
                                 ? MakingTopics(Topics) + ErrorLines("Can't create " + Topics)
                                 : MakingTopics(Topics) + MakingList(List) + ErrorLines("Can't create " + List);
    EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + Tail) << Escaped(Result.Stdout);
    for (std::size_t I = 0; I < Given.size(); ++I) {
        SCOPED_TRACE(Given[I].first);
        EXPECT_EQ(ReadBytes(Given[I].first), Given[I].second);
        // Catches a file that was rewritten with the same bytes, which the comparison above cannot
        // see.
        EXPECT_EQ(fs::last_write_time(fs::path(HostPath(Given[I].first))), Stamps[I]);
    }
    // In these rows Args[1] is t.cfg, a file of its own, which must be complete although the run
    // failed afterwards.
    if (Row.Step == StopsIn::ListStep) {
        EXPECT_EQ(ReadBytes(Row.Args[1]), TopicsOfLib);
    }
    // This matters for the rows where the topics file clashes with the header or footer: they name
    // l.lst as the list, and the run must end before making it. The other rows never name it.
    EXPECT_FALSE(Exists("l.lst"));
}

// Every pair an output can make with an input or with the other output, each by its text in
// another case and by a second name: another path, a hard link, a symbolic link.
INSTANTIATE_TEST_SUITE_P(
    EveryPair, OutputOverInputTest,
    ::testing::Values(
        OverInputRow{"TopicsIsListInAnotherCase", {"lib", "old.cfg", "OLD.CFG"}, StopsIn::TopicsStep},
        OverInputRow{"TopicsIsListByAnotherPath", {"lib", "old.cfg", "./old.cfg", "hdr.txt"}, StopsIn::TopicsStep},
        OverInputRow{"TopicsIsListByHardLink", {"lib", "old.cfg", "same.lst"}, StopsIn::TopicsStep, SecondName::HardLink, "same.lst", "old.cfg"},
        OverInputRow{"TopicsIsListBySymbolicLink", {"lib", "old.cfg", "alias.lst", "hdr.txt", "ftr.txt"}, StopsIn::TopicsStep,
                     SecondName::SymbolicLink, "alias.lst", "old.cfg"},
        OverInputRow{"TopicsIsHeaderInAnotherCase", {"lib", "HDR.TXT", "l.lst", "hdr.txt", "ftr.txt"}, StopsIn::TopicsStep},
        OverInputRow{"TopicsIsHeaderByAnotherPath", {"lib", "./hdr.txt", "l.lst", "hdr.txt"}, StopsIn::TopicsStep},
        OverInputRow{"TopicsIsHeaderByHardLink", {"lib", "same.txt", "l.lst", "hdr.txt"}, StopsIn::TopicsStep, SecondName::HardLink, "same.txt", "hdr.txt"},
        OverInputRow{"TopicsIsHeaderBySymbolicLink", {"lib", "alias.txt", "l.lst", "hdr.txt", "ftr.txt"}, StopsIn::TopicsStep,
                     SecondName::SymbolicLink, "alias.txt", "hdr.txt"},
        OverInputRow{"TopicsIsFooterInAnotherCase", {"lib", "FTR.TXT", "l.lst", "hdr.txt", "ftr.txt"}, StopsIn::TopicsStep},
        OverInputRow{"TopicsIsFooterByAnotherPath", {"lib", "./ftr.txt", "l.lst", "", "ftr.txt"}, StopsIn::TopicsStep},
        OverInputRow{"TopicsIsFooterByHardLink", {"lib", "same.txt", "l.lst", "hdr.txt", "ftr.txt"}, StopsIn::TopicsStep, SecondName::HardLink, "same.txt", "ftr.txt"},
        OverInputRow{"TopicsIsFooterBySymbolicLink", {"lib", "alias.txt", "l.lst", "", "ftr.txt"}, StopsIn::TopicsStep,
                     SecondName::SymbolicLink, "alias.txt", "ftr.txt"},
        OverInputRow{"ListIsHeaderInAnotherCase", {"lib", "t.cfg", "HDR.TXT", "hdr.txt", "ftr.txt"}, StopsIn::ListStep},
        OverInputRow{"ListIsHeaderByAnotherPath", {"lib", "t.cfg", "./hdr.txt", "hdr.txt"}, StopsIn::ListStep},
        OverInputRow{"ListIsHeaderByHardLink", {"lib", "t.cfg", "same.txt", "hdr.txt", "ftr.txt"}, StopsIn::ListStep, SecondName::HardLink, "same.txt", "hdr.txt"},
        OverInputRow{"ListIsHeaderBySymbolicLink", {"lib", "t.cfg", "alias.txt", "hdr.txt"}, StopsIn::ListStep, SecondName::SymbolicLink, "alias.txt", "hdr.txt"},
        OverInputRow{"ListIsFooterInAnotherCase", {"lib", "t.cfg", "FTR.TXT", "hdr.txt", "ftr.txt"}, StopsIn::ListStep},
        OverInputRow{"ListIsFooterByAnotherPath", {"lib", "t.cfg", "./ftr.txt", "", "ftr.txt"}, StopsIn::ListStep},
        OverInputRow{"ListIsFooterByHardLink", {"lib", "t.cfg", "same.txt", "", "ftr.txt"}, StopsIn::ListStep, SecondName::HardLink, "same.txt", "ftr.txt"},
        OverInputRow{"ListIsFooterBySymbolicLink", {"lib", "t.cfg", "alias.txt", "hdr.txt", "ftr.txt"}, StopsIn::ListStep,
                     SecondName::SymbolicLink, "alias.txt", "ftr.txt"}),
    [](const ::testing::TestParamInfo<OverInputRow>& Info) { return std::string(Info.param.Name); });

} // namespace
