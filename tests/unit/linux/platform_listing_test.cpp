// Directory listings: host order, kinds, wildcards, bad names, links and the confined tree, the
// sizes through compact links, listings that fail part way, and listings (with the files read
// right after them) read ahead.
#include "platform/platform.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/syscalls.h"
#include "support/short_string.h"
#include "tests/support/child_process.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::linux_host::Syscall;
using testing_support::Escaped;

using testing_support::Backslashed;
using testing_support::Upper;

struct Seen {
    std::string Name;
    std::uint8_t Attr = 0;
    std::int32_t Size = 0;
    platform::EntryProblem Problem = platform::EntryProblem::None;
    bool IsLink = false;
    platform::HostIdentity Identity;
    std::string HostName;
};

platform::HostIdentity IdentityOf(const std::string& Path)
{
    struct stat Info;
    if (::stat(Path.c_str(), &Info) != 0) return {};
    return {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

class PlatformListing : public testing_support::PlatformTree {
protected:
    [[nodiscard]] std::string Program(const std::string& Relative) const
    {
        return Backslashed(Root) + "\\" + Upper(Backslashed(Relative));
    }

    // Every entry of a listing, in the order it gives them.
    static std::vector<Seen> List(const std::string& Pattern, std::uint8_t Mask = platform::AttrAll)
    {
        std::vector<Seen> All;
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        if (platform::FindFirst(Pattern, Mask, Handle, Entry) != 0) {
            EXPECT_EQ(Handle, nullptr);
            return All;
        }
        do {
            All.push_back({std::string(Entry.Name), Entry.Attr, Entry.Size, Entry.Problem, Entry.IsLink, Entry.Identity,
                           std::string(Entry.Link.HostName)});
        } while (platform::FindNext(Handle, Entry) == 0);
        EXPECT_NE(platform::FindNext(Handle, Entry), 0) << "an ended listing stays ended";
        platform::FindClose(Handle);
        return All;
    }

    // The host directory whose entries a listing of Pattern gives, as its entries' links name it;
    // 0 when it gives none.
    static std::uint32_t DirectoryOfEntries(const std::string& Pattern)
    {
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        if (platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry) != 0) return 0;
        std::uint32_t Directory = Entry.Link.Directory;
        platform::FindClose(Handle);
        return Directory;
    }

    static std::set<std::string> NamesOf(const std::vector<Seen>& All)
    {
        std::set<std::string> Names;
        for (const Seen& Entry : All) Names.insert(Entry.Name);
        return Names;
    }

    static const Seen* Find(const std::vector<Seen>& All, const std::string& Name)
    {
        for (const Seen& Entry : All) {
            if (Entry.Name == Name) return &Entry;
        }
        return nullptr;
    }
};

TEST_F(PlatformListing, AWildcardListingGivesEveryEntryInHostOrderWithoutAStatPerFile)
{
    for (int I = 0; I < 50; ++I) WriteBytes("file" + std::to_string(I) + ".txt", "0123456789");
    WriteBytes(".profile", "x");
    MakeDir("Sub");
    std::vector<std::string> HostOrder;
    DIR* Handle = ::opendir(Root.c_str());
    ASSERT_NE(Handle, nullptr);
    while (dirent* Entry = ::readdir(Handle)) HostOrder.push_back(Entry->d_name);
    ::closedir(Handle);

    platform::linux_host::ResetSyscallCounts();
    std::vector<Seen> All = List(Program("*.*"));
    // Finding the tree costs one look per component of its path and Sub one for its identity;
    // the 51 files, "." and ".." cost nothing.
    EXPECT_LE(platform::linux_host::SyscallCount(Syscall::FstatAt), 3U);
    EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::Fstat), 0U);

    std::vector<std::string> Order;
    for (const Seen& Entry : All) Order.push_back(Entry.Name);
    EXPECT_EQ(Order, HostOrder);
    for (const Seen& Entry : All) {
        SCOPED_TRACE(Entry.Name);
        bool Directory = Entry.Name == "." || Entry.Name == ".." || Entry.Name == "Sub";
        EXPECT_EQ(Entry.Attr, Directory ? platform::AttrDirectory : platform::AttrArchive);
        EXPECT_EQ(Entry.Size, 0);
        EXPECT_EQ(Entry.Problem, platform::EntryProblem::None);
        EXPECT_EQ(Entry.HostName, Entry.Name);
    }
    EXPECT_EQ(Find(All, "Sub")->Identity, IdentityOf(HostPath("Sub")));

    EXPECT_EQ(NamesOf(List(Program("*.*"), platform::AttrArchive)).count("Sub"), 0U);
    EXPECT_EQ(NamesOf(List(Program("*.*"), platform::AttrArchive)).count("."), 0U);

    platform::Listing* Listing = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("*.*"), platform::AttrAll, Listing, Entry), 0);
    EXPECT_EQ(platform::ListingIdentity(Listing), IdentityOf(Root));
    platform::FindClose(Listing);
}

