// The DOS namespace over the host: code page 866 conversions, the command line, resolution of
// program paths in any letter case, directory bindings and the spelling of new files.
#include "platform/platform.h"
#include "platform/common/code_page.h"
#include "platform/linux/internal.h"
#include "platform/linux/syscalls.h"
#include "support/short_string.h"
#include "tests/support/child_process.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::linux_host::Syscall;
using testing_support::Escaped;

using testing_support::Backslashed;
using testing_support::Upper;

// Host names of a directory in readdir order, "." and ".." left out.
std::vector<std::string> HostNames(const std::string& Directory)
{
    // A directory that cannot be opened gives the same empty vector as a directory with no
    // entries. The names are left unsorted, because some callers need to know which one the host
    // lists first.
    std::vector<std::string> Names;
    DIR* Handle = ::opendir(Directory.c_str());
    if (Handle == nullptr) return Names;
    while (dirent* Entry = ::readdir(Handle)) {
        std::string Name = Entry->d_name;
        if (Name != "." && Name != "..") Names.push_back(Name);
    }
    ::closedir(Handle);
    return Names;
}

// Replaces the kept command line with a program name followed by Arguments, so that Arguments[0]
// is read back as platform::Arg(1). An empty list leaves the program name alone.
void KeepArguments(const std::vector<std::string>& Arguments)
{
    std::vector<std::string> Texts = {"dorevo"};
    Texts.insert(Texts.end(), Arguments.begin(), Arguments.end());
    std::vector<char*> Argv;
    // Argv points into the strings of Texts, so Texts has to be complete before this loop: a later
    // insertion could move the strings and leave the pointers dangling.
    for (std::string& Text : Texts) Argv.push_back(Text.data());
    // The null entry closes the array as in a real argv; it is not part of the count passed below,
    // which is Texts.size().
    Argv.push_back(nullptr);
    platform::linux_host::KeepCommandLine(static_cast<int>(Texts.size()), Argv.data());
}

class PlatformPaths : public testing_support::TempTree {
protected:
    // The system call table and the kept command line belong to the process, not to the fixture.
    // Both are put back here so that a replaced clock or open, or arguments naming this tree, do
    // not carry over into the next test. The table is restored before the base class does its own
    // tear-down.
    void TearDown() override
    {
        platform::linux_host::RestoreSyscalls();
        KeepArguments({});
        TempTree::TearDown();
    }

    // The program path of a file in the tree: the tree's own part as it is spelled, the rest
    // upper-cased, the way the scan and the command line hand paths over.
    [[nodiscard]] std::string Program(const std::string& Relative) const
    {
        // With Root "/tmp/t" and Relative "Lib/a.txt" this gives "\tmp\t\LIB\A.TXT". Only the part
        // below Root therefore has to be matched without regard to letter case.
        return Backslashed(Root) + "\\" + Upper(Backslashed(Relative));
    }

    // A clock an hour ahead makes every listing old enough to be relied on.
    static void ClockAnHourAhead()
    {
        // The real clock is read first and 3600 seconds are added, so time still advances.
        // Timestamps that the kernel puts on files and directories are not shifted, which is why a
        // directory changed a moment ago looks an hour old. TearDown removes the replacement.
        platform::linux_host::Sys.ClockGetTime = [](clockid_t Clock, struct timespec* Now) {
            int Result = platform::linux_host::RealSyscalls.ClockGetTime(Clock, Now);
            Now->tv_sec += 3600;
            return Result;
        };
    }

    // Three files whose names differ only in letter case; the one the directory lists first.
    std::string WriteThreeSpellings()
    {
        WriteBytes("a.txt", "lower");
        WriteBytes("A.TXT", "upper");
        WriteBytes("A.txt", "mixed");
        // Which spelling comes first depends on the file system, so it is read from the host
        // instead of being assumed. The empty string only keeps front() from being called on an
        // empty vector.
        std::vector<std::string> Names = HostNames(Root);
        return Names.empty() ? std::string() : Names.front();
    }

