// End to end, Windows only: bad input and faults from the machine. Reserved device names and
// names with trailing dots or blanks, in the tree and as arguments; a full disk (a write failure
// injected through the host's system-call table); a closed standard output; read-only and hidden
// outputs; a directory junction that loops. Expectations that hold only under Wine say so.
#include "tests/support/program_output.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"
#include "tests/support/windows/file_attributes.h"
#include "tests/support/windows/wide_text.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace testing_support;

class WindowsBadInputTest : public TempTree {
protected:
    // The host path through "\\?\", which takes every name as it stands: the only way the Win32
    // calls reach a name such as "con" or "name." on disk.
    [[nodiscard]] std::wstring Verbatim(const std::string& Relative) const
    {
        return L"\\\\?\\" + Wide(Backslashed(HostPath(Relative)));
    }

    // Makes a file whose name the ordinary Win32 paths cannot reach; false when the file system
    // refuses it.
    [[nodiscard]] bool MakeVerbatimFile(const std::string& Relative, const std::string& Bytes) const
    {
        HANDLE File = ::CreateFileW(Verbatim(Relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (File == INVALID_HANDLE_VALUE) return false;
        DWORD Written = 0;
        bool Whole = ::WriteFile(File, Bytes.data(), static_cast<DWORD>(Bytes.size()), &Written, nullptr) && Written == Bytes.size();
        ::CloseHandle(File);
        return Whole;
    }

    void SetAttributes(const std::string& Relative, DWORD Attributes) const
    {
        ASSERT_TRUE(SetFileAttributesOf(HostPath(Relative), Attributes)) << Relative;
    }
    // The attributes but the archive bit, which every write sets.
    [[nodiscard]] DWORD AttributesOf(const std::string& Relative) const
    {
        return ::GetFileAttributesW(Wide(HostPath(Relative)).c_str()) & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE);
    }

    // The console of a complete run over lib, one directory, from the scan on.
    static std::string ConsoleAfterPreparing(const std::string& Files, const std::string& Topics, const std::string& List)
    {
        return ScanHeading("LIB\\") + Progress("LIB\\") + ScanSummary(Files, "LIB\\", "1") + MakingTopics(Topics) +
               MakingList(List) + ShutdownReport;
    }
};

TEST_F(WindowsBadInputTest, DeviceNamesAsArgumentsAreDevicesNotFiles)
{
    WriteBytes("lib/a.txt", "a");
    struct Case {
        const char* Title;
        std::vector<std::string> Args;
        int ExitCode;
        std::string Console;  // after the banner and the preparing line
    } const Cases[] = {
        {"a device is no directory to scan", {"CON", "t.cfg", "l.lst"}, 255, ErrorLines("CON\\ doesn't exist")},
        {"a device with an extension neither", {"nul.txt", "t.cfg", "l.lst"}, 255, ErrorLines("NUL.TXT\\ doesn't exist")},
        // The outputs go to the null device, as they would to /dev/null on Linux.
        {"outputs on the null device", {"lib", "NUL", "nul"}, 0, ConsoleAfterPreparing("1", "NUL", "NUL")},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ChildResult Result = RunDorevo(Root, C.Args);
        EXPECT_EQ(Result.ExitCode, C.ExitCode);
        EXPECT_EQ(Escaped(Result.Stdout), Escaped(Banner + Preparing + C.Console));
        // Nothing was made beside the tree: no file took a device's name.
        std::size_t Entries = 0;
        for (const auto& Entry : std::filesystem::directory_iterator(Root)) Entries += Entry.path().filename() != "lib";
        EXPECT_EQ(Entries, 0U);
    }
}

// Names that only "\\?\" paths reach on Windows: a device name, and trailing dots and blanks that
// the ordinary path rules cut off. They are catalogued by the names the listing gives, never as
// the device or the shorter name those rules would make of them.
TEST_F(WindowsBadInputTest, DeviceNamesAndTrailingDotsInTheTreeAreCataloguedAsListed)
{
    WriteBytes("lib/a.txt", "a");
    struct Case {
        const char* Name;
        const char* Catalogued;  // the topics line's name field and path
    } const Cases[] = {
        {"con", "CON"},
        {"nul.txt", "NUL.TXT"},
        {"aux.c", "AUX.C"},
        {"dot.", "DOT."},
        {"blank ", "BLANK "},
    };
    for (const Case& C : Cases) {
        if (!MakeVerbatimFile(std::string("lib/") + C.Name, "x")) GTEST_SKIP() << "the file system refuses the name \"" << C.Name << "\"";
    }
    ChildResult Result = RunDorevo(Root, {"lib", "t.cfg", "l.lst"});
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_EQ(Escaped(Result.Stdout), Escaped(Banner + Preparing + ConsoleAfterPreparing("6", "T.CFG", "L.LST")));
    const std::string Topics = ReadBytes("t.cfg");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::string Name = C.Catalogued;
        std::size_t Dot = Name.find('.');
        EXPECT_NE(Topics.find(Topic(Name.substr(0, Dot), "LIB\\" + Name)), std::string::npos) << Escaped(Topics);
    }
}