TEST_F(PlatformListing, WildcardsMatchIgnoringCase)
{
    for (const char* Name : {"readme.txt", "READ.ME", "noext", "a.b.c", "x.TXT", "\xD0\xB4\xD0\xBE\xD0\xBA.txt"}) WriteBytes(Name, "");
    struct Case {
        std::string Pattern;
        std::set<std::string> Names;
    };
    const std::vector<Case> Cases = {
        {"*.TXT", {"readme.txt", "x.TXT", "\xA4\xAE\xAA.txt"}},
        {"read*", {"readme.txt", "READ.ME"}},
        {"NOEXT.*", {"noext"}},
        {"?.B.?", {"a.b.c"}},
        {"*.*", {".", "..", "readme.txt", "READ.ME", "noext", "a.b.c", "x.TXT", "\xA4\xAE\xAA.txt"}},
        {"*", {".", "..", "readme.txt", "READ.ME", "noext", "a.b.c", "x.TXT", "\xA4\xAE\xAA.txt"}},
        {"\x84\x8E\x8A.*", {"\xA4\xAE\xAA.txt"}},
        {"*.C??", {}},
        {"?", {"."}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Escaped(C.Pattern));
        EXPECT_EQ(NamesOf(List(Backslashed(Root) + "\\" + C.Pattern)), C.Names);
    }
}

TEST_F(PlatformListing, ANamedEntryCarriesItsSizeAndReadOnlyBit)
{
    struct Case {
        const char* Name;
        long long Size;
        std::int32_t Shown;
    };
    const Case Cases[] = {
        {"empty.txt", 0, 0},
        {"below.txt", 16383, 16383},
        {"at.txt", 16384, 16384},
        {"max.txt", 2147483647LL, 2147483647},
        {"two-gib.txt", 2147483648LL, 2147483647},
        {"four-gib.txt", 4294967296LL + 16384, 2147483647},
    };
    for (const Case& C : Cases) MakeSparse(C.Name, C.Size);
    std::vector<Seen> Whole = List(Program("*.*"));
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::vector<Seen> One = List(Program(C.Name));
        ASSERT_EQ(One.size(), 1U);
        EXPECT_EQ(One[0].Name, C.Name);
        EXPECT_EQ(One[0].Size, C.Shown);
        EXPECT_EQ(One[0].Attr, platform::AttrArchive);
        // A wildcard listing leaves the size alone.
        ASSERT_NE(Find(Whole, C.Name), nullptr);
        EXPECT_EQ(Find(Whole, C.Name)->Size, 0);
    }

    // The size look-up goes to the very file the listing gave.
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("*.txt"), platform::AttrAll, Handle, Entry), 0);
    std::uint32_t Directory = Entry.Link.Directory;
    platform::FindClose(Handle);
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(platform::LinkedFileSize(Directory, C.Name), C.Shown);
    }
    ::unlink(HostPath("at.txt").c_str());
    EXPECT_EQ(platform::LinkedFileSize(Directory, "at.txt"), -1);
    ::unlink(HostPath("below.txt").c_str());
    MakeDir("below.txt");
    EXPECT_EQ(platform::LinkedFileSize(Directory, "below.txt"), -1);

    WriteBytes("locked.txt", "abc");
    ::chmod(HostPath("locked.txt").c_str(), 0444);
    std::vector<Seen> Locked = List(Program("locked.txt"));
    ASSERT_EQ(Locked.size(), 1U);
    EXPECT_EQ(Locked[0].Attr, platform::AttrArchive | platform::AttrReadOnly);
    EXPECT_EQ(Locked[0].Size, 3);
}

