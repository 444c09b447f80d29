// Files: the open modes, read-only honoured even for root, tree reads of regular files only,
// attributes, time stamps, identity, and calls that fail.
#include "platform/platform.h"
#include "platform/linux/syscalls.h"
#include "support/short_string.h"
#include "tests/support/child_process.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::OpenMode;
using platform::linux_host::Syscall;
using testing_support::Escaped;

using testing_support::Backslashed;
using testing_support::Upper;

// Uses stat, so a symbolic link gives the mode of its target. A path that can't be looked at gives
// 0, which none of the modes the tests expect can be mistaken for.
mode_t ModeOf(const std::string& Path)
{
    struct stat Info;
    if (::stat(Path.c_str(), &Info) != 0) return 0;
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100644 becomes 0644.
    return Info.st_mode & 07777;
}

class PlatformFiles : public testing_support::PlatformTree {
protected:
    // The relative part is put in upper case while Root keeps its spelling. So Program("out.bin")
    // creates OUT.BIN when nothing of that name exists, yet must still find a locked.txt written
    // in lower case.
    [[nodiscard]] std::string Program(const std::string& Relative) const
    {
        return Backslashed(Root) + "\\" + Upper(Backslashed(Relative));
    }

    static std::string ReadAll(platform::File& F)
    {
        std::string Bytes;
        // Smaller than most contents used here, so a file takes several reads and the position has
        // to carry over between them: ten bytes need at least two.
        char Buffer[7];
        // The loop ends on 0 and on -1 alike, so a read that fails part way shows up as missing
        // bytes, not as an error of its own.
        for (std::int64_t Got; (Got = platform::ReadFile(F, Buffer, sizeof Buffer)) > 0;) Bytes.append(Buffer, static_cast<std::size_t>(Got));
        return Bytes;
    }

    // The bytes an open in Mode reads, or "<none>" when the open fails.
    std::string ReadVia(const std::string& ProgramPath, OpenMode Mode) const
    {
        platform::File F;
        // The marker keeps a refused open apart from an empty file, which gives "".
        if (!platform::OpenFile(ProgramPath, Mode, F)) return "<none>";
        std::string Bytes = ReadAll(F);
        EXPECT_TRUE(platform::CloseFile(F));
        return Bytes;
    }
};

TEST_F(PlatformFiles, BytesWrittenReadBackUnchanged)
{
    // The explicit length carries the bytes past the embedded NUL; built from the literal alone,
    // the string would stop after 8 bytes. CR LF, 0x1A and a byte above 0x7F would reveal a
    // text-mode translation.
    const std::string Bytes("line\r\n\x1A\xFE\0end", 11);
    platform::File F;
    ASSERT_TRUE(platform::OpenFile(Program("out.bin"), OpenMode::CreateWrite, F));
    EXPECT_EQ(platform::WriteFile(F, Bytes.data(), Bytes.size()), 11);
    EXPECT_EQ(platform::FileLength(F), 11);
    EXPECT_TRUE(platform::FlushFile(F));
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_EQ(F.Handle, platform::NoFileHandle);
    // The first close already reset the handle to NoFileHandle, so a second one has nothing to
    // close and must report that.
    EXPECT_FALSE(platform::CloseFile(F));
    EXPECT_EQ(Escaped(ReadBytes("OUT.BIN")), Escaped(Bytes));

    // Read-write opens at the start; seek, truncate and length work on the host file.
    ASSERT_TRUE(platform::OpenFile(Program("out.bin"), OpenMode::ReadWriteExisting, F));
    char First[4];
    EXPECT_EQ(platform::ReadFile(F, First, 4), 4);
    EXPECT_EQ(std::string(First, 4), "line");
    // Cutting at 6 keeps "line" and its CR LF. The seek then sets the position to that end
    // outright instead of relying on where the 4-byte read left it, so "tail" gives 6 + 4 = 10
    // bytes.
    EXPECT_TRUE(platform::TruncateFile(F, 6));
    EXPECT_TRUE(platform::SeekFile(F, 6));
    EXPECT_EQ(platform::WriteFile(F, "tail", 4), 4);
    EXPECT_EQ(platform::FileLength(F), 10);
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_EQ(Escaped(ReadBytes("OUT.BIN")), Escaped("line\r\ntail"));

    // Creating again empties the file.
    ASSERT_TRUE(platform::OpenFile(Program("out.bin"), OpenMode::CreateWrite, F));
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_EQ(ReadBytes("OUT.BIN"), "");
}