    // Each exact spelling opens its own file; without one, the first of the three listed opens.
    void ExpectExactSpellingsWin(const std::string& FirstListed)
    {
        EXPECT_EQ(ReadVia(Backslashed(Root) + "\\a.txt"), "lower");
        EXPECT_EQ(ReadVia(Backslashed(Root) + "\\A.TXT"), "upper");
        EXPECT_EQ(ReadVia(Backslashed(Root) + "\\A.txt"), "mixed");
        // No file is spelled "a.TXT", so the choice falls to listing order. The expected bytes are
        // read from the host under FirstListed, which makes the check hold whichever of the three
        // that is.
        EXPECT_EQ(ReadVia(Backslashed(Root) + "\\a.TXT"), ReadBytes(FirstListed));
    }

    // What a read open of the program path gives: the file's bytes, or "<none>".
    static std::string ReadVia(const std::string& ProgramPath)
    {
        platform::File F;
        if (!platform::OpenFile(ProgramPath, platform::OpenMode::Read, F)) return "<none>";
        std::string Bytes;
        char Buffer[256];
        for (std::int64_t Got; (Got = platform::ReadFile(F, Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, static_cast<std::size_t>(Got));
        platform::CloseFile(F);
        return Bytes;
    }
};

// ---- Code page 866 -------------------------------------------------------------------------------

TEST_F(PlatformPaths, EveryCodePageByteConvertsAsIconvDoes)
{
    // Byte 0 is included, so the text has to be handled by its length throughout; anything that
    // stopped at a terminator would lose all 256 characters.
    std::string All;
    for (int Byte = 0; Byte < 256; ++Byte) All.push_back(static_cast<char>(Byte));
    WriteBytes("all.bin", All);
    testing_support::ProgramRun Run;
    // The host's iconv serves as an independent reference for the table. The test needs that
    // program at this path, and the assertion on its exit code stops the test before output from a
    // failed run is compared.
    Run.Args = {"/usr/bin/iconv", "-f", "CP866", "-t", "UTF-8", HostPath("all.bin")};
    testing_support::ChildResult Iconv = testing_support::RunProgram(Run);
    ASSERT_EQ(Iconv.ExitCode, 0);

    // Three bytes for each input byte is the upper bound, reached by characters such as the
    // box-drawing ones, so 256 bytes need at most 768. The conversion returns the length it wrote
    // and the string is cut to it.
    std::string Mine(All.size() * 3, '\0');
    Mine.resize(platform::common::Cp866ToUtf8(All, Mine.data()));
    EXPECT_EQ(Escaped(Mine), Escaped(Iconv.Stdout));

    // Going back cannot lengthen the text: each UTF-8 character takes at least one byte and
    // becomes exactly one code page byte. The length of Mine is therefore room enough.
    std::string Back(Mine.size(), '\0');
    std::size_t Length = 0;
    ASSERT_TRUE(platform::common::Utf8ToCp866(Mine, Back.data(), Length));
    Back.resize(Length);
    EXPECT_EQ(Escaped(Back), Escaped(All));
}

TEST(PlatformCodePage, OnlyStrictUtf8OfCodePageCharactersConverts)
{
    struct Case {
        const char* Text;
        bool Converts;
        // Compared only where Converts is true; the empty strings in the other rows are
        // placeholders.
        const char* Expected;
    };
    // In the second row four two-byte sequences, eight bytes in all, become four bytes: D0 A4
    // turns into 94, D0 B0 into A0, and so on. In the rejected rows a single bad or unmappable
    // character makes the whole text fail, as "caf" before the last letter shows.
    const Case Cases[] = {
        {"plain.txt", true, "plain.txt"},
        {"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", true, "\x94\xA0\xA9\xAB"},      // Файл
        {"\xD1\x91\xD0\x81", true, "\xF1\xF0"},                              // ёЁ
        {"\xE2\x84\x96\xC2\xA0\xE2\x96\xA0", true, "\xFC\xFF\xFE"},          // № no-break space ■
        {"\xE2\x95\xAC", true, "\xCE"},                                      // ╬
        {"caf\xC3\xA9", false, ""},                                          // é is not in the code page
        {"\xC0\xAF", false, ""},                                             // overlong "/"
        {"\xE0\x80\xAF", false, ""},                                         // overlong "/"
        {"\xED\xA0\x80", false, ""},                                         // a surrogate
        {"\xF0\x9F\x98\x80", false, ""},                                     // beyond the code page
        {"\xD0", false, ""},                                                 // cut short
        {"\xD0\x41", false, ""},                                             // no continuation
        {"\x80", false, ""},                                                 // a stray continuation
        {"\xFF", false, ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Escaped(C.Text));
        std::string Text = C.Text;
        std::string Out(Text.size(), '\0');
        std::size_t Length = 0;
        bool Converted = platform::common::Utf8ToCp866(Text, Out.data(), Length);
        EXPECT_EQ(Converted, C.Converts);
        // After a failed conversion neither Out nor Length is looked at, so the test sets no rule
        // for what they hold then.
        if (Converted) {
            EXPECT_EQ(Escaped(Out.substr(0, Length)), Escaped(C.Expected));
        }
        // The program form passes whatever does not convert with its bytes unchanged.
        std::string Buffer(Text.size(), '\0');
        EXPECT_EQ(Escaped(std::string(platform::common::ProgramForm(Text, Buffer.data()))), Escaped(C.Converts ? C.Expected : C.Text));
    }
}

// ---- Command line --------------------------------------------------------------------------------

TEST_F(PlatformPaths, ArgumentsReachTheProgramInItsForm)
{
    struct Case {
        std::string Given;
        std::string Program;
    };
    // Slashes turn into backslashes one for one: doubled and trailing ones stay. That happens even
    // when the characters do not convert, so "caf\xC3\xA9/x" keeps its two odd bytes and still
    // gets a backslash. The sixth row is already in code page bytes, is not valid UTF-8, and
    // passes through as it is.
    const std::vector<Case> Cases = {
        {"/srv/lib", "\\srv\\lib"},
        {"out/topics.cfg", "out\\topics.cfg"},
        {"..\\gen//tree/", "..\\gen\\\\tree\\"},
        {"\xD0\x9B\xD0\xB8\xD0\xB1/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.lst", "\x8B\xA8\xA1\\\xE4\xA0\xA9\xAB.lst"},
        {"caf\xC3\xA9/x", "caf\xC3\xA9\\x"},
        {"\xAF\xE0\xA8/\xA2\xA5\xE2", "\xAF\xE0\xA8\\\xA2\xA5\xE2"},
        {"", ""},
    };
    std::vector<std::string> Given;
    for (const Case& C : Cases) Given.push_back(C.Given);
    KeepArguments(Given);
    // ArgCount leaves out the program name: KeepArguments passes eight strings here and seven are
    // counted, the empty argument among them.
    ASSERT_EQ(platform::ArgCount(), static_cast<int>(Cases.size()));
    for (std::size_t I = 0; I < Cases.size(); ++I) {
        SCOPED_TRACE(Escaped(Cases[I].Given));
        int Index = static_cast<int>(I) + 1;
        EXPECT_EQ(Escaped(std::string(platform::Arg(Index))), Escaped(Cases[I].Program));
        // The original bytes stay available under the same index, since the program form cannot
        // always be turned back: both "/" and "\" end up as "\".
        EXPECT_EQ(Escaped(std::string(platform::linux_host::OriginalArg(Index))), Escaped(Cases[I].Given));
    }
    // Indexes outside 1 to ArgCount give an empty text instead of failing. Index 0 is one of them,
    // so the program name is not handed out.
    EXPECT_TRUE(platform::Arg(0).empty());
    EXPECT_TRUE(platform::Arg(platform::ArgCount() + 1).empty());
}

// ---- Resolution ----------------------------------------------------------------------------------

TEST_F(PlatformPaths, ProgramPathsResolveInAnyLetterCase)
{
    WriteBytes("Lib/Sub dir/File.Txt", "deep");
    WriteBytes("top.txt", "top");
    struct Case {
        std::string Path;
        std::string Bytes;
    };
    const std::string Tree = Backslashed(Root);
    const std::vector<Case> Cases = {
        {Program("Lib/Sub dir/File.Txt"), "deep"},
        {Tree + "\\lib\\sub DIR\\file.txt", "deep"},
        {Tree + "\\LIB\\.\\SUB DIR\\..\\SUB DIR\\FILE.TXT", "deep"},
        {Tree + "\\\\LIB\\\\SUB DIR\\\\\\FILE.TXT", "deep"},
        {Tree + "\\LIB\\SUB DIR\\..\\..\\TOP.TXT", "top"},
        {Program("top.txt"), "top"},
        // A drive, or a ":" anywhere, names nothing.
        {"C:" + Program("top.txt"), "<none>"},
        {Program("top.txt:x"), "<none>"},
        {Program("Lib/Nothing/File.Txt"), "<none>"},
        {Program("Lib/Sub dir/File.Txt/"), "<none>"},
        {Program("Lib/Sub dir"), "<none>"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        EXPECT_EQ(ReadVia(C.Path), C.Bytes);
    }
}

TEST_F(PlatformPaths, RelativePathsStartInTheCurrentDirectory)
{
    WriteBytes("Lib/Sub/File.Txt", "relative");
    MakeDir("Out");
    // The current directory is the process's: it is put back however the test ends.
    struct WorkingDirectory {
        char Previous[4096] = {};
        WorkingDirectory() { EXPECT_NE(::getcwd(Previous, sizeof Previous), nullptr); }
        // Runs when the test body is left, also through a failed ASSERT, and so before TearDown;
        // the process is then no longer inside the tree when that begins.
        ~WorkingDirectory() { EXPECT_EQ(::chdir(Previous), 0); }
    } Restore;
    ASSERT_EQ(::chdir(Root.c_str()), 0);
    // The last component of Root in upper case. "..\" plus this name leaves the current directory
    // and enters it again, so the tree's own name has to be found in its parent without regard to
    // case.
    std::string Tree = Upper(Root.substr(Root.rfind('/') + 1));
    for (const std::string& Path : {std::string("LIB\\SUB\\FILE.TXT"), std::string(".\\LIB\\SUB\\FILE.TXT"),
                                    std::string("LIB\\..\\LIB\\SUB\\FILE.TXT"), "..\\" + Tree + "\\LIB\\SUB\\FILE.TXT"}) {
        SCOPED_TRACE(Path);
        EXPECT_EQ(ReadVia(Path), "relative");
    }
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    // The pattern forms of a relative path: first below a named directory, then with no directory
    // part at all, where the current directory itself is listed. Zero means that an entry was
    // found.
    EXPECT_EQ(platform::FindFirst("LIB\\*.*", platform::AttrAll, Handle, Entry), 0);
    platform::FindClose(Handle);
    EXPECT_EQ(platform::FindFirst("*.*", platform::AttrAll, Handle, Entry), 0);
    platform::FindClose(Handle);

    // The third argument is typed "out/Files.Lst" while the directory on disk is "Out". The
    // existing directory is found in any case and keeps its name, and the new file takes the typed
    // spelling, which gives "Out/Files.Lst".
    KeepArguments({"lib", "topics.cfg", "out/Files.Lst"});
    for (int Index : {2, 3}) {
        platform::File F;
        EXPECT_TRUE(platform::OpenFile(Upper(std::string(platform::Arg(Index))), platform::OpenMode::CreateWrite, F)) << Index;
        platform::CloseFile(F);
    }
    EXPECT_TRUE(Exists("topics.cfg"));
    EXPECT_TRUE(Exists("Out/Files.Lst"));
}

TEST_F(PlatformPaths, NamesNoHostCanHoldNameNothing)
{
    MakeDir("d");
    // 300 Latin letters, and 200 Cyrillic ones that would take 400 bytes of UTF-8.
    const std::string Names[] = {std::string(300, 'A'), std::string(200, '\x80'), std::string(255, '\xB0')};
    for (const std::string& Name : Names) {
        SCOPED_TRACE(Name.size());
        std::string Path = Program("d") + "\\" + Name;
        platform::File F;
        for (platform::OpenMode Mode : {platform::OpenMode::Read, platform::OpenMode::ReadTreeRegular, platform::OpenMode::CreateWrite}) {
            EXPECT_FALSE(platform::OpenFile(Path, Mode, F));
        }
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        // The long name is tried as the last component here and as a directory on the way in the
        // next call, since the two are resolved at different points of a path.
        EXPECT_NE(platform::FindFirst(Path, platform::AttrAll, Handle, Entry), 0);
        EXPECT_NE(platform::FindFirst(Path + "\\*.*", platform::AttrAll, Handle, Entry), 0);
        std::uint8_t Attr = 0;
        EXPECT_FALSE(platform::GetFileAttributes(Path, Attr));
    }
    // The CreateWrite attempts above must leave nothing behind, not even a file under a shortened
    // name.
    EXPECT_TRUE(HostNames(HostPath("d")).empty());
}

TEST_F(PlatformPaths, ExactSpellingWinsThenTheFirstListedMatch)
{
    // This runs on the real clock; the test of the kept index makes the same checks with the clock
    // moved ahead.
    ExpectExactSpellingsWin(WriteThreeSpellings());
}

TEST_F(PlatformPaths, Utf8AndRawCodePageNamesResolveByTheirCodePageForm)
{
    // "Привет.txt" stored in UTF-8, and "привет.txt" stored as raw code page 866 bytes.
    WriteBytes("utf8/\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "utf8");
    WriteBytes("raw/\xAF\xE0\xA8\xA2\xA5\xE2.txt", "raw");
    // The name in upper-case code page bytes. It differs in case from the raw file, where AF
    // stands for the letter that is 8F here, so Cyrillic letters must be folded as well as Latin
    // ones. The leading backslash joins it to the directory.
    const std::string Name866 = "\\\x8F\x90\x88\x82\x85\x92.TXT";
    EXPECT_EQ(ReadVia(Program("utf8") + Name866), "utf8");
    EXPECT_EQ(ReadVia(Program("raw") + Name866), "raw");
}

// The host paths the program looked up or opened, for the test that watches them.
std::vector<std::string>& HostPathsAsked()
{
    // The replacements below are lambdas without captures, so they cannot reach a local of the
    // test. This function-local list is what they share with it.
    static std::vector<std::string> Asked;
    return Asked;
}

TEST_F(PlatformPaths, AKeptIndexAnswersForExactSpellingsInTheOrderTheHostWould)
{
    std::string FirstListed = WriteThreeSpellings();
    WriteBytes("header.txt", "header");
    ClockAnHourAhead();
    // Both replacements note the path and pass the call on unchanged, so resolution behaves as
    // usual while it is watched.
    platform::linux_host::Sys.OpenAt = [](int Directory, const char* Path, int Flags, mode_t Mode) {
        HostPathsAsked().emplace_back(Path);
        return platform::linux_host::RealSyscalls.OpenAt(Directory, Path, Flags, Mode);
    };
    platform::linux_host::Sys.FstatAt = [](int Directory, const char* Path, struct stat* Info, int Flags) {
        HostPathsAsked().emplace_back(Path);
        return platform::linux_host::RealSyscalls.FstatAt(Directory, Path, Info, Flags);
    };
    // The first round finds no index kept and lists the directory; the second is answered by it.
    for (int Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE(Round);
        HostPathsAsked().clear();
        EXPECT_EQ(ReadVia(Program("header.txt")), "header");
        // In round 0 the host is asked for "HEADER.TXT" itself, which does not exist. In round 1
        // the kept index already shows that there is no such name, and the question to the host is
        // saved.
        bool MissingSpellingAsked = std::count(HostPathsAsked().begin(), HostPathsAsked().end(), HostPath("HEADER.TXT")) > 0;
        EXPECT_EQ(MissingSpellingAsked, Round == 0);
        ExpectExactSpellingsWin(FirstListed);
    }
    // A change to the directory sets the kept index aside: the exact spelling made now wins.
    WriteBytes("HEADER.TXT", "new");
    // The file "header.txt" is still there, so an outdated index would answer with "header"
    // instead of "new".
    EXPECT_EQ(ReadVia(Program("header.txt")), "new");
}

TEST_F(PlatformPaths, ListingsOfManyDirectoriesLeaveTheIndexesOfLookUpsKept)
{
    WriteBytes("top/header.txt", "header");
    constexpr int Directories = 12;
    for (int I = 0; I < Directories; ++I) WriteBytes("tree/sub" + std::to_string(I) + "/file.txt", "");
    ClockAnHourAhead();
    // This look-up is what builds the index whose survival is tested; it has to come before the
    // listings.
    ASSERT_EQ(ReadVia(Program("top/header.txt")), "header");
    // The scan's way: every directory listed to its end.
    for (int I = 0; I < Directories; ++I) {
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        ASSERT_EQ(platform::FindFirst(Program("tree/sub" + std::to_string(I) + "/*.*"), platform::AttrAll, Handle, Entry), 0);
        // The body is empty on purpose: reaching the end of the listing is what matters, not the
        // entries.
        while (platform::FindNext(Handle, Entry) == 0) {
        }
        platform::FindClose(Handle);
    }
    // Counting starts after the listings, so the zero expected below concerns the last look-up
    // alone. Had the twelve listings pushed out the index for "top", that look-up would have to
    // read the directory again.
    platform::linux_host::ResetSyscallCounts();
    EXPECT_EQ(ReadVia(Program("top/header.txt")), "header");
    EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::GetDents), 0U);
}

TEST_F(PlatformPaths, ResolutionSeesEveryChangeMadeAfterAListing)
{
    MakeDir("d");
    WriteBytes("d/gone.txt", "x");
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    // Listing the directory to its end while gone.txt exists gives the resolver a chance to
    // remember the name; the look-up after the unlink must not be answered from that memory.
    ASSERT_EQ(platform::FindFirst(Program("d/*.*"), platform::AttrAll, Handle, Entry), 0);
    while (platform::FindNext(Handle, Entry) == 0) {
    }
    platform::FindClose(Handle);
    ::unlink(HostPath("d/gone.txt").c_str());
    std::uint8_t Attr = 0;
    EXPECT_FALSE(platform::GetFileAttributes(Program("d/gone.txt"), Attr));
    // Quick changes land in the same clock tick as the look-up before them.
    for (int I = 0; I < 40; ++I) {
        std::string Name = "d/fresh" + std::to_string(I) + ".txt";
        WriteBytes(Name, "x");
        SCOPED_TRACE(Name);
        // Each round adds a file right after the previous look-up, when the directory's timestamp
        // may not have moved. A listing trusted on an equal timestamp alone would miss the new
        // name.
        EXPECT_TRUE(platform::GetFileAttributes(Program(Name), Attr));
    }

    // Even a listing old enough to be relied on is checked against the directory as it is now.
    ClockAnHourAhead();
    // The same name appears and disappears within one round, so both a missed addition and a
    // missed removal would show.
    for (int I = 0; I < 10; ++I) {
        std::string Name = "d/subdir" + std::to_string(I);
        MakeDir(Name);
        SCOPED_TRACE(Name);
        EXPECT_TRUE(platform::GetFileAttributes(Program(Name), Attr));
        ::rmdir(HostPath(Name).c_str());
        EXPECT_FALSE(platform::GetFileAttributes(Program(Name), Attr));
    }
}

TEST_F(PlatformPaths, LookUpsInOneDirectoryListItOnce)
{
    constexpr int Files = 300;
    for (int I = 0; I < Files; ++I) WriteBytes("many/file" + std::to_string(I) + ".txt", "");
    ClockAnHourAhead();
    // Reset after the files are written and the clock is moved, so that the count covers the 300
    // look-ups only. Listing the directory anew for each of them would take at least 300 calls
    // against the four allowed.
    platform::linux_host::ResetSyscallCounts();
    for (int I = 0; I < Files; ++I) {
        std::uint8_t Attr = 0;
        ASSERT_TRUE(platform::GetFileAttributes(Program("many/file" + std::to_string(I) + ".txt"), Attr)) << I;
    }
    // Each of the two directories on the way is read once: a batch and the empty read that ends it.
    EXPECT_LE(platform::linux_host::SyscallCount(Syscall::GetDents), 4U);
}

// ---- Bindings --------------------------------------------------------------------------------------

TEST_F(PlatformPaths, BoundDirectoriesStayApartWhenNamesDifferOnlyInCase)
{
    for (const char* Name : {"sub", "SUB", "Sub"}) WriteBytes(std::string(Name) + "/own-" + Name, Name);
    // A multiset, so that a directory visited twice in place of another shows up as a duplicate
    // instead of vanishing.
    std::multiset<std::string> Seen;
    platform::Listing* Parent = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("*.*"), platform::AttrAll, Parent, Entry), 0);
    do {
        // In a do-while loop, continue goes to the condition, so a skipped entry still advances
        // the parent listing.
        if ((Entry.Attr & platform::AttrDirectory) == 0 || Entry.Name == "." || Entry.Name == "..") continue;
        // The path is the same text for all three directories, ending in "\SUB\". Only Entry.Link
        // tells them apart, and each round binds the path anew to another directory.
        std::string Bound = Program("SUB") + "\\";
        platform::BindDirectory(Bound, Entry.Link);
        std::string Listed = std::string(Entry.Name);
        platform::Listing* Child = nullptr;
        platform::ListedEntry Inner;
        ASSERT_EQ(platform::FindFirst(Bound + "*.*", platform::AttrAll, Child, Inner), 0);
        do {
            if (Inner.Name != "." && Inner.Name != "..") Seen.insert(Listed + " holds " + std::string(Inner.Name));
        } while (platform::FindNext(Child, Inner) == 0);
        platform::FindClose(Child);
        // Paths below the binding, in any case, lead into the bound directory too.
        EXPECT_EQ(ReadVia(Program("Sub/Own-" + Listed)), Listed);
    } while (platform::FindNext(Parent, Entry) == 0);
    platform::FindClose(Parent);
    EXPECT_EQ(Seen, (std::multiset<std::string>{"SUB holds own-SUB", "Sub holds own-Sub", "sub holds own-sub"}));
}

