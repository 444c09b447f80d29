// Text files on the Linux host: a device that refuses every write (/dev/full), and sparse files
// whose holes are passed over without being read.
#include "support/file_helpers.h"
#include "support/text_file.h"
#include "platform/linux/syscalls.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <unistd.h>
#include <fcntl.h>

namespace {

using support::ShortString;
using support::TextFile;

class TextFileTest : public testing_support::PlatformTree {};

TEST_F(TextFileTest, WriteFailureIsRemembered)
{
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, "\\dev\\full"));
    F.WriteLine("held in the buffer");
    EXPECT_FALSE(F.Failed());
    EXPECT_FALSE(F.Flush());
    EXPECT_TRUE(F.Failed());
    F.WriteLine("more");
    EXPECT_TRUE(F.Failed());
    EXPECT_FALSE(F.Close());
    EXPECT_FALSE(F.Close());
}

TEST_F(TextFileTest, FailureShowsAtCloseWithoutFlush)
{
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, "\\dev\\full"));
    F.WriteLine("x");
    EXPECT_FALSE(F.Close());
    EXPECT_TRUE(F.Failed());
    // A fresh open starts with a clean record.
    ASSERT_TRUE(support::OpenTextWrite(F, ProgramPath("out.txt")));
    EXPECT_FALSE(F.Failed());
    F.WriteLine("y");
    EXPECT_TRUE(F.Close());
    EXPECT_EQ(ReadBytes("out.txt"), "y\r\n");
}

// ---- Sparse files ---------------------------------------------------------------------------------

// A file of Pieces: text written where given, holes (left unwritten) between them.
struct SparsePiece {
    long long Offset;
    std::string Bytes;
};

class SparseTextTest : public testing_support::PlatformTree {
protected:
    void MakeSparseFile(const std::string& Relative, long long Size, const std::vector<SparsePiece>& Pieces) const
    {
        MakeSparse(Relative, Size);
        int Descriptor = ::open(HostPath(Relative).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(Descriptor, 0);
        for (const SparsePiece& Piece : Pieces) {
            ASSERT_EQ(::pwrite(Descriptor, Piece.Bytes.data(), Piece.Bytes.size(), Piece.Offset),
                      static_cast<ssize_t>(Piece.Bytes.size()));
        }
        ::close(Descriptor);
    }

    // True when the file system under the tree reports the hole of a file made for the purpose.
    bool ReportsHoles() const
    {
        MakeSparseFile("probe", 4 << 20, {{3 << 20, "x"}});
        int Descriptor = ::open(HostPath("probe").c_str(), O_RDONLY | O_CLOEXEC);
        off_t Data = ::lseek(Descriptor, 0, SEEK_DATA);
        ::close(Descriptor);
        return Data > 0;
    }

    std::vector<std::string> Lines(const std::string& Relative, bool TreeRead)
    {
        TextFile F;
        std::vector<std::string> Read;
        bool Opened = TreeRead ? support::OpenTreeTextRead(F, ProgramPath(Relative)) : support::OpenTextRead(F, ProgramPath(Relative));
        if (!Opened) {
            ADD_FAILURE() << "cannot open " << Relative;
            return Read;
        }
        ShortString Line;
        while (F.ReadLine(Line)) Read.emplace_back(Line.View());
        return Read;
    }
};

TEST_F(SparseTextTest, HolesGiveTheLinesOfNulBytesWithoutBeingRead)
{
    if (!ReportsHoles()) GTEST_SKIP() << "the file system under the temp dir does not report holes";
    constexpr long long MiB = 1 << 20;
    struct Case {
        const char* Title;
        long long Size;
        std::vector<SparsePiece> Pieces;
    } const Cases[] = {
        {"a hole inside a line", 8 * MiB, {{0, "first\r\nrun"}, {8 * MiB - 7, "on\rlast"}}},
        {"a hole between lines", 8 * MiB, {{0, "first\r\n"}, {5 * MiB, "\r\nsecond\r\n"}}},
        {"a hole at the start", 8 * MiB, {{6 * MiB, "\rafter\r\n"}}},
        {"a hole to the end", 8 * MiB, {{0, "first\r\nopen"}}},
        {"holes only", 8 * MiB, {}},
        {"several holes, a Ctrl-Z after the second", 12 * MiB,
         {{0, "a\r"}, {2 * MiB, "\rb"}, {5 * MiB, "\rc\x1A"}, {11 * MiB, "\rnever\r"}}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        MakeSparseFile("sparse.txt", C.Size, C.Pieces);
        // The same bytes written out in full are read through, as a file system without holes
        // would give them.
        std::string Dense(static_cast<std::size_t>(C.Size), '\0');
        for (const SparsePiece& Piece : C.Pieces) Dense.replace(static_cast<std::size_t>(Piece.Offset), Piece.Bytes.size(), Piece.Bytes);
        WriteBytes("dense.txt", Dense);
        std::vector<std::string> Expected = Lines("dense.txt", false);
        platform::linux_host::ResetSyscallCounts();
        EXPECT_EQ(Lines("sparse.txt", false), Expected);
        // Read through, the file would take over a hundred reads of 64 KiB.
        EXPECT_LT(platform::linux_host::SyscallCount(platform::linux_host::Syscall::Read), 12U);
        EXPECT_EQ(Lines("sparse.txt", true), Expected);
    }
}

TEST_F(SparseTextTest, AHoleOfTerabytesIsPassedInAMoment)
{
    if (!ReportsHoles()) GTEST_SKIP() << "the file system under the temp dir does not report holes";
    constexpr long long TiB = 1LL << 40;
    MakeSparseFile("huge.txt", 15 * TiB, {{0, "first line\r\nrunning"}, {15 * TiB - 12, "\rlast line\r\n"}});
    std::vector<std::string> Expected = {"first line", "running" + std::string(255 - 7, '\0'), "last line"};
    EXPECT_EQ(Lines("huge.txt", true), Expected);
}

} // namespace