TEST_F(PlatformFiles, ReadOnlyFilesRefuseWritingEvenForRoot)
{
    WriteBytes("locked.txt", "keep");
    // Root passes the kernel's write-permission check on Linux, so when the test runs as root the
    // refusal has to come from the platform code looking at the mode itself.
    ASSERT_EQ(::chmod(HostPath("locked.txt").c_str(), 0444), 0);
    for (OpenMode Mode : {OpenMode::CreateWrite, OpenMode::ReadWriteExisting}) {
        SCOPED_TRACE(static_cast<int>(Mode));
        platform::File F;
        EXPECT_FALSE(platform::OpenFile(Program("locked.txt"), Mode, F));
        EXPECT_EQ(F.Handle, platform::NoFileHandle);
    }
    // CreateWrite empties a file it opens, so the contents show that the refusal came before any
    // truncation, and the mode below that no write bit was added to get in.
    EXPECT_EQ(ReadBytes("locked.txt"), "keep");
    EXPECT_EQ(ModeOf(HostPath("locked.txt")), 0444U);
    EXPECT_EQ(ReadVia(Program("locked.txt"), OpenMode::Read), "keep");
    EXPECT_EQ(ReadVia(Program("locked.txt"), OpenMode::ReadOnly), "keep");
}

TEST_F(PlatformFiles, AttributesMapOntoTheOwnersWritePermission)
{
    struct Case {
        const char* Name;
        bool Directory;
        mode_t Mode;
        std::uint8_t Attr;
    };
    // The owner's write bit, 0200, alone decides read-only: 0464 lets the group write and still
    // counts as read-only, while 0200 can't even be read by its owner and doesn't. Directories
    // carry no archive bit, and a leading dot doesn't make a file hidden.
    const Case Cases[] = {
        {"plain.txt", false, 0644, platform::AttrArchive},
        {"locked.txt", false, 0444, platform::AttrArchive | platform::AttrReadOnly},
        {"group-writes.txt", false, 0464, platform::AttrArchive | platform::AttrReadOnly},
        {"owner-only.txt", false, 0200, platform::AttrArchive},
        {".profile", false, 0640, platform::AttrArchive},
        {"dir", true, 0755, platform::AttrDirectory},
        {"locked-dir", true, 0555, platform::AttrDirectory | platform::AttrReadOnly},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (C.Directory) {
            MakeDir(C.Name);
        } else {
            WriteBytes(C.Name, "x");
        }
        ASSERT_EQ(::chmod(HostPath(C.Name).c_str(), C.Mode), 0);
        std::uint8_t Attr = 0;
        ASSERT_TRUE(platform::GetFileAttributes(Program(C.Name), Attr));
        EXPECT_EQ(Attr, C.Attr);
        // Setting back what was read leaves the mode exactly as it was.
        EXPECT_TRUE(platform::SetFileAttributes(Program(C.Name), Attr));
        EXPECT_EQ(ModeOf(HostPath(C.Name)), C.Mode);
    }
    // Read-only takes the owner's write bit away, 0644 to 0444; the hidden attribute has no
    // counterpart in the mode and is accepted without effect.
    EXPECT_TRUE(platform::SetFileAttributes(Program("plain.txt"), platform::AttrReadOnly | platform::AttrHidden));
    EXPECT_EQ(ModeOf(HostPath("plain.txt")), 0444U);
    // Leaving read-only out gives the owner's write bit back and keeps the group's: 0464 becomes
    // 0664.
    EXPECT_TRUE(platform::SetFileAttributes(Program("group-writes.txt"), platform::AttrArchive));
    EXPECT_EQ(ModeOf(HostPath("group-writes.txt")), 0664U);

    std::uint8_t Attr = 0;
    EXPECT_FALSE(platform::GetFileAttributes(Program("missing.txt"), Attr));
    EXPECT_FALSE(platform::SetFileAttributes(Program("missing.txt"), 0));
    // A device the user named keeps its mode.
    mode_t Null = ModeOf("/dev/null");
    EXPECT_TRUE(platform::SetFileAttributes("\\DEV\\NULL", platform::AttrReadOnly));
    // As root a chmod would succeed and change the device for the whole system, so the call has to
    // report success without touching it.
    EXPECT_EQ(ModeOf("/dev/null"), Null);
}

