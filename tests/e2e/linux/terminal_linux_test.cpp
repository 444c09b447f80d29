// End to end on a terminal: the same run on a pseudo-terminal and into a pipe. The pipe gets the
// code page 866 bytes unchanged; the screen shows the text in UTF-8 under a UTF-8 locale, and one
// progress row however long the paths are.
#include "tests/support/program_output.h"
#include "tests/support/scan_tree.h"
#include "tests/support/terminal_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testing_support;

class TerminalTest : public ScanTest {
protected:
    // Three levels, each with one sub-directory, the deepest path far wider than 80 columns, with
    // a Cyrillic name in the middle ("привет" in UTF-8 on disk).
    void SetUp() override
    {
        ScanTest::SetUp();
        WriteBytes("lib/" + A + "/a.txt", "");
        WriteBytes("lib/" + A + "/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82/b.txt", "");
        WriteBytes("lib/" + A + "/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82/" + B + "/c.txt", "");
    }

    // The run with standard output on a terminal of Columns columns, in the locale given.
    ChildResult RunOnTerminal(unsigned short Columns, const std::string& Locale)
    {
        ProgramRun Run;
        Run.Args = {"/usr/bin/env", "-i", "LANG=" + Locale, DOREVO_BINARY, "lib", "t.cfg", "l.lst"};
        Run.WorkingDirectory = Root;
        Run.TerminalColumns = Columns;
        return RunProgram(Run);
    }

    const std::string A = std::string(50, 'a');
    const std::string B = std::string(50, 'b');
    // The directories as the program writes them: upper-cased, code page 866.
    const std::string Second = "LIB\\" + std::string(50, 'A') + "\\";
    const std::string Third = Second + "\x8F\x90\x88\x82\x85\x92\\";
    const std::string Deepest = Third + std::string(50, 'B') + "\\";
};

TEST_F(TerminalTest, APipeGetsTheBytesUnchanged)
{
    ChildResult Run = RunOnLib();
    EXPECT_EQ(Run.ExitCode, 0);
    std::string Expected = Console(Progress("LIB\\") + Progress(Second) + Progress(Third) + Progress(Deepest) +
                                   ScanSummary("3", "LIB\\", "4"));
    EXPECT_EQ(Run.Stdout, Expected) << Escaped(Run.Stdout);
}

TEST_F(TerminalTest, AUtf8TerminalShowsUtf8AndOneProgressRow)
{
    ChildResult Run = RunOnTerminal(80, "C.UTF-8");
    EXPECT_EQ(Run.ExitCode, 0);
    EXPECT_EQ(Run.Stdout.find('\xFE'), std::string::npos) << Escaped(Run.Stdout);
    TerminalScreen Screen(80);
    Screen.Show(Run.Stdout);
    // The deepest directory's row, fitted into 79 columns: its start, "..." and its end.
    const std::string Row = "    LIB\\" + std::string(50, 'A') + "\\\xD0\x9F\xD0\xA0\xD0\x98\xD0\x92\xD0\x95\xD0\xA2\\" +
                            std::string(50, 'B') + "\\";
    const std::string Fitted = Row.substr(0, 38) + "..." + std::string(37, 'B') + "\\";
    const std::vector<std::string> Expected = {
        "",
        "List builder for Morrowdex [ver 0.5] // by Dorevo authors [dorevo@localhost]",
        " \xE2\x96\xA0 Preparing",
        " \xE2\x96\xA0 Serching for files in LIB\\:",
        Fitted,
        " \xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0 3 files were found in LIB\\ [4 subdirs]",
        " \xE2\x96\xA0 Making topics.cfg [T.CFG]",
        " \xE2\x96\xA0 Making list [L.LST]",
        " \xE2\x96\xA0 Shutdowning",
        "[memory leak = 0]",
    };
    EXPECT_EQ(Screen.Text(), Expected) << Escaped(Run.Stdout);
    // The outputs are the program's, whatever the console is.
    EXPECT_NE(ReadBytes("t.cfg").find(Deepest), std::string::npos);
}

TEST_F(TerminalTest, ATerminalOfAnotherEncodingGetsTheBytesFittedToItsWidth)
{
    ChildResult Run = RunOnTerminal(40, "C");
    EXPECT_EQ(Run.ExitCode, 0);
    TerminalScreen Screen(40);
    Screen.Show(Run.Stdout);
    std::vector<std::string> Rows = Screen.Text();
    ASSERT_GE(Rows.size(), 7u);
    // Heading, the one progress row left, and the summary, which wraps like any line.
    const std::string Row = "    " + Deepest;
    EXPECT_EQ(Rows[4], " \xFE Serching for files in LIB\\:");
    EXPECT_EQ(Rows[5], Row.substr(0, 18) + "..." + Row.substr(Row.size() - 18));
    EXPECT_EQ(Rows[6] + Rows[7], " \xFE\xFE\xFE 3 files were found in LIB\\ [4 subdirs]");
}

} // namespace
