// File and path helpers: path splitting, directory and size queries, copying and appending.
#include "support/file_helpers.h"
#include "platform/linux/syscalls.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using support::ShortString;

// The directory runs up to and including the last backslash or colon, so "A:B\C:D.E" gives
// "A:B\C:". The extension starts at the last dot after that point, which is why the dot in
// "\DIR.OLD\FILE" doesn't count. A forward slash is an ordinary character here: "DIR/SUB.X/FILE"
// splits at the dot into "DIR/SUB" and ".X/FILE". The longest case has 249 + 6 = 255 characters.
TEST(SplitPath, Parts)
{
    struct Case {
        std::string Path;
        std::string Dir, Name, Ext;
    } Cases[] = {
        {"C:\\DIR\\FILE.TXT", "C:\\DIR\\", "FILE", ".TXT"},
        {"FILE", "", "FILE", ""},
        {"C:FILE.TXT", "C:", "FILE", ".TXT"},
        {"\\DIR.OLD\\FILE", "\\DIR.OLD\\", "FILE", ""},
        {"ARCH.TAR.GZ", "", "ARCH.TAR", ".GZ"},
        {".CFG", "", "", ".CFG"},
        {"NAME.", "", "NAME", "."},
        {"C:\\DIR\\", "C:\\DIR\\", "", ""},
        {"", "", "", ""},
        {"A:B\\C:D.E", "A:B\\C:", "D", ".E"},
        {"DIR/SUB.X/FILE", "", "DIR/SUB", ".X/FILE"},
        {"\\D\\\xA0\xE1.\x92\x95\x92", "\\D\\", "\xA0\xE1", ".\x92\x95\x92"},
        {std::string(249, 'N') + ".EXTEN", "", std::string(249, 'N'), ".EXTEN"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        // Starting from "junk" proves that a part expected to be empty is really cleared and not
        // just left alone.
        ShortString Dir = "junk", Name = "junk", Ext = "junk";
        support::SplitPath(C.Path, Dir, Name, Ext);
        EXPECT_EQ(Dir.View(), C.Dir);
        EXPECT_EQ(Name.View(), C.Name);
        EXPECT_EQ(Ext.View(), C.Ext);
        // The single-part helpers run over the same table, so they can't drift away from the rules
        // SplitPath follows.
        EXPECT_EQ(support::NameOf(C.Path).View(), C.Name);
        EXPECT_EQ(support::ExtOf(C.Path).View(), C.Ext);
    }
}

// A text of 254 characters still takes the backslash and becomes 255 long. One that already has
// 255 comes back unchanged, with no character cut off to make room. An empty text becomes a lone
// backslash.
TEST(AddBackslash, AppendsOnlyWhenMissingAndRoomIsLeft)
{
    struct Case {
        std::string Text, Expected;
    } Cases[] = {
        {"C:\\DIR", "C:\\DIR\\"},
        {"C:\\DIR\\", "C:\\DIR\\"},
        {"", "\\"},
        {"C:", "C:\\"},
        {std::string(254, 'a'), std::string(254, 'a') + "\\"},
        {std::string(255, 'a'), std::string(255, 'a')},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(support::AddBackslash(C.Text).View(), C.Expected);
        ShortString InPlace = C.Text;
        support::AddBackslashInPlace(InPlace);
        EXPECT_EQ(InPlace.View(), C.Expected);
    }
}

// The helpers reach the same tree by two routes: ModeOf and SetMode go to the system directly
// through HostPath, while AppendLine passes a ProgramPath to the code under test.
class FileHelpersTest : public testing_support::PlatformTree {
protected:
    [[nodiscard]] mode_t ModeOf(const std::string& Relative) const
    {
        struct stat Info {};
        EXPECT_EQ(::stat(HostPath(Relative).c_str(), &Info), 0) << Relative;
        // The mask drops the file type bits, so results compare directly with values such as 0444.
        // Info starts zeroed, so a failed stat is reported and yields 0.
        return Info.st_mode & 07777;
    }
    void SetMode(const std::string& Relative, mode_t Mode) const
    {
        // A failed ASSERT leaves only this helper; the calling test runs on with the mode
        // unchanged.
        ASSERT_EQ(::chmod(HostPath(Relative).c_str(), Mode), 0) << Relative;
    }
    // Writes one line through OpenTextAppend; false when the open fails.
    bool AppendLine(const std::string& Relative, std::string_view Text)
    {
        support::TextFile F;
        if (!support::OpenTextAppend(F, ProgramPath(Relative))) return false;
        F.WriteLine(Text);
        // An error reported at closing also makes the result false.
        return F.Close();
    }
};

TEST_F(FileHelpersTest, DirExists)
{
    MakeDir("dir/empty");
    WriteBytes("dir/file.txt", "x");
    EXPECT_TRUE(support::DirExists(ProgramPath("dir")));
    EXPECT_TRUE(support::DirExists(ProgramPath("dir") + "\\"));
    // "." and ".." are entries too, so an empty directory exists.
    EXPECT_TRUE(support::DirExists(ProgramPath("dir/empty")));
    EXPECT_FALSE(support::DirExists(ProgramPath("dir/file.txt")));
    EXPECT_FALSE(support::DirExists(ProgramPath("missing")));
}

TEST_F(FileHelpersTest, FileSizeOf)
{
    WriteBytes("empty.txt", "");
    WriteBytes("five.txt", "12345");
    MakeDir("dir");
    // A missing file gives -1, which keeps it apart from an empty one. A directory gives 0 as
    // well, so 0 alone doesn't prove that a file is there.
    EXPECT_EQ(support::FileSizeOf(ProgramPath("missing.txt")), -1);
    EXPECT_EQ(support::FileSizeOf(ProgramPath("empty.txt")), 0);
    EXPECT_EQ(support::FileSizeOf(ProgramPath("five.txt")), 5);
    EXPECT_EQ(support::FileSizeOf(ProgramPath("dir")), 0);
}

TEST_F(FileHelpersTest, CopyBufferSizeHasItsCeiling)
{
    std::size_t Size = support::CopyBufferSize();
    EXPECT_GT(Size, 0U);
    // The tests with larger sources rely on this ceiling of 262144 bytes: a file of 300000 can't
    // pass in one block.
    EXPECT_LE(Size, 262144U);
}

TEST_F(FileHelpersTest, CopyRefusesOneFileUnderTwoTexts)
{
    WriteBytes("hdr.txt", "header\r\n");
    SetMode("hdr.txt", 0444);
    // The same text in another letter case, and the same file reached through ".".
    const ShortString Dests[] = {
        support::UpperStr(ProgramPath("hdr.txt")),
        ProgramPath("./hdr.txt"),
        ProgramPath("hdr.txt"),
    };
    for (const ShortString& Dest : Dests) {
        SCOPED_TRACE(std::string(Dest.View()));
        EXPECT_FALSE(support::CopyFile(ProgramPath("hdr.txt"), Dest));
        // Opening a file for writing over itself could empty it before it was read, so content and
        // mode are both checked after each refusal.
        EXPECT_EQ(ReadBytes("hdr.txt"), "header\r\n");
        EXPECT_EQ(ModeOf("hdr.txt"), 0444U);
    }
}

TEST_F(FileHelpersTest, CopyOfAnEmptySource)
{
    WriteBytes("empty.txt", "");
    ASSERT_TRUE(support::CopyFile(ProgramPath("empty.txt"), ProgramPath("out.lst")));
    EXPECT_TRUE(Exists("out.lst"));
    EXPECT_EQ(ReadBytes("out.lst"), "");
}

TEST_F(FileHelpersTest, CopyCarriesReadOnlyAndTime)
{
    WriteBytes("hdr.txt", "header\r\n");
    // These 24 bytes are longer than the 8 that replace them, so a destination that wasn't cut to
    // length would show a leftover tail.
    WriteBytes("out.lst", "older and longer content");
    const struct timespec Times[2] = {{1000000000, 123456789}, {1000000000, 123456789}};
    // The time is set after the content is written, since writing would renew it. The later chmod
    // leaves the modification time alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, HostPath("hdr.txt").c_str(), Times, 0), 0);
    SetMode("hdr.txt", 0444);

    ASSERT_TRUE(support::CopyFile(ProgramPath("hdr.txt"), ProgramPath("out.lst")));
    EXPECT_EQ(ReadBytes("out.lst"), "header\r\n");
    EXPECT_EQ(ModeOf("hdr.txt"), 0444U);
    // Only the owner's write bit is compared; the other permission bits are left open.
    EXPECT_EQ(ModeOf("out.lst") & 0200, 0U);
    struct stat Info {};
    ASSERT_EQ(::stat(HostPath("out.lst").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(Info.st_mtim.tv_nsec, 123456789);
    // A read-only copy cannot then be appended to.
    EXPECT_FALSE(AppendLine("out.lst", "line"));
    EXPECT_EQ(ReadBytes("out.lst"), "header\r\n");
}

TEST_F(FileHelpersTest, CopyOfALargeSourceIsByteExact)
{
    // That is 536633 bytes, so even with the largest allowed buffer the copy takes two full blocks
    // and a partial third.
    std::string Bytes(2 * 262144 + 12345, '\0');
    unsigned State = 12345;
    for (char& Ch : Bytes) {
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same bytes on each
        // run.
        State = State * 1103515245U + 12345U;
        Ch = static_cast<char>(State >> 16);
    }
    WriteBytes("big.bin", Bytes);
    ASSERT_TRUE(support::CopyFile(ProgramPath("big.bin"), ProgramPath("copy.bin")));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both half-megabyte strings.
    EXPECT_TRUE(ReadBytes("copy.bin") == Bytes);
}

TEST_F(FileHelpersTest, CopyFailuresLeaveSourceAsItWas)
{
    WriteBytes("hdr.txt", "header\r\n");
    SetMode("hdr.txt", 0444);
    WriteBytes("locked.lst", "kept");
    SetMode("locked.lst", 0444);
    MakeDir("dir");
    struct Case {
        const char* Name;
        std::string Source, Dest;
    } Cases[] = {
        {"missing source", "none.txt", "a.lst"},
        {"directory as source", "dir", "b.lst"},
        {"dest in a missing directory", "hdr.txt", "nodir/c.lst"},
        {"read-only dest", "hdr.txt", "locked.lst"},
        {"directory as dest", "hdr.txt", "dir"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_FALSE(support::CopyFile(ProgramPath(C.Source), ProgramPath(C.Dest)));
        EXPECT_EQ(ModeOf("hdr.txt"), 0444U);
        EXPECT_EQ(ReadBytes("hdr.txt"), "header\r\n");
    }
    // A source that can't be read must not leave an empty destination behind.
    EXPECT_FALSE(Exists("a.lst"));
    EXPECT_FALSE(Exists("b.lst"));
    EXPECT_EQ(ReadBytes("locked.lst"), "kept");
}

TEST_F(FileHelpersTest, CopyFailsOnAReadErrorOrAShortWrite)
{
    // Larger than the copy buffer, so that the failure falls after a first block has gone over.
    WriteBytes("hdr.txt", std::string(300000, 'h'));
    SetMode("hdr.txt", 0444);
    struct Case {
        const char* Name;
        platform::linux_host::Syscall Call;
        int Error;
    } Cases[] = {
        {"second read", platform::linux_host::Syscall::Read, EIO},
        {"second write", platform::linux_host::Syscall::Write, ENOSPC},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // The count of 2 lets the first call through and fails the second with the given error.
        platform::linux_host::FailSyscall(C.Call, 2, C.Error);
        EXPECT_FALSE(support::CopyFile(ProgramPath("hdr.txt"), ProgramPath("out.lst")));
        // The real calls must be back before the checks below use the file system. EXPECT above,
        // unlike ASSERT, lets this line run even when the copy wrongly succeeds.
        platform::linux_host::RestoreSyscalls();
        EXPECT_EQ(ModeOf("hdr.txt"), 0444U);
        // The source's read-only mode must not reach an incomplete copy, or the reopening below
        // and the next case's copy to the same name would fail.
        EXPECT_EQ(ModeOf("out.lst") & 0200, 0200U);
        // The list writer creates the file afresh after a failed copy.
        support::TextFile F;
        EXPECT_TRUE(support::OpenTextWrite(F, ProgramPath("out.lst")));
    }
}

// Only the last 128 bytes are searched, and the file is cut at the first mark found there. In the
// far-and-near case the file has 204 bytes, so the search starts at offset 76: it misses the mark
// at 1, finds the one at 202 and cuts there.
TEST_F(FileHelpersTest, AppendCutsAtTheFirstCtrlZNearTheEnd)
{
    const std::string Far(200, 'f');
    struct Case {
        const char* Name;
        std::string Before, After;
    } Cases[] = {
        {"no mark", "HEAD\r\n", "HEAD\r\nL\r\n"},
        {"no line end", "HEAD", "HEADL\r\n"},
        {"empty file", "", "L\r\n"},
        {"mark at the end", "HEAD\r\n\x1A", "HEAD\r\nL\r\n"},
        {"first of two marks", "HEAD\x1A" "mid\x1A" "tail", "HEADL\r\n"},
        {"mark only far from the end", "A\x1A" + Far, "A\x1A" + Far + "L\r\n"},
        {"far mark left, near one cut", "A\x1A" + Far + "\x1A" "z", "A\x1A" + Far + "L\r\n"},
        {"mark 128 bytes from the end", std::string("\x1A").append(127, 'n'), "L\r\n"},
        {"mark 129 bytes from the end", std::string("\x1A").append(128, 'n'), std::string("\x1A").append(128, 'n') + "L\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // Each case rewrites the whole file, so nothing appended by the one before remains.
        WriteBytes("list.lst", C.Before);
        ASSERT_TRUE(AppendLine("list.lst", "L"));
        EXPECT_EQ(ReadBytes("list.lst"), C.After);
    }
}

TEST_F(FileHelpersTest, AppendNeedsAnExistingWritableFile)
{
    support::TextFile F;
    EXPECT_FALSE(support::OpenTextAppend(F, ProgramPath("missing.lst")));
    EXPECT_FALSE(F.IsOpen());
    WriteBytes("ro.lst", "x\x1A");
    SetMode("ro.lst", 0444);
    EXPECT_FALSE(support::OpenTextAppend(F, ProgramPath("ro.lst")));
    // The mark is still there, so a refused open must not have cut the file first.
    EXPECT_EQ(ReadBytes("ro.lst"), "x\x1A");
}

TEST_F(FileHelpersTest, ByteFilesOpenReadOnlyFiles)
{
    WriteBytes("ro.bin", "abc");
    SetMode("ro.bin", 0444);
    support::ByteFile In;
    ASSERT_TRUE(support::OpenFileRead(In, ProgramPath("ro.bin")));
    char Buffer[8];
    EXPECT_EQ(In.Read(Buffer, sizeof Buffer), 3);
    EXPECT_EQ(std::string(Buffer, 3), "abc");
    // The first read returns the 3 bytes there are, fewer than the 8 asked for; the end of the
    // file then shows as 0, not as an error.
    EXPECT_EQ(In.Read(Buffer, sizeof Buffer), 0);
    EXPECT_TRUE(In.Close());

    support::ByteFile Out;
    EXPECT_FALSE(support::OpenFileWrite(Out, ProgramPath("ro.bin")));
    // The same object opens another file after its failed open, so a failure must leave it
    // reusable.
    ASSERT_TRUE(support::OpenFileWrite(Out, ProgramPath("new.bin")));
    EXPECT_EQ(Out.Write("xy", 2), 2);
    EXPECT_TRUE(Out.Close());
    EXPECT_EQ(ReadBytes("new.bin"), "xy");
    EXPECT_FALSE(support::OpenFileRead(In, ProgramPath("missing.bin")));
}

TEST_F(FileHelpersTest, TextOpensReportFailure)
{
    support::TextFile F;
    EXPECT_FALSE(support::OpenTextRead(F, ProgramPath("missing.txt")));
    EXPECT_FALSE(support::OpenTextWrite(F, ProgramPath("nodir/out.txt")));
    MakeDir("dir");
    EXPECT_FALSE(support::OpenTextWrite(F, ProgramPath("dir")));
    WriteBytes("ro.txt", "keep");
    SetMode("ro.txt", 0444);
    EXPECT_FALSE(support::OpenTextWrite(F, ProgramPath("ro.txt")));
    // Opening for writing normally empties a file, so the kept text shows that the refusal came
    // before any truncation.
    EXPECT_EQ(ReadBytes("ro.txt"), "keep");
    EXPECT_FALSE(F.IsOpen());
}

} // namespace