TEST_F(PlatformListing, OnlyRegularFilesAndDirectoriesAreListed)
{
    WriteBytes("plain", "x");
    MakeDir("dir");
    ASSERT_EQ(::mkfifo(HostPath("pipe").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(HostPath("bad\npipe").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/null", HostPath("device").c_str()), 0);
    ASSERT_EQ(::symlink(HostPath("nothing").c_str(), HostPath("dangling").c_str()), 0);
    int Socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    std::string SocketPath = HostPath("socket");
    ASSERT_LT(SocketPath.size(), sizeof Address.sun_path);
    std::copy(SocketPath.begin(), SocketPath.end(), Address.sun_path);
    ASSERT_EQ(::bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof Address), 0);
    ::close(Socket);

    EXPECT_EQ(NamesOf(List(Program("*.*"))), (std::set<std::string>{".", "..", "plain", "dir"}));
    for (const char* Name : {"pipe", "device", "dangling", "socket"}) {
        SCOPED_TRACE(Name);
        EXPECT_TRUE(List(Program(Name)).empty());
    }
}

TEST_F(PlatformListing, LinksAreListedAsWhatTheyLeadTo)
{
    WriteBytes("target.txt", "12345");
    MakeDir("target-dir");
    ASSERT_EQ(::symlink("target.txt", HostPath("file-link").c_str()), 0);
    ASSERT_EQ(::symlink("target-dir", HostPath("dir-link").c_str()), 0);
    std::vector<Seen> All = List(Program("*.*"));
    const Seen* File = Find(All, "file-link");
    const Seen* Directory = Find(All, "dir-link");
    ASSERT_NE(File, nullptr);
    ASSERT_NE(Directory, nullptr);
    EXPECT_TRUE(File->IsLink);
    EXPECT_EQ(File->Attr, platform::AttrArchive);
    EXPECT_EQ(File->Identity, IdentityOf(HostPath("target.txt")));
    EXPECT_TRUE(Directory->IsLink);
    EXPECT_EQ(Directory->Attr, platform::AttrDirectory);
    EXPECT_EQ(Directory->Identity, IdentityOf(HostPath("target-dir")));
    EXPECT_FALSE(Find(All, "target.txt")->IsLink);
    EXPECT_EQ(List(Program("file-link"))[0].Size, 5);
}

TEST_F(PlatformListing, LinksLeadingOutsideTheConfinedTreeAreFlagged)
{
    WriteBytes("outside/secret.txt", "secret");
    WriteBytes("tree/in/file.txt", "inside");
    ASSERT_EQ(::symlink(HostPath("outside/secret.txt").c_str(), HostPath("tree/out-file").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", HostPath("tree/out-dir").c_str()), 0);
    ASSERT_EQ(::symlink("..", HostPath("tree/up").c_str()), 0);
    ASSERT_EQ(::symlink("in/file.txt", HostPath("tree/in-file").c_str()), 0);
    ASSERT_EQ(::symlink(HostPath("tree/in").c_str(), HostPath("tree/in-dir").c_str()), 0);
    ASSERT_EQ(::symlink(".", HostPath("tree/self").c_str()), 0);
    ASSERT_EQ(::symlink("/no/such/place", HostPath("tree/dangling-out").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", HostPath("tree/bad\rlink").c_str()), 0);
    // The tree is named through a link of its own; targets are judged on real paths.
    ASSERT_EQ(::symlink("tree", HostPath("tree-link").c_str()), 0);
    platform::ConfineTreeTo(Program("tree-link") + "\\");

    std::vector<Seen> All = List(Program("tree-link/*.*"));
    struct Case {
        const char* Name;
        platform::EntryProblem Problem;
    };
    const Case Cases[] = {
        {"out-file", platform::EntryProblem::LeadsOutside}, {"out-dir", platform::EntryProblem::LeadsOutside},
        {"up", platform::EntryProblem::LeadsOutside},       {"in-file", platform::EntryProblem::None},
        {"in-dir", platform::EntryProblem::None},           {"self", platform::EntryProblem::None},
        {"in", platform::EntryProblem::None},               {"bad?link", platform::EntryProblem::BadName},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Escaped(C.Name));
        const Seen* Entry = Find(All, C.Name);
        ASSERT_NE(Entry, nullptr);
        EXPECT_EQ(Entry->Problem, C.Problem);
    }
    EXPECT_EQ(Find(All, "dangling-out"), nullptr);

    std::uint32_t Directory = 0;
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("tree/*.*"), platform::AttrAll, Handle, Entry), 0);
    Directory = Entry.Link.Directory;
    platform::FindClose(Handle);
    EXPECT_EQ(platform::LinkedFileSize(Directory, "out-file"), -1);
    EXPECT_EQ(platform::LinkedFileSize(Directory, "in-file"), 6);

    // Without a confined tree nothing leads outside.
    platform::ConfineTreeTo("\\");
    EXPECT_EQ(Find(List(Program("tree/*.*")), "out-file")->Problem, platform::EntryProblem::None);
    EXPECT_EQ(platform::LinkedFileSize(Directory, "out-file"), 6);
}

TEST_F(PlatformListing, NamesTheNamespaceCannotHoldAreFlaggedWithEachBadByteShown)
{
    struct Case {
        const char* Host;
        const char* Shown;
        bool Bad;
    };
    const Case Cases[] = {
        {"cr\rname", "cr?name", true},
        {"lf\nname", "lf?name", true},
        {"crlf\r\n", "crlf??", true},
        {"back\\slash", "back?slash", true},
        {"col:on", "col?on", true},
        {"star*", "star?", true},
        {"que?", "que?", true},
        {"tab\tesc\x1B", "tab?esc?", true},
        {"ok name.txt", "ok name.txt", false},
        {"\xD0\xA4\xD0\xB0\xD0\xB9\xD0\xBB", "\x94\xA0\xA9\xAB", false},
        {"\xFF\xFE raw", "\xFF\xFE raw", false},
    };
    for (const Case& C : Cases) WriteBytes(C.Host, "");
    MakeDir("dir\rcr");
    std::vector<Seen> All = List(Program("*.*"));
    for (const Case& C : Cases) {
        SCOPED_TRACE(Escaped(C.Host));
        const Seen* Entry = Find(All, C.Shown);
        ASSERT_NE(Entry, nullptr);
        EXPECT_EQ(Entry->Problem, C.Bad ? platform::EntryProblem::BadName : platform::EntryProblem::None);
        EXPECT_EQ(Escaped(Entry->HostName), Escaped(C.Host));
    }
    const Seen* Directory = Find(All, "dir?cr");
    ASSERT_NE(Directory, nullptr);
    EXPECT_EQ(Directory->Problem, platform::EntryProblem::BadName);
    EXPECT_EQ(Directory->Attr, platform::AttrDirectory);
}

TEST_F(PlatformListing, WhatCannotBeListedGivesAStatusAndNoHandle)
{
    WriteBytes("file.txt", "x");
    const std::string Patterns[] = {Program("file.txt/*.*"), Program("missing/*.*"), Program("") + "\\", "X:\\*.*",
                                    Program("nothing.txt")};
    for (const std::string& Pattern : Patterns) {
        SCOPED_TRACE(Pattern);
        platform::Listing* Handle = reinterpret_cast<platform::Listing*>(&Root);
        platform::ListedEntry Entry;
        EXPECT_NE(platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry), 0);
        EXPECT_EQ(Handle, nullptr);
    }
    platform::linux_host::FailSyscall(Syscall::OpenAt, 1, EACCES);
    EXPECT_TRUE(List(Program("*.*")).empty());
}

TEST_F(PlatformListing, AReadThatFailsPartWayEndsTheListing)
{
    for (int I = 0; I < 40; ++I) WriteBytes("name" + std::to_string(I) + ".txt", "");
    // Small batches, and the third read of the directory fails.
    static int Reads = 0;
    Reads = 0;
    platform::linux_host::Sys.GetDents = [](int Descriptor, void* Buffer, std::size_t) -> ssize_t {
        if (++Reads == 3) {
            errno = EIO;
            return -1;
        }
        return platform::linux_host::RealSyscalls.GetDents(Descriptor, Buffer, 256);
    };
    std::vector<Seen> Partial = List(Program("*.*"));
    EXPECT_GT(Partial.size(), 0U);
    EXPECT_LT(Partial.size(), 42U);
    EXPECT_EQ(Reads, 3);

    // What the broken listing saw is not taken for the whole directory.
    platform::linux_host::RestoreSyscalls();
    for (int I = 0; I < 40; ++I) {
        std::uint8_t Attr = 0;
        EXPECT_TRUE(platform::GetFileAttributes(Program("name" + std::to_string(I) + ".txt"), Attr)) << I;
    }
}

// ---- Listings read ahead -------------------------------------------------------------------------

// Descriptors the process holds now.
std::size_t OpenDescriptors()
{
    std::size_t Count = 0;
    for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd")) ++Count;
    return Count;
}

TEST_F(PlatformListing, AListingReadAheadGivesWhatItGivesWithoutTheHint)
{
    // Small directories, one of many batches, a file, a link inside, one leading outside: more
    // than are read ahead at once.
    std::vector<std::string> Names;
    for (int I = 0; I < 12; ++I) {
        Names.push_back("dir" + std::to_string(I));
        WriteBytes("tree/" + Names.back() + "/file.txt", "x");
    }
    for (int I = 0; I < 3000; ++I) WriteBytes("tree/big/a-rather-long-file-name-number-" + std::to_string(I) + ".txt", "");
    WriteBytes("tree/plain.txt", "x");
    WriteBytes("outside/secret.txt", "secret");
    ASSERT_EQ(::symlink("../outside", HostPath("tree/out-dir").c_str()), 0);
    ASSERT_EQ(::symlink("big", HostPath("tree/in-dir").c_str()), 0);
    Names.insert(Names.end(), {"big", "plain.txt", "out-dir", "in-dir", "missing"});
    platform::ConfineTreeTo(Program("tree") + "\\");

    std::vector<std::vector<Seen>> Unhinted;
    for (const std::string& Name : Names) Unhinted.push_back(List(Program("tree/" + Name + "/*.*")));
    ASSERT_GT(Unhinted[12].size(), 3000U);
    EXPECT_TRUE(Unhinted[14].empty()) << "a link leading outside is never listed";

    std::uint32_t Directory = DirectoryOfEntries(Program("tree/*.*"));
    ASSERT_NE(Directory, 0U);

    std::size_t DescriptorsBefore = OpenDescriptors();
    // Listed at once, the read-aheads are taken part way or not begun; once they are all read,
    // the last ones named are taken and the first ones have been dropped for them. Each listing
    // comes in the opposite order of the names.
    for (bool Waited : {false, true}) {
        for (const std::string& Name : Names) (void)platform::ListAhead(platform::HostFileLink{Directory, Name}, 1, 0);
        if (Waited) platform::linux_host::WaitForListingsAhead();
        for (std::size_t I = Names.size(); I-- > 0;) {
            SCOPED_TRACE(Names[I] + (Waited ? ", read ahead before it is listed" : ", listed at once"));
            std::vector<Seen> Hinted = List(Program("tree/" + Names[I] + "/*.*"));
            ASSERT_EQ(Hinted.size(), Unhinted[I].size());
            for (std::size_t E = 0; E < Hinted.size(); ++E) {
                EXPECT_EQ(Hinted[E].Name, Unhinted[I][E].Name);
                EXPECT_EQ(Hinted[E].Attr, Unhinted[I][E].Attr);
                EXPECT_EQ(Hinted[E].Identity, Unhinted[I][E].Identity);
            }
        }
        platform::EndListingAhead();
    }
    // Named ahead and never listed: dropped with everything it held.
    for (const std::string& Name : Names) (void)platform::ListAhead(platform::HostFileLink{Directory, Name}, 1, 0);
    platform::EndListingAhead();
    EXPECT_EQ(OpenDescriptors(), DescriptorsBefore);
    platform::ConfineTreeTo("\\");
}

// What a tree read of a program path gives: whether it opened, and every byte, read a few at a
// time so that reads end part way through what was read ahead.
struct TreeRead {
    bool Opened = false;
    std::string Bytes;
    std::int64_t Length = -1;
};

TreeRead ReadTreeFile(const std::string& ProgramPath)
{
    TreeRead Result;
    platform::File F;
    Result.Opened = platform::OpenFile(ProgramPath, platform::OpenMode::ReadTreeRegular, F);
    if (!Result.Opened) return Result;
    Result.Length = platform::FileLength(F);
    char Buffer[7];
    for (std::int64_t Got; (Got = platform::ReadFile(F, Buffer, sizeof Buffer)) > 0;) Result.Bytes.append(Buffer, static_cast<std::size_t>(Got));
    EXPECT_TRUE(platform::CloseFile(F));
    return Result;
}

TEST_F(PlatformListing, FilesReadAheadWithAListingReadAsTheyWouldWhenDue)
{
    constexpr std::array<std::string_view, 2> Wanted = {"descript.ion", "files.bbs"};
    WriteBytes("outside/descript.ion", "secret\r\n");
    // Each directory holds description files of one kind; what a tree read gives without any
    // read-ahead is the measure.
    struct Case {
        std::string Directory;
        std::vector<std::string> Asked;  // the program names read after the listing
    };
    std::vector<Case> Cases = {
        {"small", {"DESCRIPT.ION", "FILES.BBS"}},  // both, one line each
        {"upper", {"DESCRIPT.ION"}},               // the name in upper case
        {"empty", {"DESCRIPT.ION"}},               // no bytes at all
        {"large", {"DESCRIPT.ION"}},               // more than is read ahead
        {"link", {"DESCRIPT.ION"}},                // a link to a file inside the tree
        {"outlink", {"DESCRIPT.ION"}},             // a link leading outside
        {"fifo", {"DESCRIPT.ION"}},                // a FIFO: never opened, never waited for
        {"subdir", {"DESCRIPT.ION"}},              // a directory of that name
        {"spellings", {"DESCRIPT.ION", "descript.ion"}},
        {"none", {"DESCRIPT.ION", "FILES.BBS"}},
    };
    WriteBytes("tree/small/descript.ion", "a.txt first\r\n");
    WriteBytes("tree/small/files.bbs", "a.txt second\r\n");
    WriteBytes("tree/small/a.txt", "x");
    WriteBytes("tree/upper/DESCRIPT.ION", "b.txt upper\r\n");
    WriteBytes("tree/empty/descript.ion", "");
    std::string Large;
    for (int I = 0; Large.size() < 100 * 1024; ++I) Large += "file" + std::to_string(I) + ".txt line " + std::to_string(I) + "\r\n";
    WriteBytes("tree/large/descript.ion", Large);
    WriteBytes("tree/link/target.txt", "c.txt through a link\r\n");
    ASSERT_EQ(::symlink("target.txt", HostPath("tree/link/descript.ion").c_str()), 0);
    WriteBytes("tree/outlink/x.txt", "x");
    ASSERT_EQ(::symlink("../../outside/descript.ion", HostPath("tree/outlink/descript.ion").c_str()), 0);
    WriteBytes("tree/fifo/x.txt", "x");
    ASSERT_EQ(::mkfifo(HostPath("tree/fifo/descript.ion").c_str(), 0600), 0);
    WriteBytes("tree/subdir/descript.ion/x.txt", "x");
    WriteBytes("tree/spellings/DESCRIPT.ION", "d.txt upper spelling\r\n");
    WriteBytes("tree/spellings/descript.ion", "d.txt lower spelling\r\n");
    WriteBytes("tree/none/x.txt", "x");
    platform::ConfineTreeTo(Program("tree") + "\\");

    std::vector<std::vector<TreeRead>> Unhinted;
    for (const Case& Each : Cases) {
        List(Program("tree/" + Each.Directory + "/*.*"));
        Unhinted.emplace_back();
        for (const std::string& Name : Each.Asked) Unhinted.back().push_back(ReadTreeFile(Program("tree/" + Each.Directory) + "\\" + Name));
    }
    ASSERT_TRUE(Unhinted[0][0].Opened);
    ASSERT_EQ(Unhinted[3][0].Bytes, Large);
    ASSERT_FALSE(Unhinted[5][0].Opened) << "a link leading outside is never read";

    std::uint32_t Directory = DirectoryOfEntries(Program("tree/*.*"));
    ASSERT_NE(Directory, 0U);

    std::size_t DescriptorsBefore = OpenDescriptors();
    for (std::size_t I = 0; I < Cases.size(); ++I) {
        SCOPED_TRACE(Cases[I].Directory);
        (void)platform::ListAhead(platform::HostFileLink{Directory, Cases[I].Directory}, 1, 0, Wanted);
        platform::linux_host::WaitForListingsAhead();
        platform::linux_host::ResetSyscallCounts();
        List(Program("tree/" + Cases[I].Directory + "/*.*"));
        for (std::size_t N = 0; N < Cases[I].Asked.size(); ++N) {
            SCOPED_TRACE(Cases[I].Asked[N]);
            TreeRead Hinted = ReadTreeFile(Program("tree/" + Cases[I].Directory) + "\\" + Cases[I].Asked[N]);
            EXPECT_EQ(Hinted.Opened, Unhinted[I][N].Opened);
            EXPECT_EQ(Hinted.Bytes, Unhinted[I][N].Bytes);
            EXPECT_EQ(Hinted.Length, Unhinted[I][N].Length);
        }
        // The small files were served from what was read ahead, without a read of their own.
        if (Cases[I].Directory == "small" || Cases[I].Directory == "upper") {
            EXPECT_EQ(platform::linux_host::SyscallCount(Syscall::Read), 0U);
        }
    }

    // Served once and only within the cache generation of its listing: a second read of the file,
    // or a read after any other open, finds the file as it is now.
    for (bool SecondRead : {true, false}) {
        SCOPED_TRACE(SecondRead ? "read a second time" : "read after another open");
        WriteBytes("tree/small/descript.ion", "a.txt before\r\n");
        (void)platform::ListAhead(platform::HostFileLink{Directory, "small"}, 1, 0, Wanted);
        platform::linux_host::WaitForListingsAhead();
        List(Program("tree/small/*.*"));
        WriteBytes("tree/small/descript.ion", "a.txt after\r\n");
        if (SecondRead) {
            EXPECT_EQ(ReadTreeFile(Program("tree/small/DESCRIPT.ION")).Bytes, "a.txt before\r\n") << "read ahead, so as it was";
        } else {
            platform::File Other;
            ASSERT_TRUE(platform::OpenFile(Program("tree/small/FILES.BBS"), platform::OpenMode::Read, Other));
            EXPECT_TRUE(platform::CloseFile(Other));
        }
        EXPECT_EQ(ReadTreeFile(Program("tree/small/DESCRIPT.ION")).Bytes, "a.txt after\r\n");
    }
    platform::EndListingAhead();
    EXPECT_EQ(OpenDescriptors(), DescriptorsBefore);
    platform::ConfineTreeTo("\\");
}

// A read on the helper's thread that waits until the test lets it go on, as one on a file system
// that stalls.
std::atomic<bool> HelperStalled{false};
std::atomic<bool> HelperReleased{false};

ssize_t StallingGetDents(int Descriptor, void* Buffer, std::size_t Size)
{
    if (::gettid() != ::getpid()) {
        HelperStalled.store(true);
        while (!HelperReleased.load()) ::usleep(1000);
    }
    return platform::linux_host::RealSyscalls.GetDents(Descriptor, Buffer, Size);
}

// Waits (a bounded while) until Done holds.
template <class Test>
bool SoonTrue(Test&& Done)
{
    for (int Naps = 0; Naps < 10000; ++Naps) {
        if (Done()) return true;
        ::usleep(1000);
    }
    return Done();
}

TEST_F(PlatformListing, AHelperThatDoesNotComeBackIsLeftBehindAndGivesBackWhatItHeldOnceBack)
{
    WriteBytes("tree/dir/x.txt", "x");
    const std::string Tree = Program("tree");
    const std::string Listed = Program("tree/dir/*.*");
    // In a child, since the helper left behind stays for the life of the process; each step it
    // passes is written out.
    testing_support::ChildResult Result = testing_support::RunInChild([&] {
        ::alarm(20);
        platform::ConfineTreeTo(Tree + "\\");
        std::uint32_t Directory = DirectoryOfEntries(Tree + "\\*.*");
        platform::linux_host::Sys.GetDents = StallingGetDents;
        (void)platform::ListAhead(platform::HostFileLink{Directory, "dir"}, 1, 0);
        if (!SoonTrue([] { return HelperStalled.load(); })) return;
        std::printf("stalled\n");
        std::size_t WhileStalled = OpenDescriptors();
        // Not waited for without bound: the scan ends, and the directory is read as without it.
        platform::EndListingAhead();
        std::printf("ended\n");
        std::vector<Seen> All = List(Listed);
        if (All.size() == 3 && Find(All, "x.txt") != nullptr) std::printf("listed\n");
        // No helper starts again; the one left behind closes its directory once back, and ends.
        (void)platform::ListAhead(platform::HostFileLink{Directory, "dir"}, 1, 0);
        platform::EndListingAhead();
        HelperReleased.store(true);
        if (SoonTrue([&] { return OpenDescriptors() == WhileStalled - 1; })) std::printf("closed\n");
        std::fflush(stdout);
    });
    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Stdout, "stalled\nended\nlisted\nclosed\n");
}

TEST_F(PlatformListing, AListingWhoseSubDirectoriesAreBeingNamedIsNeverDroppedToMakeRoomForThem)
{
    // Two workers, so that the host names sub-directories of listings read ahead; without a
    // place in the walk, deeper hints are wanted sooner, and those the host names itself after
    // the scan's own. The room (six listings for two workers) is filled with the scan's hints
    // and "g", whose sub-directory "p" the host names; naming p's own sub-directories then finds
    // p, just read, the least wanted of all.
    for (const char* Name : {"x0", "x1", "x2", "x3", "g/p/c0", "g/p/c1"}) WriteBytes(std::string("tree/") + Name + "/f.txt", "x");
    const std::string Tree = Program("tree");
    testing_support::ChildResult Result = testing_support::RunInChild([&] {
        ::alarm(20);
        ::setenv("DOREVO_READ_AHEAD", "2", 1);
        platform::ConfineTreeTo(Tree + "\\");
        std::uint32_t Directory = DirectoryOfEntries(Tree + "\\*.*");
        auto Hint = [&](const char* Name, std::uint32_t Depth, std::size_t PathLength) {
            return platform::ListAhead(platform::HostFileLink{Directory, Name}, Depth, PathLength);
        };
        for (const char* Name : {"x0", "x1", "x2", "x3"}) (void)Hint(Name, 5, 0);
        (void)Hint("g", 0, 10);
        platform::linux_host::WaitForListingsAhead();
        // Each hint first names what the listings read ahead hold: p, then p's sub-directories.
        (void)Hint("x0", 5, 0);
        platform::linux_host::WaitForListingsAhead();
        (void)Hint("x0", 5, 0);
        platform::linux_host::WaitForListingsAhead();
        int Descriptor = -1;
        char* Batch = nullptr;
        std::size_t Length = 0;
        bool Whole = false;
        std::string P = HostPath("tree/g/p");
        if (platform::linux_host::TakeListingAhead(P, Descriptor, Batch, Length, Whole)) {
            std::printf("p kept\n");
            ::close(Descriptor);
            std::free(Batch);
        }
        platform::EndListingAhead();
        std::fflush(stdout);
    });
    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Stdout, "p kept\n");
}

} // namespace
