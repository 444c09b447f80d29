// The confined tree against a directory that is swapped for a link to elsewhere after it was
// listed: what is then opened by its path (its listing, its description file, the size of a
// file in it) is refused, so that nothing from outside the tree is ever read.
#include "platform/platform.h"
#include "platform/linux/syscalls.h"
#include "support/short_string.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <set>
#include <string>
#include <unistd.h>

namespace {

class TreeConfinement : public testing_support::TempTree {
protected:
    void TearDown() override
    {
        // Every path counts as inside again for the tests that follow.
        platform::linux_host::RestoreSyscalls();
        platform::ConfineTreeTo("\\");
        TempTree::TearDown();
    }

    [[nodiscard]] std::string Program(const std::string& Relative) const
    {
        std::string Text = Root + "/" + Relative;
        std::replace(Text.begin(), Text.end(), '/', '\\');
        for (char& Ch : Text) Ch = static_cast<char>(support::UpCase866(static_cast<unsigned char>(Ch)));
        return Text;
    }

    // The names of a wildcard listing, "<none>" when it cannot be made.
    static std::string Names(const std::string& Pattern)
    {
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        if (platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry) != 0) return "<none>";
        std::string All;
        do {
            All += std::string(Entry.Name) + " ";
        } while (platform::FindNext(Handle, Entry) == 0);
        platform::FindClose(Handle);
        return All;
    }
};

TEST_F(TreeConfinement, ADirectorySwappedForALinkOutsideAfterItsListingIsNeverRead)
{
    WriteBytes("tree/x/inside.txt", "in");
    WriteBytes("tree/x/descript.ion", "inside.txt Inside\r\n");
    WriteBytes("outside/secret.txt", "0123456789");
    WriteBytes("outside/descript.ion", "secret.txt Secret\r\n");
    platform::ConfineTreeTo(Program("tree") + "\\");

    // The scan lists the tree, then x, and binds x to the directory it listed.
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("tree") + "\\X", platform::AttrAll, Handle, Entry), 0);
    platform::BindDirectory(Program("tree/x"), Entry.Link);
    platform::FindClose(Handle);
    ASSERT_EQ(platform::FindFirst(Program("tree/x") + "\\*.*", platform::AttrAll, Handle, Entry), 0);
    const std::uint32_t Directory = Entry.Link.Directory;
    platform::FindClose(Handle);

    // Then x trades places with a link to a directory outside.
    ASSERT_EQ(std::rename(HostPath("tree/x").c_str(), HostPath("tree/x.real").c_str()), 0);
    ASSERT_EQ(::symlink("../outside", HostPath("tree/x").c_str()), 0);
    EXPECT_EQ(Names(Program("tree/x") + "\\*.*"), "<none>");
    platform::File F;
    EXPECT_FALSE(platform::OpenFile(Program("tree/x") + "\\descript.ion", platform::OpenMode::ReadTreeRegular, F));
    EXPECT_EQ(platform::LinkedFileSize(Directory, "secret.txt"), -1);

    // Back in its place, it is read as before.
    ASSERT_EQ(::unlink(HostPath("tree/x").c_str()), 0);
    ASSERT_EQ(std::rename(HostPath("tree/x.real").c_str(), HostPath("tree/x").c_str()), 0);
    std::string Listed = Names(Program("tree/x") + "\\*.*");
    EXPECT_NE(Listed.find("inside.txt "), std::string::npos) << Listed;
    EXPECT_TRUE(platform::OpenFile(Program("tree/x") + "\\descript.ion", platform::OpenMode::ReadTreeRegular, F));
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_EQ(platform::LinkedFileSize(Directory, "inside.txt"), 2);
}

