// End to end: hostile trees. Unreadable entries, loops of links and mounts, links leading out of
// the tree, pipes and devices, names and paths the outputs cannot hold, huge sparse files and a
// tree that changes while it is scanned: every run ends, and in the outcome the program defines.
#include "tests/support/linux/fault_runs.h"
#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

std::string Skipped(const std::string& PathPart, const std::string& Reason)
{
    return WarningLine("Skipped " + PathPart + Reason);
}

std::string Outside(const std::string& PathPart)
{
    return Skipped(PathPart, ": link leads outside LIB\\");
}

std::string Loop(const std::string& PathPart)
{
    return Skipped(PathPart, ": directory loop");
}

// The warning for a path that would pass 255 characters: its path part is cut to end in "..."
// so that the text keeps 244 characters and its line end.
std::string TooLong(const std::string& PathPart)
{
    const std::string Reason = ": path too long";
    std::string Text = "Skipped " + PathPart + Reason;
    if (Text.size() <= 244) return WarningLine(Text);
    return WarningLine("Skipped " + PathPart.substr(0, 244 - 8 - Reason.size() - 3) + "..." + Reason);
}

class HostileTreeTest : public TempTree {
protected:
    // A run over lib writing t.cfg and l.lst, killed should it ever block.
    ChildResult RunOnLib() { return RunCommand(Root, Prefixed(Guard, Dorevo({"lib", "t.cfg", "l.lst"}))); }

    static std::string Console(const std::string& ScanPart)
    {
        return Banner + Preparing + ScanHeading("LIB\\") + ScanPart + MakingTopics("T.CFG") + MakingList("L.LST") +
               ShutdownReport;
    }

    void Link(const std::string& Target, const std::string& Relative) const
    {
        ASSERT_EQ(::symlink(Target.c_str(), HostPath(Relative).c_str()), 0) << Relative;
    }

    void Fifo(const std::string& Relative) const
    {
        ASSERT_EQ(::mkfifo(HostPath(Relative).c_str(), 0666), 0) << Relative;
    }

    void Mode(const std::string& Relative, mode_t Bits) const
    {
        ASSERT_EQ(::chmod(HostPath(Relative).c_str(), Bits), 0) << Relative;
    }

    // Lets nobody reach the tree and write its outputs into out/.
    void OpenToNobody() const
    {
        Mode("", 0755);
        MakeDir("out");
        Mode("out", 0777);
    }
};

TEST_F(HostileTreeTest, UnreadableDirectoriesAndDescriptionFilesArePassedOverSilently)
{
    WriteBytes("lib/a.txt", "a");
    WriteBytes("lib/secret.txt", "s");
    WriteBytes("lib/descript.ion", "a.txt From ion\r\n");
    WriteBytes("lib/files.bbs", "a.txt From bbs\r\n");
    WriteBytes("lib/sub/b.txt", "b");
    WriteBytes("lib/sub/descript.ion", "b.txt From sub\r\n");
    WriteBytes("lib/sub/locked/x.txt", "x");
    Mode("lib/descript.ion", 0);
    Mode("lib/sub/descript.ion", 0);
    Mode("lib/secret.txt", 0);
    Mode("lib/sub/locked", 0);
    OpenToNobody();

    ChildResult Result = RunCommand(Root, Prefixed(Unprivileged(), Dorevo({"lib", "out/t.cfg", "out/l.lst"})));
    EXPECT_EQ(Result.ExitCode, 0);
    // No warning: the locked directory counts and adds nothing, the unreadable descript.ion
    // gives way to files.bbs, and an unreadable file is catalogued from its listing alone.
    EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanHeading("LIB\\") + Progress("LIB\\") + Progress("LIB\\SUB\\") +
                                 Progress("LIB\\SUB\\LOCKED\\") + ScanSummary("3", "LIB\\", "3") +
                                 MakingTopics("OUT\\T.CFG") + MakingList("OUT\\L.LST") + ShutdownReport)
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("out/t.cfg"), Topic("A", "LIB\\A.TXT", "From bbs") + Topic("SECRET", "LIB\\SECRET.TXT") +
                                          Topic("B", "LIB\\SUB\\B.TXT"));
}

TEST_F(HostileTreeTest, SymbolicLinkLoopsOfEveryShapeEndWithAWarningEach)
{
    WriteBytes("lib/a/fa.txt", "");
    WriteBytes("lib/b/fb.txt", "");
    Link("..", "lib/a/up");      // back to the root
    Link("../b", "lib/a/toB");   // a ring of two links
    Link("../a", "lib/b/toA");
    Link(".", "lib/self");       // itself
    Link(HostPath("lib"), "lib/abs");  // the root by its absolute path
    Link("me", "lib/me");        // a link to itself leads nowhere and is dropped silently

    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0);
    // The links to a directory on the path are loops; the ring's links lead to directories listed
    // under their own paths, and are passed over without a word.
    for (const std::string& Warning : {Loop("LIB\\self"), Loop("LIB\\abs"), Loop("LIB\\A\\up")}) {
        EXPECT_EQ(Occurrences(Result.Stdout, Warning), 1U) << Warning << Escaped(Result.Stdout);
    }
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 3U) << Escaped(Result.Stdout);
    EXPECT_NE(Result.Stdout.find(ScanSummary("2", "LIB\\", "3") + MakingTopics("T.CFG")), std::string::npos)
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("FA", "LIB\\A\\FA.TXT") + Topic("FB", "LIB\\B\\FB.TXT"));
}