// Names the path rules would rewrite, each group in a directory of its own: beside the name
// those rules would make of it, or alone. As files, sized on either side of the tag's threshold
// each way round, and as directories, each with a file and a description file of its own: every
// entry is listed, sized, described and entered as itself, never as its neighbour or a device.
TEST_F(WindowsBadInputTest, NamesThePathRulesRewriteAreListedSizedDescribedAndEnteredAsThemselves)
{
    struct Named {
        std::string Name;
        bool Tagged;  // its size decides its tag
    };
    const std::vector<std::vector<Named>> Groups = {
        {{"a.txt", true}, {"a.txt.", true}},
        {{"sub", true}, {"sub.", true}},
        {{"sub.", true}},
        {{"con", true}},
        {{"nul.txt", true}},
        {{"aux.x", false}},
        {{"com1.doc", true}},
        {{"lpt1", true}},
        {{"x", true}, {"x ", true}},
    };
    struct Variant {
        const char* Title;
        bool Directories;
        bool FirstLong;  // files: the first of each group long, the second short; else the other way round
    } const Variants[] = {
        {"files, the first of each group long", false, true},
        {"files, the first of each group short", false, false},
        {"directories", true, false},
    };
    constexpr std::size_t Threshold = 16384;
    // The name part of a topics line: up to the last dot.
    const auto Stem = [](const std::string& Name) { return Name.substr(0, Name.rfind('.')); };
    for (const Variant& V : Variants) {
        SCOPED_TRACE(V.Title);
        TearDown();
        SetUp();
        std::vector<std::pair<std::string, std::string>> Lines;  // path, topics line
        std::vector<std::string> Dirs = {"LIB\\"};
        std::size_t Files = 0;
        for (std::size_t G = 0; G < Groups.size(); ++G) {
            const std::string Group = "lib/g" + std::to_string(G + 1);
            const std::string GroupPath = "LIB\\G" + std::to_string(G + 1) + "\\";
            Dirs.push_back(GroupPath);
            std::string Descriptions;
            for (std::size_t I = 0; I < Groups[G].size(); ++I) {
                const Named& Entry = Groups[G][I];
                const std::string Own = std::to_string(G + 1) + std::to_string(I + 1);
                const std::string Path = GroupPath + Upper(Entry.Name);
                ++Files;
                if (V.Directories) {
                    // Each directory's file is sized past the threshold, so a size read through
                    // another directory's path loses its tag.
                    const std::string Inner = "in" + Own + ".txt";
                    WriteBytes(Group + "/" + Entry.Name + "/" + Inner, std::string(Threshold, 'n'));
                    WriteBytes(Group + "/" + Entry.Name + "/descript.ion", Inner + " inside " + Own + "\r\n");
                    Dirs.push_back(Path + "\\");
                    const std::string InnerPath = Path + "\\" + Upper(Inner);
                    Lines.emplace_back(InnerPath, Topic("[CUT] " + Upper(Stem(Inner)), InnerPath, "inside " + Own));
                    continue;
                }
                const bool Long = (I == 0) == V.FirstLong;
                WriteBytes(Group + "/" + Entry.Name, std::string(Long ? Threshold : Threshold - 1, 'n'));
                Descriptions += "\"" + Entry.Name + "\" file " + Own + "\r\n";
                const std::string Tag = Entry.Tagged && Long ? "[CUT] " : "";
                Lines.emplace_back(Path, Topic(Tag + Upper(Stem(Entry.Name)), Path, "file " + Own));
            }
            if (!V.Directories) WriteBytes(Group + "/descript.ion", Descriptions);
        }
        std::sort(Lines.begin(), Lines.end());
        std::string Topics;
        for (const auto& Line : Lines) Topics += Line.second;

        ChildResult Result = RunDorevo(Root, {"lib", "t.cfg", "l.lst"});
        EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        EXPECT_EQ(Result.Stdout.find("Warning"), std::string::npos) << Escaped(Result.Stdout);
        EXPECT_NE(Result.Stdout.find(ScanSummary(std::to_string(Files), "LIB\\", std::to_string(Dirs.size()))), std::string::npos)
            << Escaped(Result.Stdout);
        for (const std::string& Dir : Dirs) EXPECT_NE(Result.Stdout.find(Progress(Dir)), std::string::npos) << Dir;
        EXPECT_EQ(Escaped(ReadBytes("t.cfg")), Escaped(Topics));
    }
}

