// Text files: the line rules of the reader and the writer's exact bytes and remembered failures.
#include "support/file_helpers.h"
#include "support/text_file.h"
#include "tests/support/host_calls.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

TEST_F(TextFileTest, NothingReachesTheFileAfterAFailedWrite)
{
    TextFile F;
    ASSERT_TRUE(support::OpenTextWrite(F, ProgramPath("out.txt")));
    // Only the first block's write fails; the host would take every later one.
    testing_support::FailFileWrite(1);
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
    testing_support::FailFileRead(1);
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

} // namespace