TEST_F(HostileTreeTest, LinksToDirectoriesInsideTheTreeAreNeverEnteredSoEachDirectoryIsListedOnce)
{
    // Thirty levels, each with two links to the next: followed, they would list 2^30 paths.
    constexpr int Levels = 30;
    std::string Expected;
    for (int Level = 0; Level < Levels; ++Level) {
        std::string Dir = "lib/d" + std::to_string(Level);
        WriteBytes(Dir + "/f.txt", "");
        if (Level + 1 < Levels) {
            Link("../d" + std::to_string(Level + 1), Dir + "/a");
            Link("../d" + std::to_string(Level + 1), Dir + "/b");
        }
    }
    // A link to the root from deep inside is a loop; a link to a file is followed as before.
    Link("..", "lib/d29/root");
    Link("../d1/f.txt", "lib/d0/linked.txt");
    // The root named on the command line may itself be a link.
    Link("lib", "alias");
    for (const std::string& Top : {std::string("lib"), std::string("alias")}) {
        SCOPED_TRACE(Top);
        ChildResult Result = RunCommand(Root, Prefixed(Guard, Dorevo({Top, "t.cfg", "l.lst"})));
        EXPECT_EQ(Result.ExitCode, 0);
        std::string Shown = Top == "lib" ? "LIB\\" : "ALIAS\\";
        EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 1U) << Escaped(Result.Stdout);
        EXPECT_EQ(Occurrences(Result.Stdout, Loop(Shown + "D29\\root")), 1U) << Escaped(Result.Stdout);
        EXPECT_NE(Result.Stdout.find(ScanSummary("31", Shown, "31")), std::string::npos) << Escaped(Result.Stdout);
        std::string Topics = ReadBytes("t.cfg");
        EXPECT_EQ(Occurrences(Topics, "\r\n"), 31U);
        EXPECT_EQ(Occurrences(Topics, Topic("LINKED", Shown + "D0\\LINKED.TXT")), 1U);
        for (int Level = 0; Level < Levels; ++Level) {
            std::string Path = Shown + "D" + std::to_string(Level) + "\\F.TXT";
            EXPECT_EQ(Occurrences(Topics, Topic("F", Path)), 1U) << Path;
        }
    }
}

TEST_F(HostileTreeTest, ARootOf255CharactersListsEachOfItsEntriesAsTooLong)
{
    // "R", four levels of 50 and one of 49 make 255 characters, with no room for a backslash.
    std::string Relative = "r";
    std::string Shown = "R";
    for (int Level = 0; Level < 4; ++Level) {
        Relative.append("/").append(50, 'x');
        Shown.append("\\").append(50, 'X');
    }
    Relative.append("/").append(49, 'y');
    Shown.append("\\").append(49, 'Y');
    ASSERT_EQ(Shown.size(), 255U);
    WriteBytes(Relative + "/a.txt", "");
    WriteBytes(Relative + "/descript.ion", "a.txt Lost\r\n");
    MakeDir(Relative + "/sub");
    ChildResult Result = RunCommand(Root, Prefixed(Guard, Dorevo({Relative, "t.cfg", "l.lst"})));
    EXPECT_EQ(Result.ExitCode, 0);
    // The three warnings are one text: the path part is cut to end in "..." before the names.
    const std::string Warning = TooLong(Shown + "\\" + "a.txt");
    for (const char* Name : {"descript.ion", "sub"}) EXPECT_EQ(TooLong(Shown + "\\" + Name), Warning);
    EXPECT_EQ(Occurrences(Result.Stdout, Warning), 3U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 3U) << Escaped(Result.Stdout);
    // The summary line keeps its first 255 characters, which the root's path fills.
    EXPECT_EQ(Occurrences(Result.Stdout, " 0 files were found in "), 1U) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), "");
}

TEST_F(HostileTreeTest, BindMountLoopEndsWithAWarningWhileAPlainSecondPathIsScanned)
{
    if (!RunningAsRoot()) GTEST_SKIP() << NeedsRoot;
    WriteBytes("lib/sub/in.txt", "");
    MakeDir("lib/sub/bind");
    WriteBytes("lib/other/o.txt", "");
    MakeDir("lib/sub/view");

    ChildResult Result = RunCommand(
        Root, Prefixed(Guard, InOwnMounts("mount --bind lib lib/sub/bind && mount --bind lib/other lib/sub/view && "
                                          "exec \"$0\" \"$@\"",
                                          {"lib", "t.cfg", "l.lst"})));
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, Loop("LIB\\SUB\\bind")), 1U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 1U) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"),
              Topic("O", "LIB\\OTHER\\O.TXT") + Topic("IN", "LIB\\SUB\\IN.TXT") + Topic("O", "LIB\\SUB\\VIEW\\O.TXT"));
}

// A loop entry beside a real directory whose name differs from it only in letter case, the real
// one listed first: entering it binds the shared upper-cased path to it, so the loop entry must
// be judged by what its listing gave and not by that path.
enum class LoopKind { LinkToItself, LinkToParent, BindMount };

struct CaseLoopRow {
    const char* Name;
    LoopKind Kind;
    const char* Parent;      // the directory holding the pair, inside the tree
    const char* ShownParent; // that directory as the warning shows it
    const char* Dirs;        // directories counted: the loop entry is not one
};

void PrintTo(const CaseLoopRow& Row, std::ostream* Out)
{
    *Out << Row.Name;
}

class CaseLoopTest : public HostileTreeTest, public ::testing::WithParamInterface<CaseLoopRow> {
protected:
    // The entries of a directory in the order the host lists them.
    std::vector<std::string> ListingOrder(const std::string& Relative) const
    {
        std::vector<std::string> Names;
        DIR* Listing = ::opendir(HostPath(Relative).c_str());
        if (Listing == nullptr) return Names;
        while (const dirent* Entry = ::readdir(Listing)) Names.emplace_back(Entry->d_name);
        ::closedir(Listing);
        return Names;
    }