TEST_F(WindowsBadInputTest, AFullDiskEndsWithCantWriteNeverWithAShortFile)
{
    for (int I = 0; I < 20; ++I) WriteBytes("lib/file" + std::to_string(I) + ".txt", "");
    const std::vector<std::string> Args = {"lib", "t.cfg", "l.lst"};
    ChildResult Reference = RunDorevo(Root, Args);
    ASSERT_EQ(Reference.ExitCode, 0) << Escaped(Reference.Stdout);
    const std::string Topics = ReadBytes("t.cfg");
    const std::string List = ReadBytes("l.lst");
    const std::size_t ScanEnd = Reference.Stdout.find(MakingTopics("T.CFG"));
    ASSERT_NE(ScanEnd, std::string::npos);
    const std::string BeforeTopics = Reference.Stdout.substr(0, ScanEnd);

    // The disk is full from the Nth write to a file on: every N until a run no longer meets it.
    constexpr int WriteFileCall = 2;  // its place in the host's system-call table
    constexpr int Limit = 50;
    int TopicsStops = 0;
    int ListStops = 0;
    int N = 1;
    for (; N <= Limit; ++N) {
        SCOPED_TRACE("full from write " + std::to_string(N));
        std::string Plan = std::to_string(WriteFileCall) + ":" + std::to_string(N) + ":" + std::to_string(ERROR_DISK_FULL);
        ::SetEnvironmentVariableA("DOREVO_FAIL_CALL", Plan.c_str());
        ProgramRun Run;
        Run.Args = {DOREVO_FAULT_RUNNER, "lib", "t.cfg", "l.lst"};
        Run.WorkingDirectory = Root;
        ChildResult Result = RunProgram(Run);
        ::SetEnvironmentVariableA("DOREVO_FAIL_CALL", nullptr);
        if (Result.ExitCode == 0) {
            EXPECT_EQ(Result.Stdout, Reference.Stdout);
            EXPECT_EQ(ReadBytes("t.cfg"), Topics);
            EXPECT_EQ(ReadBytes("l.lst"), List);
            break;
        }
        EXPECT_EQ(Result.ExitCode, 255);
        const std::string TopicsStop = BeforeTopics + MakingTopics("T.CFG") + ErrorLines("Can't write T.CFG");
        const std::string ListStop = BeforeTopics + MakingTopics("T.CFG") + MakingList("L.LST") + ErrorLines("Can't write L.LST");
        if (Result.Stdout == TopicsStop) {
            ++TopicsStops;
            EXPECT_TRUE(Topics.starts_with(ReadBytes("t.cfg")));
        } else if (Result.Stdout == ListStop) {
            ++ListStops;
            EXPECT_EQ(ReadBytes("t.cfg"), Topics);
            EXPECT_TRUE(List.starts_with(ReadBytes("l.lst")));
        } else {
            ADD_FAILURE() << Escaped(Result.Stdout);
        }
    }
    EXPECT_LE(N, Limit) << "a run never ended without meeting the full disk";
    EXPECT_GE(TopicsStops, 1);
    EXPECT_GE(ListStops, 1);
}

