// Text files: the line rules of the reader and the writer's exact bytes and remembered failures.
#include "support/file_helpers.h"
#include "support/text_file.h"
#include "platform/linux/syscalls.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cerrno>
#include <string>
#include <vector>
#include <unistd.h>
#include <fcntl.h>

namespace {

using support::ShortString;
using support::TextFile;

class TextFileTest : public testing_support::PlatformTree {
protected:
    // Every line the reader gives for a file holding Bytes.
    std::vector<std::string> LinesOf(const std::string& Bytes, bool SkipMark)
    {
        WriteBytes("in.txt", Bytes);
        TextFile F;
        std::vector<std::string> Lines;
        if (!support::OpenTextRead(F, ProgramPath("in.txt"))) {
            ADD_FAILURE() << "cannot open in.txt";
            return Lines;
        }
        if (SkipMark) F.SkipByteOrderMark();
        ShortString Line;
        while (F.ReadLine(Line)) Lines.emplace_back(Line.View());
        // The end stays the end.
        EXPECT_FALSE(F.ReadLine(Line));
        EXPECT_TRUE(Line.Empty());
        EXPECT_TRUE(F.Close());
        return Lines;
    }
};

struct LineCase {
    const char* Name;
    std::string Bytes;
    bool SkipMark;
    std::vector<std::string> Lines;
};

const std::string X255(255, 'x');
// A line end that falls across the reader's 64 KiB blocks: the CR ends one block, the LF starts
// the next.
const std::string CrAtBlockEnd = std::string(65535, 'x') + "\r\nB";
// A Ctrl-Z that opens the second block, right after a line end.
const std::string CtrlZAtBlockStart = std::string(65534, 'x') + "\r\n\x1A" "B\r\n";

TEST_F(TextFileTest, LineRules)
{
    const LineCase Cases[] = {
        {"empty file", "", false, {}},
        {"CR LF", "A\r\nB\r\n", false, {"A", "B"}},
        {"lone CR", "A\rB\r", false, {"A", "B"}},
        {"lone LF", "A\nB\n", false, {"A", "B"}},
        {"LF CR is two line ends", "A\n\rB", false, {"A", "", "B"}},
        {"empty lines kept", "\r\n\r\nA\r\n\n", false, {"", "", "A", ""}},
        {"mixed ends", "A\r\nB\nC\rD\r\n", false, {"A", "B", "C", "D"}},
        {"no final line end", "A\r\nB", false, {"A", "B"}},
        {"Ctrl-Z mid-line", "AB\x1A" "CD\r\nEF\r\n", false, {"AB"}},
        {"Ctrl-Z at line start", "A\r\n\x1A" "B\r\n", false, {"A"}},
        {"Ctrl-Z after lone CR", "A\r\x1A", false, {"A"}},
        {"Ctrl-Z alone", "\x1A", false, {}},
        {"300-character line", std::string(300, 'x') + "\r\nB", false, {X255, "B"}},
        {"255-character line", X255 + "\nB", false, {X255, "B"}},
        {"long line, lone LF", std::string(300, 'x') + "\nB", false, {X255, "B"}},
        {"NUL and 0xFF bytes", std::string("A\0B\xFF\r\n", 6), false, {std::string("A\0B\xFF", 4)}},
        {"mark kept without skip", "\xEF\xBB\xBF" "A\r\n", false, {"\xEF\xBB\xBF" "A"}},
        {"mark skipped", "\xEF\xBB\xBF" "A\r\n", true, {"A"}},
        {"mark alone skipped", "\xEF\xBB\xBF", true, {}},
        {"skipped mark does not count toward 255", "\xEF\xBB\xBF" + std::string(300, 'x'), true, {X255}},
        {"only at the very start", "A\r\n\xEF\xBB\xBF" "B", true, {"A", "\xEF\xBB\xBF" "B"}},
        {"partial mark is data", "\xEF\xBB" "A", true, {"\xEF\xBB" "A"}},
        {"short file with skip", "A", true, {"A"}},
        {"CR LF across blocks", CrAtBlockEnd, false, {X255, "B"}},
        {"Ctrl-Z opening a block", CtrlZAtBlockStart, false, {X255}},
        {"3 MB single line", std::string(3 * 1024 * 1024, 'y') + "\r\nEND", false, {std::string(255, 'y'), "END"}},
    };
    for (const LineCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(LinesOf(C.Bytes, C.SkipMark), C.Lines);
    }
}

TEST_F(TextFileTest, EachLineEndIsFoundAtEveryPlaceAmongOtherLowBytes)
{
    // The reader passes over eight bytes at a time: every line end at every offset, behind bytes
    // that lie just below, at and above the three that end a line.
    const std::string Filler = std::string("\t\x19\x1B\x01 ab\x1Cz\x80\xFF", 11);
    for (const std::string End : {"\r\n", "\r", "\n", "\x1A"}) {
        for (std::size_t At = 0; At <= 20; ++At) {
            std::string First;
            while (First.size() < At) First += Filler[First.size() % Filler.size()];
            SCOPED_TRACE("line end " + std::to_string(static_cast<unsigned char>(End[0])) + " after " + std::to_string(At));
            // A Ctrl-Z ends the data, and at a line start it adds no line.
            std::vector<std::string> Expected;
            if (End != "\x1A" || At > 0) Expected.push_back(First);
            if (End != "\x1A") Expected.push_back("next" + Filler);
            EXPECT_EQ(LinesOf(First + End + "next" + Filler + "\r\n", false), Expected);
        }
    }
}

TEST_F(TextFileTest, DescriptionFilesOpenLikeOtherTextFiles)
{
    WriteBytes("descript.ion", "\xEF\xBB\xBF" "a.txt One\nb.txt Two");
    TextFile F;
    ASSERT_TRUE(support::OpenTreeTextRead(F, ProgramPath("descript.ion")));
    F.SkipByteOrderMark();
    ShortString Line;
    ASSERT_TRUE(F.ReadLine(Line));
    EXPECT_EQ(Line.View(), "a.txt One");
    ASSERT_TRUE(F.ReadLine(Line));
    EXPECT_EQ(Line.View(), "b.txt Two");
    EXPECT_FALSE(F.ReadLine(Line));
}

TEST_F(TextFileTest, WriterGivesExactBytes)
{
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, ProgramPath("out.txt")));
    F.Write("ab");
    F.WriteLine("cd");
    F.WriteLine("");
    F.Write(std::string_view("\0\xFE\x1A", 3));
    EXPECT_FALSE(F.Failed());
    EXPECT_TRUE(F.Close());
    EXPECT_EQ(ReadBytes("out.txt"), std::string("abcd\r\n\r\n\0\xFE\x1A", 11));
    // A second close changes nothing and reports the same.
    EXPECT_TRUE(F.Close());
}