// ---- New files -----------------------------------------------------------------------------------

TEST_F(PlatformPaths, NewFilesTakeTheSpellingTheUserTyped)
{
    MakeDir("Out");
    // The first argument only fills its place; the loop opens the second and third. The last name
    // is Cyrillic in UTF-8, so the match between the upper-cased program path and the typed
    // argument has to work across the conversion too.
    KeepArguments({Root + "/Lib", Root + "/Out/Topics.Cfg", Root + "/\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.Lst"});
    for (int Index : {2, 3}) {
        platform::File F;
        ASSERT_TRUE(platform::OpenFile(Upper(std::string(platform::Arg(Index))), platform::OpenMode::CreateWrite, F)) << Index;
        EXPECT_EQ(platform::WriteFile(F, "abc", 3), 3);
        EXPECT_TRUE(platform::CloseFile(F));
    }
    EXPECT_EQ(ReadBytes("Out/Topics.Cfg"), "abc");
    EXPECT_EQ(ReadBytes("\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB.Lst"), "abc");

    // With no argument to match, the name is the program form, written in UTF-8.
    platform::File F;
    // The bytes 94 80 89 8B are four upper-case Cyrillic letters. They are written to disk as D0
    // A4, D0 90, D0 99 and D0 9B, with the case left as the program gave it.
    ASSERT_TRUE(platform::OpenFile(Program("Out") + "\\NEW.\x94\x80\x89\x8B", platform::OpenMode::CreateWrite, F));
    platform::CloseFile(F);
    std::vector<std::string> Names = HostNames(HostPath("Out"));
    // Compared as a set, because the order in which the host lists the names is not fixed.
    EXPECT_EQ(std::set<std::string>(Names.begin(), Names.end()),
              (std::set<std::string>{"Topics.Cfg", "NEW.\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B"}));
}