TEST_F(PlatformFiles, TimeStampsCarryNanoseconds)
{
    WriteBytes("stamped.txt", "x");
    platform::File F;
    ASSERT_TRUE(platform::OpenFile(Program("stamped.txt"), OpenMode::ReadWriteExisting, F));
    // Nanoseconds since the Unix epoch: 1234567890 whole seconds and 123456789 left over. All nine
    // lower digits are set, so a stamp cut to micro- or milliseconds would not compare equal.
    const std::int64_t Time = 1234567890123456789LL;
    EXPECT_TRUE(platform::SetFileTime(F, Time));
    std::int64_t Read = 0;
    EXPECT_TRUE(platform::GetFileTime(F, Read));
    EXPECT_EQ(Read, Time);
    EXPECT_TRUE(platform::CloseFile(F));
    struct stat Info;
    // Asks the host directly, since matching mistakes in SetFileTime and GetFileTime would cancel
    // out in the round trip above.
    ASSERT_EQ(::stat(HostPath("stamped.txt").c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(Info.st_mtim.tv_nsec, 123456789);
}

TEST_F(PlatformFiles, SameFileComparesHostIdentity)
{
    WriteBytes("hdr.txt", "h");
    WriteBytes("other.txt", "o");
    ASSERT_EQ(::symlink("hdr.txt", HostPath("link.txt").c_str()), 0);
    struct Case {
        std::string A;
        std::string B;
        bool Same;
    };
    // The same file is reached by another spelling of its path and through a link, so comparing
    // the path text would fail. A path that leads nowhere is the same as nothing.
    const std::vector<Case> Cases = {
        {Program("hdr.txt"), Backslashed(Root) + "\\.\\hdr.txt", true},
        {Program("hdr.txt"), Program("link.txt"), true},
        {Program("hdr.txt"), Program("other.txt"), false},
        {Program("hdr.txt"), Program("missing.txt"), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.A + " / " + C.B);
        EXPECT_EQ(platform::SameFile(C.A, C.B), C.Same);
    }
}

TEST_F(PlatformFiles, CharacterDevicesAreToldApart)
{
    WriteBytes("file.txt", "f");
    MakeDir("dir");
    // The answer is about what a link leads to: the link itself is no device, its target is.
    ASSERT_EQ(::symlink("/dev/null", HostPath("null.lnk").c_str()), 0);
    struct Case {
        std::string Path;
        bool Device;
    };
    const std::vector<Case> Cases = {
        {"\\DEV\\NULL", true},
        {Program("null.lnk"), true},
        {Program("file.txt"), false},
        {Program("dir"), false},
        {Program("missing.txt"), false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path);
        EXPECT_EQ(platform::IsCharacterDevice(C.Path), C.Device);
    }
}

TEST_F(PlatformFiles, UserPathsOpenWhateverEntryIsThere)
{
    WriteBytes("target.txt", "old");
    ASSERT_EQ(::symlink("target.txt", HostPath("link.txt").c_str()), 0);
    MakeDir("dir");
    platform::File F;
    // Creating through a link empties and writes the target; replacing the link with a new file
    // would leave target.txt at "old".
    ASSERT_TRUE(platform::OpenFile(Program("link.txt"), OpenMode::CreateWrite, F));
    EXPECT_EQ(platform::WriteFile(F, "new", 3), 3);
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_EQ(ReadBytes("target.txt"), "new");
    struct stat Info;
    // lstat looks at the link itself; stat would follow it and report a regular file.
    ASSERT_EQ(::lstat(HostPath("link.txt").c_str(), &Info), 0);
    EXPECT_TRUE(S_ISLNK(Info.st_mode));

    EXPECT_EQ(ReadVia("\\DEV\\NULL", OpenMode::Read), "");
    ASSERT_TRUE(platform::OpenFile("\\dev\\null", OpenMode::CreateWrite, F));
    EXPECT_EQ(platform::WriteFile(F, "gone", 4), 4);
    EXPECT_TRUE(platform::CloseFile(F));
    // A directory is never opened as a file.
    for (OpenMode Mode : {OpenMode::Read, OpenMode::ReadOnly, OpenMode::CreateWrite, OpenMode::ReadWriteExisting, OpenMode::ReadTreeRegular}) {
        SCOPED_TRACE(static_cast<int>(Mode));
        EXPECT_FALSE(platform::OpenFile(Program("dir"), Mode, F));
        EXPECT_FALSE(platform::OpenFile(Program("dir") + "\\", Mode, F));
    }
}

TEST_F(PlatformFiles, TreeReadsFindRegularFilesInAnyCase)
{
    WriteBytes("upper/DESCRIPT.ION", "upper");
    // A directory holds the exact name asked for, so the search has to pass over it and go on to
    // the regular file spelled differently.
    MakeDir("shadowed/descript.ion");
    WriteBytes("shadowed/Descript.Ion", "regular");
    WriteBytes("both/descript.ion", "exact");
    WriteBytes("both/DESCRIPT.ION", "other");
    struct Case {
        std::string Directory;
        std::string Bytes;
    };
    const std::vector<Case> Cases = {{"upper", "upper"}, {"shadowed", "regular"}, {"both", "exact"}, {"missing", "<none>"}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Directory);
        // The file name is added after Program, so it stays in lower case. That makes descript.ion
        // the exact spelling in "both", where it must win over DESCRIPT.ION.
        EXPECT_EQ(ReadVia(Program(C.Directory) + "\\descript.ion", OpenMode::ReadTreeRegular), C.Bytes);
    }
}

TEST_F(PlatformFiles, TreeReadsRightAfterAListingCostNoFurtherLook)
{
    WriteBytes("d/Descript.Ion", "described");
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("*.*"), platform::AttrAll, Handle, Entry), 0);
    do {
        // Done inside the loop, while Entry still describes "d"; the next FindNext fills it with
        // another entry.
        if (Entry.Name == "d") platform::BindDirectory(Program("d") + "\\", Entry.Link);
    } while (platform::FindNext(Handle, Entry) == 0);
    platform::FindClose(Handle);
    ASSERT_EQ(platform::FindFirst(Program("d") + "\\*.*", platform::AttrAll, Handle, Entry), 0);
    // The empty body runs the listing to its end. Only a directory seen whole can prove that a
    // name is absent, which the read of files.bbs below depends on.
    while (platform::FindNext(Handle, Entry) == 0) {
    }
    platform::FindClose(Handle);

    // Reset after both listings, so the counts cover just the two reads that follow.
    platform::linux_host::ResetSyscallCounts();
    EXPECT_EQ(ReadVia(Program("d") + "\\descript.ion", OpenMode::ReadTreeRegular), "described");
    EXPECT_EQ(ReadVia(Program("d") + "\\files.bbs", OpenMode::ReadTreeRegular), "<none>");
    // One open and the look at the opened file; the missing one costs nothing at all.
    EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::OpenAt), 1U);
    EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::Fstat), 1U);
    // No look-up by path and no second read of the directory: both answers come from the listing
    // just finished.
    EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::FstatAt), 0U);
    EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::GetDents), 0U);

    // Once the program has moved on, the directory is asked again.
    std::uint8_t Attr = 0;
    EXPECT_FALSE(platform::GetFileAttributes(Program("elsewhere"), Attr));
    ASSERT_EQ(platform::FindFirst(Program("*.*"), platform::AttrAll, Handle, Entry), 0);
    platform::FindClose(Handle);
    // Written after the calls that move on. Were the earlier listing still believed, files.bbs
    // would be reported missing as before.
    WriteBytes("d/FILES.BBS", "late");
    EXPECT_EQ(ReadVia(Program("d") + "\\files.bbs", OpenMode::ReadTreeRegular), "late");
}

