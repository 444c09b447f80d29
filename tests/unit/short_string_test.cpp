// Short-string toolkit: the truncation rule, numbers, code page 866 case, trimming, words, search.
#include "support/short_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::ShortString;

TEST(ShortString, EveryJoinKeepsTheFirst255Characters)
{
    // 250 characters plus 7 would make 257, so the last two, "gh", are dropped without an error
    // and "bcdef" fills positions 251 to 255.
    ShortString Text(std::string(250, 'a'));
    Text.Append("bcdefgh");
    EXPECT_EQ(Text.Length(), 255U);
    EXPECT_EQ(Text.View().substr(250), "bcdef");
    // The cut goes by characters, not by whole pieces: 254 + 2 is one too many, so the "\r" stays
    // and its "\n" is lost.
    ShortString Joined = ShortString(std::string(254, 'x')) + "\r\n";
    EXPECT_EQ(Joined.View().back(), '\r');
    EXPECT_EQ(ShortString(std::string(300, 'z')).Length(), 255U);
}

TEST(ShortString, Numbers)
{
    // The sign must not count as a digit when grouping: -100 has four characters but gets no
    // comma, while -1000 does. The lowest value is written as a subtraction because 2147483648
    // does not fit in 32 signed bits; for the same reason a conversion cannot simply negate it.
    struct Case {
        std::int32_t Value;
        const char* Plain;
        const char* Grouped;
    } Cases[] = {
        {0, "0", "0"},           {-5, "-5", "-5"},         {999, "999", "999"},
        {1000, "1000", "1,000"}, {-1000, "-1000", "-1,000"}, {-100, "-100", "-100"},
        {-123456, "-123456", "-123,456"}, {1234567, "1234567", "1,234,567"},
        {2147483647, "2147483647", "2,147,483,647"},
        {-2147483647 - 1, "-2147483648", "-2,147,483,648"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Plain);
        EXPECT_EQ(support::IntStr(C.Value).View(), C.Plain);
        EXPECT_EQ(support::GroupedInt(C.Value).View(), C.Grouped);
    }
    EXPECT_EQ(support::HexWord(0).View(), "0000");
    EXPECT_EQ(support::HexWord(255).View(), "00FF");
    EXPECT_EQ(support::HexLong(0xFFFFFFFFU).View(), "FFFFFFFF");
    EXPECT_EQ(support::HexLong(1).View(), "00000001");
}

TEST(ShortString, CaseFollowsCodePage866Only)
{
    // Every byte: upper-casing changes exactly the lower-case letters, and lower-casing undoes it.
    for (unsigned Ch = 0; Ch < 256; ++Ch) {
        auto Byte = static_cast<unsigned char>(Ch);
        // The lower-case letters lie in separate runs at different distances from their capitals:
        // 0xA0 becomes 0x80 (0x20 less), 0xE0 becomes 0x90 (0x50 less), and 0xF1 becomes 0xF0.
        // Bytes from 0xF2 up are in neither set, so both functions must return them unchanged.
        bool Lower = (Ch >= 0x61 && Ch <= 0x7A) || (Ch >= 0xA0 && Ch <= 0xAF) || (Ch >= 0xE0 && Ch <= 0xEF) || Ch == 0xF1;
        bool Upper = (Ch >= 0x41 && Ch <= 0x5A) || (Ch >= 0x80 && Ch <= 0x9F) || Ch == 0xF0;
        SCOPED_TRACE(Ch);
        EXPECT_EQ(support::UpCase866(Byte) != Byte, Lower);
        EXPECT_EQ(support::LoCase866(Byte) != Byte, Upper);
        if (Lower) {
            EXPECT_EQ(support::LoCase866(support::UpCase866(Byte)), Byte);
        }
    }
    EXPECT_EQ(support::UpCase866(0xF1), 0xF0);
    EXPECT_EQ(support::UpCase866(0xE0), 0x90);
    EXPECT_EQ(support::LoCase866(0x9F), 0xEF);
    EXPECT_EQ(support::UpperStr("d:\\lib\\\xA0\xEF\xF1.txt").View(), "D:\\LIB\\\x80\x9F\xF0.TXT");
}