TEST_F(WindowsBadInputTest, AClosedStandardOutputChangesNothing)
{
    WriteBytes("lib/a.txt", "a");
    WriteBytes("lib/descript.ion", "a.txt First file\r\n");
    WriteBytes("head.txt", "Header\r\n");
    const std::vector<std::string> Args = {"lib", "t.cfg", "l.lst", "head.txt"};
    ChildResult Reference = RunDorevo(Root, Args);
    ASSERT_EQ(Reference.ExitCode, 0);
    const std::string Topics = ReadBytes("t.cfg");
    const std::string List = ReadBytes("l.lst");
    ASSERT_NE(Topics.find("\"First file\""), std::string::npos) << Escaped(Topics);
    ASSERT_TRUE(List.starts_with("Header\r\n")) << Escaped(List);

    ASSERT_TRUE(::DeleteFileW(Wide(HostPath("t.cfg")).c_str()));
    ASSERT_TRUE(::DeleteFileW(Wide(HostPath("l.lst")).c_str()));
    ProgramRun Run;
    Run.Args = {DOREVO_BINARY, "lib", "t.cfg", "l.lst", "head.txt"};
    Run.WorkingDirectory = Root;
    Run.CloseStdout = true;
    ChildResult Result = RunProgram(Run);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(ReadBytes("t.cfg"), Topics);
    EXPECT_EQ(ReadBytes("l.lst"), List);
}

TEST_F(WindowsBadInputTest, ReadOnlyOutputsAreKeptAndHiddenOnesAreReplaced)
{
    WriteBytes("lib/a.txt", "a");
    struct Case {
        const char* Title;
        const char* Output;  // t.cfg or l.lst, there before the run
        DWORD Attributes;
        int ExitCode;
        std::string Tail;  // the console after the scan
    } const Cases[] = {
        {"read-only list", "l.lst", FILE_ATTRIBUTE_READONLY, 255, MakingTopics("T.CFG") + MakingList("L.LST") + ErrorLines("Can't create L.LST")},
        {"hidden read-only list", "l.lst", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, 255,
         MakingTopics("T.CFG") + MakingList("L.LST") + ErrorLines("Can't create L.LST")},
        {"hidden topics", "t.cfg", FILE_ATTRIBUTE_HIDDEN, 0, MakingTopics("T.CFG") + MakingList("L.LST") + ShutdownReport},
        {"hidden list", "l.lst", FILE_ATTRIBUTE_HIDDEN, 0, MakingTopics("T.CFG") + MakingList("L.LST") + ShutdownReport},
        {"system topics", "t.cfg", FILE_ATTRIBUTE_SYSTEM, 0, MakingTopics("T.CFG") + MakingList("L.LST") + ShutdownReport},
    };
    const std::string Scan = ScanHeading("LIB\\") + Progress("LIB\\") + ScanSummary("1", "LIB\\", "1");
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        for (const char* Output : {"t.cfg", "l.lst"}) {
            ::SetFileAttributesW(Wide(HostPath(Output)).c_str(), FILE_ATTRIBUTE_NORMAL);
            ::DeleteFileW(Wide(HostPath(Output)).c_str());
        }
        WriteBytes(C.Output, "kept");
        SetAttributes(C.Output, C.Attributes);
        if (AttributesOf(C.Output) != C.Attributes) {
            GTEST_SKIP() << "the file system here cannot keep the attributes of the case \"" << C.Title
                         << "\" (Wine keeps them in user extended attributes)";
        }
        ChildResult Result = RunDorevo(Root, {"lib", "t.cfg", "l.lst"});
        EXPECT_EQ(Result.ExitCode, C.ExitCode);
        EXPECT_EQ(Escaped(Result.Stdout), Escaped(Banner + Preparing + Scan + C.Tail));
        // A kept file keeps its bytes; a replaced one its attributes.
        EXPECT_EQ(ReadBytes(C.Output) == "kept", C.ExitCode != 0);
        EXPECT_EQ(AttributesOf(C.Output), C.Attributes);
        if (C.ExitCode == 0) {
            EXPECT_EQ(ReadBytes("t.cfg"), Topic("A", "LIB\\A.TXT"));
        }
    }
}