    void MakeLoopEntry(const CaseLoopRow& Row, const std::string& Relative) const
    {
        if (Row.Kind == LoopKind::BindMount) {
            MakeDir(Relative);
        } else {
            Link(Row.Kind == LoopKind::LinkToItself ? "." : "..", Relative);
        }
    }

    // The order of a listing is the file system's: name pairs are made in both orders until the
    // host lists the real directory (the lower-case name, holding a.txt) before the loop entry
    // (the upper-case one). Gives the upper-case name, or the empty text when no pair comes out so.
    std::string MakeRealDirectoryListedFirst(const CaseLoopRow& Row) const
    {
        for (const char* Lower : {"up", "dn", "x", "sub", "loop", "dir", "in", "zz"}) {
            std::string Upper = Lower;
            for (char& Ch : Upper) Ch = static_cast<char>(Ch - 'a' + 'A');
            const std::string Real = std::string(Row.Parent) + "/" + Lower;
            const std::string Loop = std::string(Row.Parent) + "/" + Upper;
            for (bool RealMadeFirst : {true, false}) {
                if (!RealMadeFirst) MakeLoopEntry(Row, Loop);
                WriteBytes(Real + "/a.txt", "a");
                if (RealMadeFirst) MakeLoopEntry(Row, Loop);
                std::vector<std::string> Names = ListingOrder(Row.Parent);
                auto RealAt = std::find(Names.begin(), Names.end(), Lower);
                auto LoopAt = std::find(Names.begin(), Names.end(), Upper);
                if (RealAt < LoopAt && LoopAt != Names.end()) return Upper;
                std::filesystem::remove_all(HostPath(Real));
                std::filesystem::remove(HostPath(Loop));
            }
        }
        return {};
    }
};

TEST_P(CaseLoopTest, IsWarnedAboutAndNeverEntered)
{
    const CaseLoopRow& Row = GetParam();
    if (Row.Kind == LoopKind::BindMount && !RunningAsRoot()) GTEST_SKIP() << NeedsRoot;
    MakeDir(Row.Parent);
    const std::string Upper = MakeRealDirectoryListedFirst(Row);
    ASSERT_FALSE(Upper.empty()) << "no name pair is listed with its lower-case directory first";
    const std::string Loop = std::string(Row.Parent) + "/" + Upper;
    std::vector<std::string> Command = Prefixed(Guard, Dorevo({"lib", "t.cfg", "l.lst"}));
    if (Row.Kind == LoopKind::BindMount) {
        const std::string Mount = "mount --bind lib " + Loop;
        if (RunCommand(Root, {"/usr/bin/unshare", "-m", "/bin/sh", "-c", Mount}).ExitCode != 0) {
            GTEST_SKIP() << "a bind mount is not permitted here";
        }
        Command = Prefixed(Guard, InOwnMounts(Mount + " && exec \"$0\" \"$@\"", {"lib", "t.cfg", "l.lst"}));
    }

    ChildResult Result = RunCommand(Root, Command);
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, Skipped(Row.ShownParent + Upper, ": directory loop")), 1U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 1U) << Escaped(Result.Stdout);
    EXPECT_NE(Result.Stdout.find(ScanSummary("1", "LIB\\", Row.Dirs) + MakingTopics("T.CFG")), std::string::npos)
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("A", Row.ShownParent + Upper + "\\A.TXT"));
}

INSTANTIATE_TEST_SUITE_P(
    BesideACaseVariant, CaseLoopTest,
    ::testing::Values(CaseLoopRow{"LinkToItself", LoopKind::LinkToItself, "lib", "LIB\\", "2"},
                      CaseLoopRow{"LinkToParent", LoopKind::LinkToParent, "lib/sub", "LIB\\SUB\\", "3"},
                      CaseLoopRow{"BindMount", LoopKind::BindMount, "lib", "LIB\\", "2"}),
    [](const ::testing::TestParamInfo<CaseLoopRow>& Info) { return std::string(Info.param.Name); });

TEST_F(HostileTreeTest, LinksLeadingOutsideAreNeitherFollowedNorRead)
{
    WriteBytes("lib/sub/b.txt", "");
    WriteBytes("lib/notes.bbs", "b.txt Inside note\r\n");
    WriteBytes("outside/desc", "b.txt SECRET\r\nin.txt SECRET\r\n");
    WriteBytes("outside/secret.txt", "");
    Link("/", "lib/root");
    Link("/etc/passwd", "lib/descript.ion");
    Link("/etc/passwd", "lib/passwd.txt");
    Link("../../outside/desc", "lib/sub/descript.ion");
    Link("../outside/secret.txt", "lib/secret.txt");
    // Links that stay inside the tree are followed, description files among them.
    Link("sub/b.txt", "lib/in.txt");
    Link("../notes.bbs", "lib/sub/files.bbs");

    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0);
    for (const std::string& Warning : {Outside("LIB\\root"), Outside("LIB\\descript.ion"), Outside("LIB\\passwd.txt"),
                                       Outside("LIB\\secret.txt"), Outside("LIB\\SUB\\descript.ion")}) {
        EXPECT_EQ(Occurrences(Result.Stdout, Warning), 1U) << Warning << Escaped(Result.Stdout);
    }
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 5U) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"),
              Topic("IN", "LIB\\IN.TXT") + Topic("NOTES", "LIB\\NOTES.BBS") + Topic("B", "LIB\\SUB\\B.TXT", "Inside note"));
    EXPECT_EQ(ReadBytes("l.lst"), Listed("IN") + Listed("NOTES") + Listed("B", "Inside note"));
}