TEST(ShortString, CharAtAndPStr)
{
    ShortString Abc("abc");
    // Positions count from 1, so 3 is the last character of "abc"; one past the end yields 0.
    EXPECT_EQ(support::CharAt(Abc, 3), 'c');
    EXPECT_EQ(support::CharAt(Abc, 4), 0);
    EXPECT_TRUE(support::PStr(nullptr).Empty());
    EXPECT_EQ(support::PStr(&Abc), Abc);
}

TEST(ShortString, TrimmingAndFilling)
{
    EXPECT_TRUE(support::Trim(" \t\r\n ").Empty());
    // Byte 0xFF, the no-break space of code page 866, is trimmed like a blank, while the space
    // inside stays. The literal is split because "\xFFa" would be read as one longer hex escape.
    EXPECT_EQ(support::Trim("\xFF" "a b\xFF").View(), "a b");
    EXPECT_EQ(support::TrimSet(".txt.", support::CharSet{'.'}).View(), "txt");
    EXPECT_EQ(support::TrimLeftSet("\"\"x\"", support::CharSet{'"'}).View(), "x\"");
    EXPECT_EQ(support::PadLeft("7", '0', 3).View(), "007");
    // The width is a minimum: text already longer than it comes back whole.
    EXPECT_EQ(support::PadLeft("12345", '0', 3).View(), "12345");
    EXPECT_EQ(support::PadRight("12345", '.', 3).View(), "12345");
    EXPECT_EQ(support::PadRightBlank("", 4).View(), "    ");
    EXPECT_EQ(support::PadRightBlank(std::string(250, 'a'), 255).Length(), 255U);
}

TEST(ShortString, Words)
{
    const support::CharSet Space{' '};
    // Position is the 1-based start of word N, or 0 when there is no such word, and then the word
    // is empty. Words count from 1 and a run of blanks separates once: in "  one  two  " the
    // second word starts at 8.
    struct Case {
        const char* Text;
        std::uint8_t N;
        std::uint8_t Position;
        const char* Word;
    } Cases[] = {
        {"  one  two  ", 2, 8, "two"}, {"  one  two  ", 1, 3, "one"}, {"  one  two  ", 3, 0, ""},
        {"one two", 0, 0, ""},         {"    ", 1, 0, ""},            {"", 1, 0, ""},
        {"x", 1, 1, "x"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Text) + " #" + std::to_string(C.N));
        EXPECT_EQ(support::WordPos(C.Text, Space, C.N), C.Position);
        EXPECT_EQ(support::ExtractWord(C.Text, Space, C.N).View(), C.Word);
    }
}

TEST(ShortString, PosInBufferNeverReadsPastLen)
{
    // 13 characters before the terminator; neighbouring names share a comma, so ",rar," is found
    // at 5, on the comma that also ends ",zip,".
    const char Buffer[] = ",zip,rar,zip,";
    EXPECT_EQ(support::PosInBuffer(Buffer, 13, ",zip,"), 1);
    EXPECT_EQ(support::PosInBuffer(Buffer, 13, ",rar,"), 5);
    EXPECT_EQ(support::PosInBuffer(Buffer, 13, "zip,"), 2);
    EXPECT_EQ(support::PosInBuffer(Buffer + 9, 4, "zip,"), 1);  // at the very end: Len - L + 1
    EXPECT_EQ(support::PosInBuffer(Buffer, 4, ",zip,"), 0);     // the comma behind Len is not read
    EXPECT_EQ(support::PosInBuffer(Buffer, 3, ",zip,"), 0);     // longer than the buffer
    // A length above 255 is cut to what the string can hold.
    EXPECT_EQ(support::BufToStr(std::string(300, 'q').c_str(), 300).Length(), 255U);
}

} // namespace