// The reparse data of a junction (a mount point): the target's NT path, then its print name.
struct MountPointData {
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    wchar_t PathBuffer[1024];
};

// Makes Link a junction to the directory Target (both host paths with "\"); false when the file
// system cannot.
bool MakeJunction(const std::wstring& Link, const std::wstring& Target)
{
    if (!::CreateDirectoryW(Link.c_str(), nullptr)) return false;
    HANDLE Dir = ::CreateFileW(Link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (Dir == INVALID_HANDLE_VALUE) return false;
    const std::wstring Substitute = L"\\??\\" + Target;
    MountPointData Data{};
    Data.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    const auto Bytes = [](const std::wstring& Text) { return static_cast<WORD>(Text.size() * sizeof(wchar_t)); };
    Data.SubstituteNameLength = Bytes(Substitute);
    Data.PrintNameOffset = static_cast<WORD>(Data.SubstituteNameLength + sizeof(wchar_t));
    Data.PrintNameLength = Bytes(Target);
    Substitute.copy(Data.PathBuffer, Substitute.size());
    Target.copy(Data.PathBuffer + Substitute.size() + 1, Target.size());
    // The four name fields and both names, each with its NUL.
    Data.ReparseDataLength = static_cast<WORD>(4 * sizeof(WORD) + Data.PrintNameOffset + Data.PrintNameLength + sizeof(wchar_t));
    const DWORD Size = static_cast<DWORD>(offsetof(MountPointData, SubstituteNameOffset) + Data.ReparseDataLength);
    DWORD Returned = 0;
    BOOL Made = ::DeviceIoControl(Dir, FSCTL_SET_REPARSE_POINT, &Data, Size, nullptr, 0, &Returned, nullptr);
    ::CloseHandle(Dir);
    return Made != FALSE;
}

TEST_F(WindowsBadInputTest, AJunctionLoopIsWarnedAboutAndPassedOver)
{
    WriteBytes("lib/sub/a.txt", "a");
    const std::wstring Loop = Wide(Backslashed(HostPath("lib/sub/loop")));
    // Wine 8 answers FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED.
    if (!MakeJunction(Loop, Wide(Backslashed(HostPath("lib"))))) {
        GTEST_SKIP() << "junctions cannot be made here (FSCTL_SET_REPARSE_POINT failed with " << ::GetLastError() << ")";
    }
    ASSERT_NE(AttributesOf("lib/sub/loop") & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
    ChildResult Result = RunDorevo(Root, {"lib", "t.cfg", "l.lst"});
    EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
    EXPECT_NE(Result.Stdout.find(WarningLine("Skipped LIB\\SUB\\LOOP: directory loop")), std::string::npos) << Escaped(Result.Stdout);
    EXPECT_EQ(ReadBytes("t.cfg"), Topic("A", "LIB\\SUB\\A.TXT"));
    // The junction is left as it was.
    EXPECT_NE(AttributesOf("lib/sub/loop") & FILE_ATTRIBUTE_REPARSE_POINT, 0U);
}

} // namespace