TEST_F(PlatformFiles, TreeReadsNeverOpenPipesDevicesOrLinksLeadingOutside)
{
    ASSERT_EQ(::mkfifo(HostPath("pipe").c_str(), 0644), 0);
    MakeDir("fifo");
    ASSERT_EQ(::mkfifo(HostPath("fifo/descript.ion").c_str(), 0644), 0);
    MakeDir("device");
    // This device never runs out of bytes, so a read that got through to it would not end.
    ASSERT_EQ(::symlink("/dev/zero", HostPath("device/descript.ion").c_str()), 0);
    WriteBytes("outside/secret", "secret");
    WriteBytes("tree/in/real.txt", "inside");
    MakeDir("tree/out");
    // The target is resolved from tree/out, so two steps up leave the confined tree and reach
    // outside/secret.
    ASSERT_EQ(::symlink("../../outside/secret", HostPath("tree/out/descript.ion").c_str()), 0);
    ASSERT_EQ(::symlink("real.txt", HostPath("tree/in/descript.ion").c_str()), 0);
    platform::ConfineTreeTo(Program("tree") + "\\");

    // Static, because the replacement below is a lambda without captures and can still reach it.
    // It outlives the test body, so it is cleared before use.
    static std::vector<std::string> Opened;
    Opened.clear();
    // Records each path and passes the call on through RealSyscalls; going through Sys would call
    // this same function again without end.
    platform::linux_host::Sys.OpenAt = [](int Directory, const char* Path, int Flags, mode_t Mode) {
        Opened.emplace_back(Path);
        return platform::linux_host::RealSyscalls.OpenAt(Directory, Path, Flags, Mode);
    };
    // A blocking open of a pipe without a writer would never return: the child stops on the alarm.
    testing_support::ChildResult Child = testing_support::RunInChild([&] {
        ::alarm(20);
        platform::File F;
        // The chain stops at the first open that succeeds, and the exit code carries it to the
        // parent: 1 if something opened, 0 if all four were refused.
        bool Any = platform::OpenFile(Program("pipe"), OpenMode::ReadTreeRegular, F) ||
                   platform::OpenFile(Program("fifo") + "\\descript.ion", OpenMode::ReadTreeRegular, F) ||
                   platform::OpenFile(Program("device") + "\\DESCRIPT.ION", OpenMode::ReadTreeRegular, F) ||
                   platform::OpenFile(Program("tree/out") + "\\descript.ion", OpenMode::ReadTreeRegular, F);
        ::_exit(Any ? 1 : 0);
    });
    // An open that hung would end in the alarm's signal, which shows here rather than in the exit
    // code.
    EXPECT_EQ(Child.Signal, 0);
    EXPECT_EQ(Child.ExitCode, 0);

    // Repeated in this process because what the child recorded stays in the child's memory. The
    // child has already shown that none of these opens hangs.
    for (const char* Path : {"pipe", "fifo", "device", "tree/out"}) {
        SCOPED_TRACE(Path);
        Opened.clear();
        EXPECT_EQ(ReadVia(Program(Path) + (std::string(Path) == "pipe" ? "" : "\\descript.ion"), OpenMode::ReadTreeRegular), "<none>");
        // Refusing after the open would not be enough: the paths must never reach the host's open
        // at all, since opening a pipe or device can itself block or have effects. Opening the
        // directories on the way is allowed.
        for (const std::string& Name : Opened) {
            EXPECT_EQ(Name.find("descript.ion"), std::string::npos) << Name;
            EXPECT_EQ(Name.find("pipe"), std::string::npos) << Name;
            EXPECT_EQ(Name.find("/dev/"), std::string::npos) << Name;
            EXPECT_EQ(Name.find("secret"), std::string::npos) << Name;
        }
    }
    // A link that stays inside the tree is followed.
    EXPECT_EQ(ReadVia(Program("tree/in") + "\\descript.ion", OpenMode::ReadTreeRegular), "inside");
}

