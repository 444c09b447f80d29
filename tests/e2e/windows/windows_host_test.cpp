// End to end, Windows only: what the Windows host adds to a run. Native attributes, drive-letter
// and "/" arguments, paths past MAX_PATH, read-only outputs and directory links. Expectations
// that hold only under Wine say so.
#include "tests/support/program_output.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"
#include "tests/support/windows/file_attributes.h"
#include "tests/support/windows/wide_text.h"

#include <gtest/gtest.h>


#include <string>

namespace {

using namespace testing_support;

class WindowsHostTest : public TempTree {
protected:
    ChildResult RunOnLib() { return RunDorevo(Root, {"lib", "t.cfg", "l.lst"}); }

    void SetAttributes(const std::string& Relative, DWORD Attributes) const
    {
        ASSERT_TRUE(SetFileAttributesOf(HostPath(Relative), Attributes)) << Relative;
    }
};

TEST_F(WindowsHostTest, HiddenFilesAreLeftOutWhileReadOnlyAndSystemFilesAreCatalogued)
{
    struct Case {
        const char* Name;
        DWORD Attributes;
        bool Catalogued;
    };
    const Case Cases[] = {
        {"plain.txt", FILE_ATTRIBUTE_NORMAL, true},
        {"kept.txt", FILE_ATTRIBUTE_READONLY, true},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM, true},
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN, false},
        {"both.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, false},
    };
    for (const Case& Each : Cases) WriteBytes(std::string("lib/") + Each.Name, "x");
    for (const Case& Each : Cases) SetAttributes(std::string("lib/") + Each.Name, Each.Attributes);
    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    std::string Topics = ReadBytes("t.cfg");
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Name);
        std::string Upper = testing_support::Upper(Each.Name);
        std::string Line = Topic(Upper.substr(0, Upper.find('.')), "LIB\\" + Upper);
        EXPECT_EQ(Topics.find(Line) != std::string::npos, Each.Catalogued) << Escaped(Topics);
    }
}

TEST_F(WindowsHostTest, DriveLetterAndSlashArgumentsNameTheSameTree)
{
    WriteBytes("lib/a.txt", "a");
    // Root is a full path with a drive letter and "/" separators, as the temp tree makes it.
    const std::string Whole = Root + "/lib";
    for (const std::string& Tree : {Whole, Backslashed(Whole)}) {
        SCOPED_TRACE(Tree);
        ChildResult Result = RunDorevo(Root, {Tree, "t.cfg", "l.lst"});
        EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        EXPECT_EQ(ReadBytes("t.cfg"), Topic("A", Upper(Backslashed(Whole)) + "\\A.TXT"));
    }
}

TEST_F(WindowsHostTest, TreesDeeperThanMaxPathAreScanned)
{
    // Each level 40 characters: the host paths pass 260 characters while the program's, and the
    // topics line, stay within 255.
    std::string Deep = "lib";
    constexpr std::size_t Longest = 255 - 15 - 6;
    while (Deep.size() + 40 <= Longest) Deep.append(1, '/').append(39, 'd');
    if (Deep.size() + 2 <= Longest) Deep.append(1, '/').append(Longest - Deep.size() - 1, 'e');
    ASSERT_GT(Root.size() + Deep.size() + 6, 260u);
    WriteBytes(Deep + "/z.txt", "z");
    ASSERT_TRUE(Exists(Deep + "/z.txt"));
    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("Z", Upper(Backslashed(Deep)) + "\\Z.TXT"));
}

TEST_F(WindowsHostTest, AReadOnlyTopicsFileIsNeverReplaced)
{
    WriteBytes("lib/a.txt", "a");
    WriteBytes("t.cfg", "kept");
    SetAttributes("t.cfg", FILE_ATTRIBUTE_READONLY);
    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 255);
    const std::string Stop = ErrorLines("Can't create T.CFG");
    ASSERT_GE(Result.Stdout.size(), Stop.size());
    EXPECT_EQ(Escaped(Result.Stdout.substr(Result.Stdout.size() - Stop.size())), Escaped(Stop));
    EXPECT_EQ(ReadBytes("t.cfg"), "kept");
}

// Directory links follow the rules of links on Linux: a loop and a link leading outside are each
// passed over with a warning, and the run goes on.
TEST_F(WindowsHostTest, DirectoryLinksThatLoopOrLeadOutsideAreWarnedAbout)
{
    WriteBytes("lib/sub/a.txt", "a");
    WriteBytes("outside/b.txt", "b");
    const DWORD Directory = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    const std::wstring Loop = Wide(Backslashed(HostPath("lib/sub/loop")));
    const std::wstring Away = Wide(Backslashed(HostPath("lib/away")));
    ::CreateSymbolicLinkW(Loop.c_str(), Wide(Backslashed(HostPath("lib"))).c_str(), Directory);
    ::CreateSymbolicLinkW(Away.c_str(), Wide(Backslashed(HostPath("outside"))).c_str(), Directory);
    // Wine answers success and makes nothing; real Windows refuses without the right to make links.
    if (::GetFileAttributesW(Loop.c_str()) == INVALID_FILE_ATTRIBUTES || ::GetFileAttributesW(Away.c_str()) == INVALID_FILE_ATTRIBUTES) {
        GTEST_SKIP() << "directory links cannot be made here";
    }
    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_NE(Result.Stdout.find(WarningLine("Skipped LIB\\SUB\\LOOP: directory loop")), std::string::npos) << Escaped(Result.Stdout);
    EXPECT_NE(Result.Stdout.find(WarningLine("Skipped LIB\\AWAY: link leads outside LIB\\")), std::string::npos) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("A", "LIB\\SUB\\A.TXT"));
}

} // namespace