TEST_F(HostileTreeTest, PipesAndDevicesAreNeverOpened)
{
    WriteBytes("lib/a.txt", "");
    Fifo("lib/descript.ion");
    // A regular description file in another letter case is not hidden by the pipe.
    WriteBytes("lib/DESCRIPT.ION", "a.txt From the regular file\r\n");
    Fifo("lib/pipe.txt");
    Link("/dev/zero", "lib/zero.txt");
    WriteBytes("lib/sub/b.txt", "");
    Link("/dev/zero", "lib/sub/descript.ion");
    WriteBytes("lib/sub/FILES.BBS", "b.txt From files.bbs\r\n");
    WriteBytes("lib/sub/deeper/c.txt", "");
    Fifo("lib/sub/deeper/files.bbs");
    Link("/dev/zero", "lib/sub/deeper/zero");

    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0);
    // Pipes and devices are left out silently, even where a link to one leads outside.
    EXPECT_EQ(Result.Stdout, Console(Progress("LIB\\") + Progress("LIB\\SUB\\") + Progress("LIB\\SUB\\DEEPER\\") +
                                     ScanSummary("3", "LIB\\", "3")))
        << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("A", "LIB\\A.TXT", "From the regular file") +
                                      Topic("B", "LIB\\SUB\\B.TXT", "From files.bbs") +
                                      Topic("C", "LIB\\SUB\\DEEPER\\C.TXT"));
}

// A description file that holds more than it had when it was opened: a file of /proc reports
// size 0 yet reads as text, and is bound into the tree as its descript.ion.
TEST_F(HostileTreeTest, ADescriptionFileIsReadOnlyUpToItsSizeAtOpening)
{
    if (!RunningAsRoot()) GTEST_SKIP() << NeedsRoot;
    struct stat Info;
    ASSERT_EQ(::stat("/proc/version", &Info), 0);
    ASSERT_TRUE(S_ISREG(Info.st_mode));
    ASSERT_EQ(Info.st_size, 0);
    ASSERT_EQ(ReadHostFile("/proc/version").rfind("Linux version ", 0), 0U);
    // Read past its size, the file would describe this one.
    WriteBytes("lib/linux", "");
    WriteBytes("lib/descript.ion", "");

    ChildResult Result = RunCommand(
        Root, Prefixed(Guard, InOwnMounts("mount --bind /proc/version lib/descript.ion && exec \"$0\" \"$@\"",
                                          {"lib", "t.cfg", "l.lst"})));
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Stdout, Console(Progress("LIB\\") + ScanSummary("1", "LIB\\", "1"))) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("LINUX", "LIB\\LINUX"));
}

TEST_F(HostileTreeTest, NamesTheOutputsCannotHoldAreLeftOutAndNeverReachTheConsole)
{
    struct BadName {
        std::string Name;
        std::string Shown;
    } const BadNames[] = {
        {"cr\rname.txt", "cr?name.txt"},     {"lf\nname.txt", "lf?name.txt"},   {"crlf\r\n.txt", "crlf??.txt"},
        {"esc\x1B[2J.txt", "esc?[2J.txt"},   {"bell\x07.txt", "bell?.txt"},     {"tab\tname.txt", "tab?name.txt"},
        {"\x01start.txt", "?start.txt"},     {"end\x1F", "end?"},              {"back\\slash.txt", "back?slash.txt"},
        {"co:lon.txt", "co?lon.txt"},        {"star*.txt", "star?.txt"},       {"what?.txt", "what?.txt"},
    };
    WriteBytes("lib/good.txt", "");
    WriteBytes("lib/descript.ion", "good.txt Fine\r\n");
    for (const BadName& Bad : BadNames) WriteBytes("lib/" + Bad.Name, "");
    // A directory with a bad name is left out with everything below it; one whose name begins
    // with a dot is never entered anyway and gets no warning.
    WriteBytes("lib/dir\x1B/inner.txt", "");
    WriteBytes("lib/.\x1B/hidden.txt", "");
    WriteBytes("lib/sub/ok.txt", "");
    WriteBytes("lib/sub/ctl\x02.txt", "");

    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0);
    for (const BadName& Bad : BadNames) {
        std::string Warning = Skipped("LIB\\" + Bad.Shown, ": name can't be listed");
        EXPECT_EQ(Occurrences(Result.Stdout, Warning), 1U) << Escaped(Warning) << Escaped(Result.Stdout);
    }
    EXPECT_EQ(Occurrences(Result.Stdout, Skipped("LIB\\dir?", ": name can't be listed")), 1U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, Skipped("LIB\\SUB\\ctl?.txt", ": name can't be listed")), 1U)
        << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), std::size(BadNames) + 2) << Escaped(Result.Stdout);
    for (unsigned char Ch : Result.Stdout) {
        EXPECT_TRUE(Ch >= 32 || Ch == '\r' || Ch == '\n') << "console byte " << int{Ch} << Escaped(Result.Stdout);
    }
    EXPECT_NE(Result.Stdout.find(ScanSummary("2", "LIB\\", "2")), std::string::npos) << Escaped(Result.Stdout);
    // Exactly one line per accepted file in both outputs.
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("GOOD", "LIB\\GOOD.TXT", "Fine") + Topic("OK", "LIB\\SUB\\OK.TXT"));
    EXPECT_EQ(ReadBytes("l.lst"), Listed("GOOD", "Fine") + Listed("OK"));
}