TEST_F(PlatformFiles, TreeReadsStopAtTheSizeAtOpening)
{
    WriteBytes("growing.txt", "0123456789");
    platform::File F;
    ASSERT_TRUE(platform::OpenFile(Program("growing.txt"), OpenMode::ReadTreeRegular, F));
    // Appends through a descriptor of its own while F stays open, so the file grows from 10 to 14
    // bytes after its size was taken.
    int Append = ::open(HostPath("growing.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(Append, 0);
    ASSERT_EQ(::write(Append, "more", 4), 4);
    ::close(Append);
    EXPECT_EQ(ReadAll(F), "0123456789");
    // A read of no bytes into no buffer at the end gives 0, not an error.
    EXPECT_EQ(platform::ReadFile(F, nullptr, 0), 0);
    EXPECT_TRUE(platform::CloseFile(F));
    // A file the user named is read to its end.
    EXPECT_EQ(ReadVia(Program("growing.txt"), OpenMode::Read), "0123456789more");
}

TEST_F(PlatformFiles, LengthsBeyondFourGibiBytesAreExact)
{
    // This is 2^32 + 16384, so a length squeezed through 32 bits would come back as 16384.
    MakeSparse("huge.txt", 4294967296LL + 16384);
    platform::File F;
    ASSERT_TRUE(platform::OpenFile(Program("huge.txt"), OpenMode::ReadOnly, F));
    EXPECT_EQ(platform::FileLength(F), 4294967296LL + 16384);
    EXPECT_TRUE(platform::CloseFile(F));
}

TEST_F(PlatformFiles, FailingCallsComeBackAsResults)
{
    WriteBytes("data.txt", "abcdef");
    struct Case {
        Syscall Call;
        OpenMode Mode;
    };
    // Every open of the host fails: no mode opens anything, and nothing is created.
    const Case Opens[] = {{Syscall::OpenAt, OpenMode::Read},
                          {Syscall::OpenAt, OpenMode::ReadOnly},
                          {Syscall::OpenAt, OpenMode::ReadTreeRegular},
                          {Syscall::OpenAt, OpenMode::ReadWriteExisting},
                          {Syscall::OpenAt, OpenMode::CreateWrite}};
    for (const Case& C : Opens) {
        SCOPED_TRACE(static_cast<int>(C.Mode));
        // The call to fail is counted from here, and the last argument keeps the failure going, so
        // both opens below meet it.
        platform::linux_host::FailSyscall(C.Call, 1, EACCES, true);
        platform::File F;
        EXPECT_FALSE(platform::OpenFile(Program("data.txt"), C.Mode, F));
        EXPECT_FALSE(platform::OpenFile(Program("new.txt"), C.Mode, F));
        EXPECT_EQ(F.Handle, platform::NoFileHandle);
    }
    // The lasting failure has to be lifted before the opens further down can succeed.
    platform::linux_host::RestoreSyscalls();
    EXPECT_FALSE(Exists("NEW.TXT"));

    platform::File F;
    ASSERT_TRUE(platform::OpenFile(Program("out.txt"), OpenMode::CreateWrite, F));
    // The second write from here fails, once: "one" goes through and "two" comes back as -1.
    platform::linux_host::FailSyscall(Syscall::Write, 2, ENOSPC);
    EXPECT_EQ(platform::WriteFile(F, "one", 3), 3);
    EXPECT_EQ(platform::WriteFile(F, "two", 3), -1);
    platform::linux_host::FailSyscall(Syscall::Close, 1, EIO);
    EXPECT_FALSE(platform::CloseFile(F));
    // The handle is given up even though the close failed, so F can be opened again below and the
    // close isn't tried twice.
    EXPECT_EQ(F.Handle, platform::NoFileHandle);

    ASSERT_TRUE(platform::OpenFile(Program("data.txt"), OpenMode::Read, F));
    platform::linux_host::FailSyscall(Syscall::Read, 1, EIO);
    char Buffer[8];
    // An error is -1, kept apart from the 0 that means end of file.
    EXPECT_EQ(platform::ReadFile(F, Buffer, sizeof Buffer), -1);
    platform::linux_host::FailSyscall(Syscall::Fstat, 1, EIO);
    EXPECT_EQ(platform::FileLength(F), -1);
    std::int64_t Time = 0;
    // Armed again because the failure above was used up by FileLength; without it GetFileTime
    // would succeed.
    platform::linux_host::FailSyscall(Syscall::Fstat, 1, EIO);
    EXPECT_FALSE(platform::GetFileTime(F, Time));
    platform::linux_host::RestoreSyscalls();
    // The failed read and looks left the file open, so it still closes normally once the real
    // calls are back.
    EXPECT_TRUE(platform::CloseFile(F));
}

} // namespace