TEST_F(TreeConfinement, DirectoriesReachedThroughLinksThatStayInsideAreRead)
{
    WriteBytes("tree/real/file.txt", "12345");
    WriteBytes("tree/real/descript.ion", "file.txt Inside\r\n");
    MakeDir("tree/sub");
    // A link by an absolute path, and one that climbs out of its directory and back in.
    ASSERT_EQ(::symlink(HostPath("tree/real").c_str(), HostPath("tree/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("../real", HostPath("tree/sub/up").c_str()), 0);
    platform::ConfineTreeTo(Program("tree") + "\\");

    for (const char* Through : {"tree/real", "tree/absolute", "tree/sub/up"}) {
        SCOPED_TRACE(Through);
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        ASSERT_EQ(platform::FindFirst(Program(Through) + "\\FILE.TXT", platform::AttrAll, Handle, Entry), 0);
        const std::uint32_t Directory = Entry.Link.Directory;
        platform::FindClose(Handle);
        EXPECT_NE(Names(Program(Through) + "\\*.*").find("file.txt "), std::string::npos);
        platform::File F;
        EXPECT_TRUE(platform::OpenFile(Program(Through) + "\\descript.ion", platform::OpenMode::ReadTreeRegular, F));
        EXPECT_TRUE(platform::CloseFile(F));
        EXPECT_EQ(platform::LinkedFileSize(Directory, "file.txt"), 5);
    }

    // A directory of the tree reached without a link is opened without asking the host where it
    // ended up.
    platform::linux_host::ResetSyscallCounts();
    EXPECT_NE(Names(Program("tree/real") + "\\*.*").find("file.txt "), std::string::npos);
    EXPECT_EQ(platform::linux_host::SyscallCount(platform::linux_host::Syscall::ReadLink), 0U);
}

// A root reached through links into a deep tree has no real path that fits in PATH_MAX: here
// every real path fails so, and the open beneath the tree's handle is refused, so that whatever
// is opened must be placed by the identities of the directories above it.
char* NoText(const char*, char*)
{
    errno = ENAMETOOLONG;
    return nullptr;
}

int NoOpenBeneath(int, const char*, int)
{
    errno = ENOSYS;
    return -1;
}

TEST_F(TreeConfinement, ATreeWithoutAPathTextIsKeptByIdentityOrNotScannedAtAll)
{
    WriteBytes("tree/real/file.txt", "12345");
    WriteBytes("tree/real/descript.ion", "file.txt Inside\r\n");
    WriteBytes("outside/secret.txt", "0123456789");
    WriteBytes("outside/descript.ion", "secret.txt Secret\r\n");
    ASSERT_EQ(::symlink(HostPath("tree/real").c_str(), HostPath("tree/absolute").c_str()), 0);
    ASSERT_EQ(::symlink(HostPath("outside").c_str(), HostPath("tree/away").c_str()), 0);
    platform::linux_host::Sys.RealPath = NoText;
    platform::linux_host::Sys.OpenBeneath = NoOpenBeneath;
    ASSERT_TRUE(platform::ConfineTreeTo(Program("tree") + "\\"));

    for (const char* Through : {"tree/real", "tree/absolute"}) {
        SCOPED_TRACE(Through);
        EXPECT_NE(Names(Program(Through) + "\\*.*").find("file.txt "), std::string::npos);
        platform::File F;
        EXPECT_TRUE(platform::OpenFile(Program(Through) + "\\descript.ion", platform::OpenMode::ReadTreeRegular, F));
        EXPECT_TRUE(platform::CloseFile(F));
    }
    EXPECT_EQ(Names(Program("tree/away") + "\\*.*"), "<none>");
    platform::File F;
    EXPECT_FALSE(platform::OpenFile(Program("tree/away") + "\\descript.ion", platform::OpenMode::ReadTreeRegular, F));
    // A file reached through an absolute link is placed by the directory that holds it.
    ASSERT_EQ(::symlink(HostPath("tree/real/file.txt").c_str(), HostPath("tree/inner.txt").c_str()), 0);
    ASSERT_EQ(::symlink(HostPath("outside/secret.txt").c_str(), HostPath("tree/secret.txt").c_str()), 0);
    EXPECT_TRUE(platform::OpenFile(Program("tree/inner.txt"), platform::OpenMode::ReadTreeRegular, F));
    EXPECT_TRUE(platform::CloseFile(F));
    EXPECT_FALSE(platform::OpenFile(Program("tree/secret.txt"), platform::OpenMode::ReadTreeRegular, F));
    // Listed from the tree, the link that leaves it is marked so; the one that stays is not.
    std::set<std::string> Marked;
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    ASSERT_EQ(platform::FindFirst(Program("tree") + "\\*.*", platform::AttrAll, Handle, Entry), 0);
    do {
        if (Entry.Problem == platform::EntryProblem::LeadsOutside) Marked.insert(std::string(Entry.Name));
    } while (platform::FindNext(Handle, Entry) == 0);
    platform::FindClose(Handle);
    EXPECT_EQ(Marked, (std::set<std::string>{"away", "secret.txt"}));

    // Without a handle on the tree either, nothing could keep the opens inside: the tree is refused.
    platform::linux_host::Sys.OpenAt = [](int Directory, const char* Path, int Flags, mode_t Mode) {
        if ((Flags & O_PATH) != 0) {
            errno = EMFILE;
            return -1;
        }
        return platform::linux_host::RealSyscalls.OpenAt(Directory, Path, Flags, Mode);
    };
    EXPECT_FALSE(platform::ConfineTreeTo(Program("tree") + "\\"));
}

} // namespace