TEST_F(HostileTreeTest, PathsAroundTheLimitAreTakenUpTo255AndLeftOutBeyond)
{
    // Program paths: "LIB\" + name for files of the root, "LIB\" + name + "\" for directories.
    const std::string File254(250, 'a');
    const std::string File255(251, 'b');
    const std::string File256(252, 'c');
    const std::string Dir254(249, 'd');  // "LIB\" + 249 + "\" is 254: a one-character file fits
    const std::string Dir255(250, 'e');  // 255: entered, but nothing in it fits
    const std::string Dir256(251, 'g');
    const std::string Mid(100, 'h');     // holds a file of 300: "LIB\" + 100 + "\" + 195
    const std::string File300(195, 'f');
    WriteBytes("lib/" + File254, "");
    WriteBytes("lib/" + File255, "");
    WriteBytes("lib/" + File256, "");
    WriteBytes("lib/" + Dir254 + "/x", "");
    // Its description file's path would pass 255: it counts as absent, and the path cut to 255
    // ("...\d" and "...\f") must not open these in its place.
    WriteBytes("lib/" + Dir254 + "/descript.ion", "x Too far\r\n");
    WriteBytes("lib/" + Dir254 + "/FILES.BBS", "x Too far as well\r\n");
    WriteBytes("lib/" + Dir254 + "/d", "x Not a description file\r\n");
    WriteBytes("lib/" + Dir254 + "/f", "x Not a description file either\r\n");
    WriteBytes("lib/" + Dir255 + "/y", "");
    WriteBytes("lib/" + Dir256 + "/z", "");
    WriteBytes("lib/" + Mid + "/" + File300, "");
    // A chain of directories deeper than any path can be: "LIB\" + "N\" per level stops at 125.
    std::string Chain = "lib";
    for (int Level = 0; Level < 130; ++Level) Chain += "/n";
    MakeDir(Chain);

    ChildResult Result = RunOnLib();
    EXPECT_EQ(Result.ExitCode, 0);
    auto Upper = [](std::string Text) {
        for (char& Ch : Text) Ch = static_cast<char>(Ch - 'a' + 'A');
        return Text;
    };
    std::string Level125 = "LIB\\";
    for (int Level = 0; Level < 125; ++Level) Level125 += "N\\";
    const std::string Warnings[] = {
        TooLong("LIB\\" + File256),
        TooLong("LIB\\" + Dir256),
        TooLong("LIB\\" + Upper(Dir255) + "\\y"),
        TooLong("LIB\\" + Upper(Mid) + "\\" + File300),
        TooLong(Level125 + "n"),
    };
    for (const std::string& Warning : Warnings) {
        EXPECT_EQ(Occurrences(Result.Stdout, Warning), 1U) << Warning << Escaped(Result.Stdout);
    }
    // The two description files that cannot be read are warned about too; their path part is cut
    // before their names, so both give one text.
    const std::string DescriptionWarning = TooLong("LIB\\" + Upper(Dir254) + "\\descript.ion");
    EXPECT_EQ(TooLong("LIB\\" + Upper(Dir254) + "\\FILES.BBS"), DescriptionWarning);
    EXPECT_EQ(Occurrences(Result.Stdout, DescriptionWarning), 2U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), std::size(Warnings) + 2) << Escaped(Result.Stdout);
    // Every directory is visited once: the root, the two long ones that fit, the one holding the
    // 300-character path and 125 levels of the chain.
    EXPECT_NE(Result.Stdout.find(ScanSummary("5", "LIB\\", "129")), std::string::npos) << Escaped(Result.Stdout);
    const std::string In254 = "LIB\\" + Upper(Dir254) + "\\";
    EXPECT_EQ(ReadBytes("t.cfg"), Topic(Upper(File254), "LIB\\" + Upper(File254)) +
                                      Topic(Upper(File255), "LIB\\" + Upper(File255)) + Topic("D", In254 + "D") +
                                      Topic("F", In254 + "F") + Topic("X", In254 + "X"));
}

TEST_F(HostileTreeTest, HugeSparseFilesAreTaggedBySizeWithoutBeingRead)
{
    constexpr long long GiB = 1024LL * 1024 * 1024;
    struct Sparse {
        const char* Name;
        long long Size;
        const char* Tag;
    } const Files[] = {
        {"s16383.txt", 16383, ""},
        {"s16384.txt", 16384, "[CUT] "},
        {"s2g-1.txt", 2 * GiB - 1, "[CUT] "},
        {"s2g.txt", 2 * GiB, "[CUT] "},
        // Its low 32 bits alone would make it a small file.
        {"s4g100.txt", 4 * GiB + 100, "[CUT] "},
        {"s4g16384.txt", 4 * GiB + 16384, "[CUT] "},
    };
    std::string Expected;
    for (const Sparse& File : Files) {
        MakeSparse(std::string("lib/") + File.Name, File.Size);
        // Nobody may read them, so a tag that comes out right was made from the size alone.
        Mode(std::string("lib/") + File.Name, 0);
        std::string Name = File.Name;
        for (char& Ch : Name) Ch = static_cast<char>(Ch >= 'a' && Ch <= 'z' ? Ch - 'a' + 'A' : Ch);
        Expected += Topic(File.Tag + Name.substr(0, Name.find('.')), "LIB\\" + Name);
    }
    OpenToNobody();

    ChildResult Result = RunCommand(Root, Prefixed(Unprivileged(), Dorevo({"lib", "out/t.cfg", "out/l.lst"})));
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("out/t.cfg"), Expected);
}