TEST_F(TextFileTest, WriterKeepsOrderAcrossItsBuffer)
{
    // Many lines fill the buffer several times; a block larger than the buffer passes between
    // bytes still waiting in it.
    std::string Expected;
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, ProgramPath("out.txt")));
    for (int I = 0; I < 100000; ++I) {
        std::string Text = "line " + std::to_string(I);
        F.WriteLine(Text);
        Expected += Text + "\r\n";
    }
    std::string Big(600 * 1024, '\0');
    for (std::size_t I = 0; I < Big.size(); ++I) Big[I] = static_cast<char>(I * 7 % 251);
    F.Write("<");
    F.Write(Big);
    F.Write(">");
    Expected += "<" + Big + ">";
    EXPECT_TRUE(F.Close());
    EXPECT_EQ(ReadBytes("out.txt"), Expected);
}

TEST_F(TextFileTest, FlushHandsEverythingToTheFile)
{
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, ProgramPath("out.txt")));
    F.WriteLine("first");
    ASSERT_TRUE(F.Flush());
    EXPECT_EQ(ReadBytes("out.txt"), "first\r\n");
    F.WriteLine("second");
    EXPECT_TRUE(F.Close());
    EXPECT_EQ(ReadBytes("out.txt"), "first\r\nsecond\r\n");
}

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

TEST_F(TextFileTest, NothingReachesTheFileAfterAFailedWrite)
{
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, ProgramPath("out.txt")));
    // Only the first block's write fails; the host would take every later one.
    platform::linux_host::FailSyscall(platform::linux_host::Syscall::Write, 1, ENOSPC);
    const std::string Line(1000, 'a');
    for (int I = 0; I < 600; ++I) F.WriteLine(Line);
    EXPECT_TRUE(F.Failed());
    F.WriteLine("after");
    EXPECT_FALSE(F.Flush());
    EXPECT_FALSE(F.Close());
    EXPECT_EQ(ReadBytes("out.txt"), "");
}