TEST_F(PlatformPaths, AFileThatResolvesIsReplacedInPlace)
{
    WriteBytes("topics.cfg", "old contents");
    // The argument is spelled "TOPICS.cfg", unlike the file on disk. An existing file takes
    // precedence over the typed spelling, so no second file may appear.
    KeepArguments({Root + "/lib", Root + "/TOPICS.cfg"});
    platform::File F;
    ASSERT_TRUE(platform::OpenFile(Upper(std::string(platform::Arg(2))), platform::OpenMode::CreateWrite, F));
    EXPECT_EQ(platform::WriteFile(F, "new", 3), 3);
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_EQ(HostNames(Root), std::vector<std::string>{"topics.cfg"});
    // The new text is shorter than the old one, so this also shows that opening for writing
    // emptied the file: otherwise " contents" would remain after the first three bytes.
    EXPECT_EQ(ReadBytes("topics.cfg"), "new");
}

TEST_F(PlatformPaths, ADanglingLinkOrAWildcardNameIsNeverCreated)
{
    MakeDir("elsewhere");
    // The directory of the target exists and the target does not, so a plain creating open would
    // follow the link and make "elsewhere/target".
    ASSERT_EQ(::symlink(HostPath("elsewhere/target").c_str(), HostPath("out.lst").c_str()), 0);
    // The typed argument matches the first path, which shows that a spelling from the command line
    // does not get round the refusal.
    KeepArguments({Root + "/out.lst"});
    for (const std::string& Path : {Program("out.lst"), Program("*.lst"), Program("o?t.lst"), Program("Out:lst")}) {
        SCOPED_TRACE(Path);
        platform::File F;
        EXPECT_FALSE(platform::OpenFile(Path, platform::OpenMode::CreateWrite, F));
    }
    EXPECT_FALSE(Exists("elsewhere/target"));
    // The two names are the directory "elsewhere" and the link itself, so none of the four
    // attempts added anything.
    EXPECT_EQ(HostNames(Root).size(), 2U);
}

} // namespace