TEST_F(HostileTreeTest, SparseDescriptionFileAndFooterOfTerabytesEndInSecondsWithTheLinesOfASmallFile)
{
    constexpr long long TiB = 1LL << 40;
    // Text, a hole of Size bytes in all, then the rest of the text at the very end.
    auto MakeFile = [this](const std::string& Relative, const std::string& Head, long long Size, const std::string& Tail) {
        MakeSparse(Relative, Size);
        int Descriptor = ::open(HostPath(Relative).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(Descriptor, 0);
        ASSERT_EQ(::pwrite(Descriptor, Head.data(), Head.size(), 0), static_cast<ssize_t>(Head.size()));
        ASSERT_EQ(::pwrite(Descriptor, Tail.data(), Tail.size(), Size - static_cast<long long>(Tail.size())),
                  static_cast<ssize_t>(Tail.size()));
        ::close(Descriptor);
        int Probe = ::open(HostPath(Relative).c_str(), O_RDONLY | O_CLOEXEC);
        off_t Data = ::lseek(Probe, static_cast<off_t>(Head.size()) + 4096, SEEK_DATA);
        ::close(Probe);
        if (Data <= static_cast<off_t>(Head.size()) + 4096) GTEST_SKIP() << "the file system under the temp dir does not report holes";
    };
    WriteBytes("lib/a.txt", "");
    WriteBytes("lib/b.txt", "");
    const std::string DescriptionHead = "a.txt First\r\nrunning on", DescriptionTail = "\rb.txt Second\r\n";
    const std::string FooterHead = "Top\r\n", FooterTail = "\rBottom\r\n";
    MakeFile("lib/descript.ion", DescriptionHead, 15 * TiB, DescriptionTail);
    if (IsSkipped()) return;
    MakeFile("foot.txt", FooterHead, 15 * TiB, FooterTail);
    ChildResult Huge = RunCommand(Root, Prefixed(Guard, Dorevo({"lib", "t.cfg", "l.lst", "", "foot.txt"})));
    ASSERT_EQ(Huge.ExitCode, 0) << Escaped(Huge.Stdout);
    std::string HugeTopics = ReadBytes("t.cfg");
    std::string HugeList = ReadBytes("l.lst");

    // The same text with a hole of 300 bytes, written out.
    WriteBytes("lib/descript.ion", DescriptionHead + std::string(300, '\0') + DescriptionTail);
    WriteBytes("foot.txt", FooterHead + std::string(300, '\0') + FooterTail);
    ChildResult Small = RunCommand(Root, Prefixed(Guard, Dorevo({"lib", "t.cfg", "l.lst", "", "foot.txt"})));
    ASSERT_EQ(Small.ExitCode, 0) << Escaped(Small.Stdout);
    EXPECT_EQ(Huge.Stdout, Small.Stdout);
    EXPECT_EQ(HugeTopics, ReadBytes("t.cfg"));
    EXPECT_EQ(HugeList, ReadBytes("l.lst"));
    EXPECT_EQ(HugeList, Listed("A", "First") + Listed("B", "Second") + "Top\r\n" + std::string(255, '\0') + "\r\nBottom\r\n");
}

// A loop run in a child process until the object ends; it may make nothing but system calls on
// what was prepared before (the child of a test process).
class Background {
public:
    template <class Loop>
    explicit Background(Loop Body)
    {
        Pid = ::fork();
        if (Pid != 0) return;
        for (std::size_t Round = 0; Round < 50'000'000; ++Round) Body(Round);
        ::_exit(0);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    ~Background()
    {
        if (Pid <= 0) return;
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }

private:
    pid_t Pid = -1;
};

TEST_F(HostileTreeTest, EntriesVanishingOrSwappedDuringTheScanNeverSpoilARun)
{
    for (const char* Name : {"s1", "s2", "s3"}) WriteBytes(std::string("lib/stable/") + Name + ".txt", "");
    WriteBytes("lib/stable/descript.ion", "s2.txt Stays\r\n");
    const std::string StableTopics = Topic("S1", "LIB\\STABLE\\S1.TXT") + Topic("S2", "LIB\\STABLE\\S2.TXT", "Stays") +
                                     Topic("S3", "LIB\\STABLE\\S3.TXT");
    // Directories with a file, a description file and a sub-directory come and go, four ahead
    // of the ones removed.
    struct Churned {
        std::string Dir, File, Descriptions, Sub;
    };
    std::vector<Churned> Churn;
    for (int I = 0; I < 8; ++I) {
        std::string Dir = HostPath("lib/churn/d" + std::to_string(I));
        Churn.push_back({Dir, Dir + "/f.txt", Dir + "/descript.ion", Dir + "/sub"});
    }
    MakeDir("lib/churn");
    Background Churner([&Churn](std::size_t Round) {
        const Churned& Made = Churn[Round % 8];
        const Churned& Gone = Churn[(Round + 4) % 8];
        ::mkdir(Made.Dir.c_str(), 0755);
        ::mkdir(Made.Sub.c_str(), 0755);
        int File = ::open(Made.File.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (File >= 0) ::close(File);
        File = ::open(Made.Descriptions.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (File >= 0) {
            (void)!::write(File, "f.txt Churned\r\n", 15);
            ::close(File);
        }
        ::unlink(Gone.File.c_str());
        ::unlink(Gone.Descriptions.c_str());
        ::rmdir(Gone.Sub.c_str());
        ::rmdir(Gone.Dir.c_str());
    });
    // A directory of the tree, with a description file, trades places with a link to a directory
    // outside that holds names and descriptions of its own: listed as the one, it may be opened
    // as the other.
    WriteBytes("lib/swap/x/leak.txt", "");
    WriteBytes("lib/swap/x/descript.ion", "");
    WriteBytes("outside/leak.txt", "");
    WriteBytes("outside/secret.txt", "");
    WriteBytes("outside/descript.ion", "leak.txt SECRET\r\n");
    Link("../../outside", "lib/swap/.link");
    const std::string X = HostPath("lib/swap/x");
    const std::string Parked = HostPath("lib/swap/.dir");
    const std::string Linked = HostPath("lib/swap/.link");
    Background Swapper([&](std::size_t) {
        ::rename(X.c_str(), Parked.c_str());
        ::rename(Linked.c_str(), X.c_str());
        ::rename(X.c_str(), Linked.c_str());
        ::rename(Parked.c_str(), X.c_str());
    });

    const std::string LinkWarning = Outside("LIB\\SWAP\\x");
    for (int Run = 0; Run < 100; ++Run) {
        SCOPED_TRACE("run " + std::to_string(Run));
        ChildResult Result = RunOnLib();
        ASSERT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        ASSERT_TRUE(Result.Stdout.ends_with(ShutdownReport)) << Escaped(Result.Stdout);
        // The only warning there can be: the link, when the listing meets it in place.
        ASSERT_EQ(Occurrences(Result.Stdout, "Warning: "), Occurrences(Result.Stdout, LinkWarning))
            << Escaped(Result.Stdout);
        std::string Topics = ReadBytes("t.cfg");
        std::string List = ReadBytes("l.lst");
        ASSERT_NE(Topics.find(StableTopics), std::string::npos) << Escaped(Topics);
        ASSERT_EQ(Topics.find("SECRET"), std::string::npos) << Escaped(Topics);
        ASSERT_EQ(List.find("SECRET"), std::string::npos) << Escaped(List);
        // Whatever the scan caught of the changes, both outputs hold one line per catalogued file.
        ASSERT_EQ(Occurrences(List, "\r\n"), Occurrences(Topics, "\r\n"));
    }
}

TEST_F(HostileTreeTest, ALinkFlippingBetweenInsideAndOutsideNeverLendsTheOutsideSizeOrKind)
{
    // Two links flip as fast as they can: big.txt between a text of 100 bytes inside and one of
    // 20,000 outside (which would be "[CUT] "), d between a directory inside (passed over) and a
    // file outside (which would be catalogued).
    WriteBytes("lib/in/small.txt", std::string(100, 's'));
    WriteBytes("lib/sub/f.txt", "f");
    WriteBytes("outside/big.txt", std::string(20000, 'b'));
    WriteBytes("outside/d", "d");
    struct Flip {
        std::string Link, Staged, Inside, Outside;
    };
    const std::vector<Flip> Flips = {{HostPath("lib/big.txt"), HostPath("big.new"), "in/small.txt", "../outside/big.txt"},
                                     {HostPath("lib/d"), HostPath("d.new"), "sub", "../outside/d"}};
    for (const Flip& Each : Flips) ASSERT_EQ(::symlink(Each.Inside.c_str(), Each.Link.c_str()), 0);
    Background Flipper([&Flips](std::size_t Round) {
        for (const Flip& Each : Flips) {
            ::unlink(Each.Staged.c_str());
            (void)!::symlink((Round % 2 == 0 ? Each.Outside : Each.Inside).c_str(), Each.Staged.c_str());
            ::rename(Each.Staged.c_str(), Each.Link.c_str());
        }
    });
    const std::string Warnings[] = {Outside("LIB\\big.txt"), Outside("LIB\\d")};
    // With the helpers on, and off (the limit of 255 keeps them off).
    for (int Run = 0; Run < 120; ++Run) {
        bool Helpers = Run % 2 == 0;
        SCOPED_TRACE("run " + std::to_string(Run) + (Helpers ? ", helpers on" : ", helpers off"));
        std::vector<std::string> Command = Dorevo({"lib", "t.cfg", "l.lst"});
        if (!Helpers) Command = Prefixed({"/usr/bin/prlimit", "--nofile=255", "--"}, Command);
        ChildResult Result = RunCommand(Root, Prefixed(Guard, Command));
        ASSERT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        ASSERT_EQ(Occurrences(Result.Stdout, "Warning: "),
                  Occurrences(Result.Stdout, Warnings[0]) + Occurrences(Result.Stdout, Warnings[1]))
            << Escaped(Result.Stdout);
        std::string Topics = ReadBytes("t.cfg");
        ASSERT_NE(Topics.find(Topic("F", "LIB\\SUB\\F.TXT")), std::string::npos) << Escaped(Topics);
        ASSERT_EQ(Topics.find("[CUT] BIG"), std::string::npos) << Escaped(Topics);
        ASSERT_EQ(Topics.find("LIB\\D\r\n"), std::string::npos) << Escaped(Topics);
    }
}

// ---- A root whose real path passes PATH_MAX ---------------------------------------------------------

// Seventeen levels of 255-byte names below the temp dir, so that the real path of anything at the
// last level passes 4,096 bytes; "dl" leads to the ninth level and "rest" there to the last, so
// that the root "dl/rest/ft/tree" is short as typed. Everything is made step by step from
// directory handles.
class DeepRootTest : public HostileTreeTest {
protected:
    void SetUp() override
    {
        HostileTreeTest::SetUp();
        int At = ::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(At, 0);
        std::string NinthToLast;
        std::string FirstToNinth;
        for (int Level = 1; Level <= 17; ++Level) {
            std::string Name = std::string(254, 'd') + static_cast<char>('a' + Level - 1);
            ASSERT_EQ(::mkdirat(At, Name.c_str(), 0755), 0) << Level;
            int Next = ::openat(At, Name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(Next, 0) << Level;
            ::close(At);
            At = Next;
            (Level <= 9 ? FirstToNinth : NinthToLast) += (Level == 1 || Level == 10 ? "" : "/") + Name;
            if (Level == 9) Ninth = ::dup(At);
        }
        ASSERT_EQ(::symlinkat(FirstToNinth.c_str(), AtRoot(), "dl"), 0);
        ASSERT_EQ(::symlinkat(NinthToLast.c_str(), Ninth, "rest"), 0);
        ASSERT_EQ(::mkdirat(At, "ft", 0755), 0);
        ::close(At);
        MakeDir("dl/rest/ft/tree");
        Tree = ::open(HostPath("dl/rest/ft/tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(Tree, 0);
        for (char Letter = 'a'; Letter <= 'h'; ++Letter) WriteBytes(std::string("dl/rest/ft/tree/") + Letter + "/f1.txt", "");
        WriteBytes("dl/rest/ft/tree/e/descript.ion", "f1.txt Inside\r\n");
        WriteBytes("outside/f1.txt", "");
        WriteBytes("outside/secret.txt", "");
        WriteBytes("outside/descript.ion", "f1.txt SECRET\r\nsecret.txt SECRET\r\n");
    }

    void TearDown() override
    {
        if (Tree >= 0) ::close(Tree);
        if (Ninth >= 0) ::close(Ninth);
        if (RootHandle >= 0) ::close(RootHandle);
        // The clean-up of the temp tree walks it by whole paths, which these pass; rm walks by handles.
        (void)RunCommand("/", {"/bin/rm", "-rf", Root});
        HostileTreeTest::TearDown();
    }

    int AtRoot()
    {
        if (RootHandle < 0) RootHandle = ::open(Root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        return RootHandle;
    }

    ChildResult RunOnDeepRoot() { return RunCommand(Root, Prefixed(Guard, Dorevo({"dl/rest/ft/tree", "t.cfg", "l.lst"}))); }

    static std::string DeepWarning(const std::string& Name)
    {
        return WarningLine("Skipped DL\\REST\\FT\\TREE\\" + Name + ": link leads outside DL\\REST\\FT\\TREE\\");
    }

    int Tree = -1;
    int Ninth = -1;
    int RootHandle = -1;
};

TEST_F(DeepRootTest, LinksAreJudgedByWhereTheyLeadAtAnyDepth)
{
    // Inside: relative links, and absolute ones whose short text runs through the links above.
    // Links to directories inside are passed over without a warning; links to files are followed.
    ASSERT_EQ(::symlinkat("a", Tree, "in"), 0);
    ASSERT_EQ(::symlinkat((Root + "/dl/rest/ft/tree/b").c_str(), Tree, "abs"), 0);
    ASSERT_EQ(::symlinkat("e/f1.txt", Tree, "same.txt"), 0);
    ASSERT_EQ(::symlinkat((Root + "/dl/rest/ft/tree/b/f1.txt").c_str(), Tree, "absfile.txt"), 0);
    ASSERT_EQ(::symlinkat("../tree/absfile.txt", Tree, "chain.txt"), 0);
    // Outside: a directory and a description file.
    ASSERT_EQ(::symlinkat((Root + "/outside").c_str(), Tree, "out"), 0);
    ASSERT_EQ(::symlinkat((Root + "/outside/descript.ion").c_str(), Tree, "descript.ion"), 0);
    ChildResult Result = RunOnDeepRoot();
    ASSERT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, "Warning: "), 2U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, DeepWarning("out")), 1U) << Escaped(Result.Stdout);
    EXPECT_EQ(Occurrences(Result.Stdout, DeepWarning("descript.ion")), 1U) << Escaped(Result.Stdout);
    std::string Topics = ReadBytes("t.cfg");
    for (const std::string& Line : {Topic("SAME", "DL\\REST\\FT\\TREE\\SAME.TXT"),
                                    Topic("ABSFILE", "DL\\REST\\FT\\TREE\\ABSFILE.TXT"),
                                    Topic("CHAIN", "DL\\REST\\FT\\TREE\\CHAIN.TXT"),
                                    Topic("F1", "DL\\REST\\FT\\TREE\\E\\F1.TXT", "Inside")}) {
        EXPECT_NE(Topics.find(Line), std::string::npos) << Escaped(Line) << Escaped(Topics);
    }
    EXPECT_EQ(Topics.find("\\ABS\\"), std::string::npos) << Escaped(Topics);
    EXPECT_EQ(Topics.find("\\IN\\"), std::string::npos) << Escaped(Topics);
    EXPECT_EQ(Topics.find("SECRET"), std::string::npos) << Escaped(Topics);
    EXPECT_EQ(Topics.find("OUT\\"), std::string::npos) << Escaped(Topics);
}

TEST_F(DeepRootTest, ADirectorySwappedForALinkOutsideIsNeverListed)
{
    ASSERT_EQ(::symlinkat((Root + "/outside").c_str(), Tree, ".link"), 0);
    Background Swapper([this](std::size_t) {
        ::renameat(Tree, "e", Tree, ".e");
        ::renameat(Tree, ".link", Tree, "e");
        ::renameat(Tree, "e", Tree, ".link");
        ::renameat(Tree, ".e", Tree, "e");
    });
    // Bounded in runs and in time; unconfined, some 3 runs in 100 listed the outside.
    const auto Start = std::chrono::steady_clock::now();
    for (int Run = 0; Run < 100 && std::chrono::steady_clock::now() - Start < std::chrono::seconds(20); ++Run) {
        SCOPED_TRACE("run " + std::to_string(Run));
        ChildResult Result = RunOnDeepRoot();
        ASSERT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        std::string Topics = ReadBytes("t.cfg");
        std::string List = ReadBytes("l.lst");
        ASSERT_EQ(Topics.find("SECRET"), std::string::npos) << Escaped(Topics);
        ASSERT_EQ(List.find("SECRET"), std::string::npos) << Escaped(List);
        ASSERT_EQ(Topics.find("TREE\\E\\SECRET.TXT"), std::string::npos) << Escaped(Topics);
    }
}

} // namespace