TEST_F(TextFileTest, AReadErrorEndsTheData)
{
    WriteBytes("in.txt", "A\r\nB\r\n");
    TextFile F;
    ASSERT_TRUE(support::OpenTextRead(F, ProgramPath("in.txt")));
    platform::linux_host::FailSyscall(platform::linux_host::Syscall::Read, 1, EIO);
    ShortString Line;
    EXPECT_FALSE(F.ReadLine(Line));
    // The end is kept: a later read that the host would answer is not made.
    EXPECT_FALSE(F.ReadLine(Line));
}

TEST_F(TextFileTest, WritingToAReadFileFails)
{
    WriteBytes("in.txt", "A\r\n");
    TextFile F;
    ASSERT_TRUE(support::OpenTextRead(F, ProgramPath("in.txt")));
    F.WriteLine("B");
    EXPECT_TRUE(F.Failed());
    (void)F.Close();
    EXPECT_EQ(ReadBytes("in.txt"), "A\r\n");
}

// One object opened again and again keeps its buffer from one open to the next of the same kind,
// takes a new one when the kind changes, gives each file exactly its own bytes, and gives the
// buffer back when it goes.
TEST_F(TextFileTest, ABufferServesTheNextOpenOfItsKind)
{
    enum class Kind { Write, Append, Read };
    struct Step {
        Kind How;
        bool NewBuffer;
    };
    const Step Steps[] = {{Kind::Write, true}, {Kind::Write, false}, {Kind::Append, false}, {Kind::Read, true},
                          {Kind::Read, false}, {Kind::Append, true}, {Kind::Write, false}};
    WriteBytes("in.txt", "A\r\nB");
    // Opens File as the step says, uses it and closes it; the file's bytes or lines must come out
    // exactly, whatever an earlier use left in the buffer.
    auto Use = [&](TextFile& File, const Step& Each, int Number) {
        std::string Name = "out" + std::to_string(Number) + ".txt";
        if (Each.How == Kind::Read) {
            ASSERT_TRUE(support::OpenTextRead(File, ProgramPath("in.txt")));
            ShortString Line;
            std::string Lines;
            while (File.ReadLine(Line)) Lines += std::string(Line.View()) + "|";
            EXPECT_EQ(Lines, "A|B|");
            EXPECT_TRUE(File.Close());
            return;
        }
        if (Each.How == Kind::Append) {
            WriteBytes(Name, "head\x1A");
            ASSERT_TRUE(support::OpenTextAppend(File, ProgramPath(Name)));
        } else {
            ASSERT_TRUE(support::OpenTextWrite(File, ProgramPath(Name)));
        }
        File.WriteLine(Name);
        EXPECT_TRUE(File.Close());
        EXPECT_EQ(ReadBytes(Name), (Each.How == Kind::Append ? "head" : "") + Name + "\r\n");
    };
    // A first round makes whatever the host keeps for these files for good, so that the heap
    // measured after it can only change by the buffer.
    {
        TextFile Warm;
        for (int Number = 0; Number < static_cast<int>(std::size(Steps)); ++Number) {
            SCOPED_TRACE(Number);
            Use(Warm, Steps[Number], Number);
        }
    }
    std::int64_t HeapBefore = platform::HeapInUse();
    {
        TextFile Held;
        for (int Number = 0; Number < static_cast<int>(std::size(Steps)); ++Number) {
            SCOPED_TRACE(Number);
            const Step& Each = Steps[Number];
            // The same use by a new object takes its own buffer.
            platform::ResetAllocationCount();
            {
                TextFile Fresh;
                Use(Fresh, Each, Number);
            }
            std::uint64_t ByFresh = platform::AllocationCount();
            platform::ResetAllocationCount();
            Use(Held, Each, Number);
            EXPECT_EQ(platform::AllocationCount(), ByFresh - (Each.NewBuffer ? 0 : 1));
        }
    }
    EXPECT_EQ(platform::HeapInUse(), HeapBefore);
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
