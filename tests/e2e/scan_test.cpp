// End to end: the scan's console bytes, what it catalogues and what it leaves out with a warning.
#include "tests/support/program_output.h"
#include "tests/support/scan_tree.h"

#include <gtest/gtest.h>

namespace {

using namespace testing_support;

// A directory is shown before those inside it, and one without files, like DEEPER, still gets its
// progress line and is counted. The summary's last number includes the root: LIB, SUB and DEEPER
// make 3. A topic is named by the file name without its extension.
TEST_F(ScanTest, ConsoleShowsHeadingOneProgressLinePerDirectoryAndSummary)
{
    WriteBytes("lib/a.txt", "a");
    WriteBytes("lib/B.doc", "b");
    WriteBytes("lib/sub/c.txt", "c");
    MakeDir("lib/sub/deeper");
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    std::string Expected = Console(Progress("LIB\\") + Progress("LIB\\SUB\\") + Progress("LIB\\SUB\\DEEPER\\") +
                                   ScanSummary("3", "LIB\\", "3"));
    EXPECT_EQ(Run.Stdout, Expected) << Escaped(Run.Stdout);
    EXPECT_EQ(Topics(), Topic("A", "LIB\\A.TXT") + Topic("B", "LIB\\B.DOC") + Topic("C", "LIB\\SUB\\C.TXT"));
}

// The root is checked before the scan heading is printed and before either output is opened. The
// message shows the name with the "\" that the program adds to a directory.
TEST_F(ScanTest, AMissingRootStopsBeforeAnythingIsCreated)
{
    ChildResult Run = RunDorevo(Root, {"nosuchdir", "t.cfg", "l.lst"});
    EXPECT_EQ(Run.ExitCode, 255);
    EXPECT_EQ(Run.Stdout, Banner + Preparing + ErrorLines("NOSUCHDIR\\ doesn't exist")) << Escaped(Run.Stdout);
    EXPECT_FALSE(Exists("t.cfg"));
    EXPECT_FALSE(Exists("l.lst"));
}

TEST_F(ScanTest, ArgumentsInAnyCaseAndFormReachTheSameTree)
{
    // The sub-directory is also needed for the argument "lib//sub/.." to resolve.
    WriteBytes("lib/sub/x.txt", "");
    for (const char* Given : {"LIB", "./lib/", "lib//sub/.."}) {
        SCOPED_TRACE(Given);
        ChildResult Run = RunDorevo(Root, {Given, "t.cfg", "l.lst"});
        EXPECT_EQ(Run.ExitCode, 0) << Escaped(Run.Stdout);
    }
    // The root is shown as typed, only upper-cased and with "/" as "\".
    ChildResult Run = RunDorevo(Root, {"lib//sub/..", "t.cfg", "l.lst"});
    EXPECT_NE(Run.Stdout.find(ScanHeading("LIB\\\\SUB\\..\\")), std::string::npos) << Escaped(Run.Stdout);
    // Paths are built on the root as typed and not simplified: x.txt is found in sub below that
    // root, so SUB appears twice and the doubled "\" stays.
    EXPECT_EQ(Topics(), Topic("X", "LIB\\\\SUB\\..\\SUB\\X.TXT"));
}

// The directory count starts with the root itself, hence 1 beside 0 files.
TEST_F(ScanTest, EmptyRootCountsItselfAndNothingElse)
{
    MakeDir("lib");
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Run.Stdout, Console(Progress("LIB\\") + ScanSummary("0", "LIB\\", "1"))) << Escaped(Run.Stdout);
    EXPECT_EQ(Topics(), "");
}

TEST_F(ScanTest, LongPathIsNeitherFilledNorCut)
{
    std::string Long(80, 'd');  // "    LIB\" + 80 + "\" passes 79
    MakeDir("lib/" + Long);
    ChildResult Run = RunOnLib();
    std::string LongDir = "LIB\\" + std::string(80, 'D') + "\\";
    // The row is 4 + 4 + 80 + 1 = 89 characters, so it is written out by hand here: the whole path
    // and a carriage return, with no filling spaces between them.
    EXPECT_EQ(Run.Stdout, Console(Progress("LIB\\") + "    " + LongDir + "\r" + ScanSummary("0", "LIB\\", "2")))
        << Escaped(Run.Stdout);
}

TEST_F(ScanTest, CountsAreGroupedByThousands)
{
    MakeDir("lib");
    for (int I = 0; I < 1234; ++I) WriteBytes("lib/f" + std::to_string(I), "");
    ChildResult Run = RunOnLib();
    EXPECT_NE(Run.Stdout.find(ScanSummary("1,234", "LIB\\", "1")), std::string::npos) << Escaped(Run.Stdout);
}

// Names that start with a dot are treated by kind: .cache is neither entered nor counted, while
// .profile is listed, with an empty topic name because all of it counts as extension. The
// description files DESCRIPT.ION and Files.Bbs are left out whatever their case, so the summary
// has 1 file and 2 directories.
TEST_F(ScanTest, DotDirectoriesAreNotEnteredButDotFilesAreCatalogued)
{
    WriteBytes("lib/.profile", "");
    WriteBytes("lib/.cache/hidden.txt", "");
    WriteBytes("lib/DESCRIPT.ION", "");
    WriteBytes("lib/sub/Files.Bbs", "");
    WriteBytes("lib/sub/descript.ion", "");
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Run.Stdout, Console(Progress("LIB\\") + Progress("LIB\\SUB\\") + ScanSummary("1", "LIB\\", "2")))
        << Escaped(Run.Stdout);
    EXPECT_EQ(Topics(), Topic("", "LIB\\.PROFILE"));
}

TEST_F(ScanTest, PathsThatWouldPass255AreLeftOutWithAWarning)
{
    // "LIB\" + 120 + "\" + 120 + "\" is 246 characters: a 9-character name fits, a 10-character one does not.
    std::string Level1(120, 'a');
    std::string Level2(120, 'b');
    std::string Dir = "lib/" + Level1 + "/" + Level2 + "/";
    WriteBytes(Dir + "123456789", "");
    WriteBytes(Dir + "1234567890", "");
    // Nine characters fit for a file, 246 + 9 = 255, but a directory also needs its closing "\",
    // which makes 256, so this one is left out.
    MakeDir(Dir + std::string(9, 'c'));
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    std::string ProgramDir = "LIB\\" + std::string(120, 'A') + "\\" + std::string(120, 'B') + "\\";
    EXPECT_EQ(Topics(), Topic("123456789", ProgramDir + "123456789"));
    // Both warnings keep their line end: the path part is cut to end in "..." at 244 characters.
    std::string Cut = "Skipped " + (ProgramDir + "1234567890").substr(0, 244 - 8 - 15 - 3) + "...: path too long";
    // Of the 244 characters, "Skipped " takes 8, ": path too long" 15 and the dots 3, which leaves
    // 218 for the path.
    EXPECT_EQ(Cut.size(), 244U);
    EXPECT_NE(Run.Stdout.find(WarningLine(Cut)), std::string::npos) << Escaped(Run.Stdout);
    std::string CutDir = "Skipped " + (ProgramDir + std::string(9, 'c')).substr(0, 244 - 8 - 15 - 3) + "...: path too long";
    EXPECT_NE(Run.Stdout.find(WarningLine(CutDir)), std::string::npos) << Escaped(Run.Stdout);
}

} // namespace
