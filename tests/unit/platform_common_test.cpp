// What every host shares: decimal numbers safe in a signal handler, DOS wildcards, the DOS name
// rules, the hosts' text tables, the console text as a terminal shows it and the places of the
// scan's walk, checked without any host call.
#include "platform/common/decimal.h"
#include "platform/common/dos_names.h"
#include "platform/common/raw_tables.h"
#include "platform/common/terminal_text.h"
#include "platform/common/wildcards.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/terminal_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing_support::Escaped;

TEST(PlatformCommon, DecimalNumbersFillTheCallersBuffer)
{
    struct Case {
        std::int64_t Value;
        const char* Text;
    } Cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {203, "203"},
        {-2147483647 - 1, "-2147483648"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        // Bytes beyond the length stay as they were.
        char Out[platform::common::MaxDecimalLength + 1];
        std::fill(std::begin(Out), std::end(Out), '#');
        std::size_t Length = platform::common::FormatDecimal(C.Value, Out);
        EXPECT_EQ(std::string_view(Out, Length), C.Text);
        if (Length < sizeof Out) {
            EXPECT_EQ(Out[Length], '#');
        }
    }
}

TEST(PlatformCommon, WildcardsMatchAsOnDos)
{
    // Patterns come upper-cased; names in any case of code page 866.
    struct Case {
        const char* Pattern;
        const char* Name;
        bool Matches;
    } Cases[] = {
        {"*.*", "noext", true},         // "*.*" takes names without a dot
        {"*.*", "a.b.c", true},
        {"README.*", "readme", true},   // so does any pattern ending in ".*"
        {"README.*", "readme.txt", true},
        {"README.*", "readme2", false},
        {"*.TXT", "x.txt", true},
        {"*.TXT", "x.txt.bak", false},
        {"?.TXT", "ab.txt", false},     // "?" is one character, never none
        {"??.TXT", "ab.txt", true},
        {"*A*B", "xxAyyAzzB", true},    // a later star match after a false start
        {"*A*B", "xxAyyB.c", false},
        {"\x80*", "\xA0\xE0.doc", true}, // Cyrillic compared by the code page 866 case rules
        {"\x9F.TXT", "\xEF.txt", true},
        {"A", "", false},
        {"*", "", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.Pattern) + " / " + C.Name);
        EXPECT_EQ(platform::common::WildcardMatch(C.Pattern, C.Name), C.Matches);
    }
}

TEST(PlatformCommon, BadNamesAreShownWithQuestionMarks)
{
    struct Case {
        std::string Name;
        bool Bad;
        std::string Shown;
    } Cases[] = {
        {"plain.txt", false, "plain.txt"},
        {"\xA4\xAE\xAA.txt", false, "\xA4\xAE\xAA.txt"},
        {"a\\b", true, "a?b"},
        {"c:d", true, "c?d"},
        {"*?", true, "??"},
        {std::string("nul\0x", 5), true, "nul?x"},
        {"tab\there\x1F", true, "tab?here?"},
        {"\x7F\xFF", false, "\x7F\xFF"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Shown);
        EXPECT_EQ(platform::common::IsBadName(C.Name), C.Bad);
        std::string Buffer(C.Name.size(), '\0');
        EXPECT_EQ(platform::common::ShownBadName(C.Name, Buffer.data()), C.Shown);
    }
}

TEST(PlatformCommon, NamesCompareAndHashIgnoringCodePage866Case)
{
    struct Case {
        const char* A;
        const char* B;
        bool Same;
    } Cases[] = {
        {"readme.txt", "README.TXT", true},
        {"\xA0\xEF\xF1", "\x80\x9F\xF0", true},
        {"readme.txt", "readme.tx", false},
        {"a", "b", false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(std::string(C.A) + " / " + C.B);
        EXPECT_EQ(platform::common::SameUpperName(C.A, C.B), C.Same);
        if (C.Same) {
            EXPECT_EQ(platform::common::UpperNameHash(C.A), platform::common::UpperNameHash(C.B));
        }
    }
}

// Texts numbered 1, 2, ... as first given, through several growths of the table; a text given
// again keeps its id, and after Clear the ids start over and the old texts are gone.
template <class Char>
void CheckTextIds(std::basic_string<Char> (*TextOf)(int))
{
    platform::common::TextIds<Char> Ids;
    constexpr int Count = 300;
    for (int I = 0; I < Count; ++I) ASSERT_EQ(Ids.Intern(TextOf(I)), static_cast<std::uint32_t>(I + 1));
    for (int I = 0; I < Count; ++I) {
        EXPECT_EQ(Ids.Intern(TextOf(I)), static_cast<std::uint32_t>(I + 1));
        EXPECT_EQ(Ids.Find(TextOf(I)), static_cast<std::uint32_t>(I + 1));
        EXPECT_EQ(Ids.Text(static_cast<std::uint32_t>(I + 1)), TextOf(I));
    }
    EXPECT_EQ(Ids.Size(), static_cast<std::size_t>(Count));
    EXPECT_EQ(Ids.Find(TextOf(Count)), 0U);
    EXPECT_TRUE(Ids.Text(0).empty());
    EXPECT_TRUE(Ids.Text(Count + 1).empty());

    Ids.Clear();
    EXPECT_EQ(Ids.Size(), 0U);
    EXPECT_EQ(Ids.Find(TextOf(0)), 0U);
    EXPECT_TRUE(Ids.Text(1).empty());
    EXPECT_EQ(Ids.Intern(TextOf(7)), 1U);
    EXPECT_EQ(Ids.Text(1), TextOf(7));
}

TEST(PlatformCommon, TextIdsNumberTextsInTheOrderFirstGiven)
{
    // Texts that differ in case, and wide ones that differ only in a unit's high byte, are apart.
    CheckTextIds<char>([](int I) { return std::string(I % 2 == 0 ? "DIR" : "dir") + std::to_string(I / 2); });
    CheckTextIds<wchar_t>([](int I) {
        return std::wstring(L"C:\\") + static_cast<wchar_t>(0x41 + 0x100 * (I % 3)) + std::to_wstring(I / 3);
    });
}

// The bytes a terminal of Width columns gets for the writes, one after another.
std::string ShownOnTerminal(bool Utf8, std::size_t Width, const std::vector<std::string>& Writes)
{
    platform::common::TerminalText Screen;
    Screen.Utf8 = Utf8;
    std::string Shown;
    auto Collect = [](void* Context, std::string_view Piece) noexcept {
        static_cast<std::string*>(Context)->append(Piece);
    };
    for (const std::string& Bytes : Writes) platform::common::ShowOnTerminal(Screen, Bytes, Width, Collect, &Shown);
    return Shown;
}

// A progress row as the scan writes it: four blanks and the path, filled to 79, and a lone CR.
std::string ProgressRow(const std::string& Path)
{
    std::string Row = "    " + Path;
    if (Row.size() < 79) Row.append(79 - Row.size(), ' ');
    return Row + "\r";
}

TEST(PlatformCommon, TerminalShowsCodePage866InItsEncoding)
{
    struct Case {
        bool Utf8;
        std::string Bytes;
        std::string Shown;
    } Cases[] = {
        {true, " \xFE Preparing\r\n", " \xE2\x96\xA0 Preparing\r\n"},
        // Cyrillic capitals, a small letter, box drawing, the no-break space at 0xFF.
        {true, "\x80\x9F\xA0\xEF\xF1\xB3\xFF", "\xD0\x90\xD0\xAF\xD0\xB0\xD1\x8F\xD1\x91\xE2\x94\x82\xC2\xA0"},
        {false, " \xFE \x80\xFF\r\n", " \xFE \x80\xFF\r\n"},
        // A control character would move the cursor or start an escape sequence.
        {true, "a\x1B[2J\tb\x7F\x07\r\n", "a?[2J?b??\r\n"},
        {false, std::string("x\0y\x1A\r\n", 6), "x?y?\r\n"},
        // A lone LF is a line end too, and passes as it is.
        {true, "a\nb\r\n", "a\nb\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(Escaped(C.Bytes));
        EXPECT_EQ(Escaped(ShownOnTerminal(C.Utf8, 80, {C.Bytes})), Escaped(C.Shown));
    }
}

TEST(PlatformCommon, TerminalFitsRowsThatAreOverwrittenToItsWidth)
{
    const std::string Long = "\\SRV\\LIBRARY\\" + std::string(60, 'A') + "\\" + std::string(60, 'Z') + "\\";
    const std::string LongRow = "    " + Long;
    struct Case {
        const char* What;
        std::size_t Width;
        std::vector<std::string> Writes;
        std::string Shown;
    } Cases[] = {
        {"a progress row that fits stays as written", 80, {ProgressRow("D:\\LIB\\")}, ProgressRow("D:\\LIB\\")},
        {"too wide only by its filling: the filling goes", 40, {ProgressRow("D:\\LIB\\")}, "    D:\\LIB\\\r"},
        {"too wide by its path: start, dots, end, in one column less than the width", 40, {ProgressRow(Long)},
         LongRow.substr(0, 18) + "..." + LongRow.substr(LongRow.size() - 18) + "\r"},
        {"an odd room gives the end the extra column", 41, {ProgressRow(Long)},
         LongRow.substr(0, 18) + "..." + LongRow.substr(LongRow.size() - 19) + "\r"},
        {"a tiny terminal keeps the start", 5, {ProgressRow(Long)}, "    \r"},
        {"the width unknown: nothing is fitted", 0, {ProgressRow(Long)}, ProgressRow(Long)},
        {"rows that end in a line end wrap as they are", 40, {LongRow + "\r\n"}, LongRow + "\r\n"},
        {"a row that an earlier write began is never cut", 40, {"    ", Long + "\r"}, LongRow + "\r"},
        {"a shorter row covers the former one with blanks", 200, {ProgressRow(Long), ProgressRow("D:\\")},
         ProgressRow(Long) + ProgressRow("D:\\").substr(0, 79) + std::string(LongRow.size() - 79, ' ') + "\r"},
        {"a warning written over a progress row covers it too", 40, {ProgressRow(Long), "Warning: loop\r\n"},
         LongRow.substr(0, 18) + "..." + LongRow.substr(LongRow.size() - 18) + "\r" + "Warning: loop" +
             std::string(39 - 13, ' ') + "\r\n"},
        {"an empty row leaves the former one standing, and the next row is a fresh one", 40,
         {ProgressRow("D:\\LIB\\"), "\r\n \xFE\xFE\xFE 1 files\r\n"}, "    D:\\LIB\\\r\r\n \xFE\xFE\xFE 1 files\r\n"},
        {"after a line end nothing is left to cover", 40, {"    D:\\LIB\\XY\r", "\r\n", "ab\r"},
         "    D:\\LIB\\XY\r\r\nab\r"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(Escaped(ShownOnTerminal(false, C.Width, C.Writes)), Escaped(C.Shown));
    }
}

TEST(PlatformCommon, TerminalFitsCharactersNotBytes)
{
    // Forty Cyrillic capitals: two bytes each in UTF-8, one column each on the screen.
    const std::string Path(40, '\x80');
    const std::string Letter = "\xD0\x90";
    std::string Expected = "    ";
    for (int I = 0; I < 4; ++I) Expected += Letter;
    Expected += "...";
    for (int I = 0; I < 8; ++I) Expected += Letter;
    EXPECT_EQ(Escaped(ShownOnTerminal(true, 20, {ProgressRow(Path)})), Escaped(Expected + "\r"));
}

TEST(PlatformCommon, TerminalKeepsOneProgressRowOnTheScreen)
{
    // A scan's console: paths of every length, some far wider than the screen, some narrower than
    // the one before; a warning among them.
    std::vector<std::string> Writes = {" \xFE Serching in \\SRV\\:\r\n"};
    std::string Last;
    for (int I = 0; I < 40; ++I) {
        Last = "\\SRV\\" + std::string(static_cast<std::size_t>(I * 37 % 190), static_cast<char>('A' + I % 26)) + "\\";
        Writes.push_back(ProgressRow(Last));
        if (I == 20) Writes.push_back("Warning: loop \\X\\\r\n");
    }
    Writes.push_back("\r\n \xFE\xFE\xFE 40 files\r\n");
    for (std::size_t Width : {30, 80, 132}) {
        SCOPED_TRACE(Width);
        testing_support::TerminalScreen Screen(Width);
        Screen.Show(ShownOnTerminal(true, Width, Writes));
        std::string LastRow = "    " + Last;
        if (LastRow.size() > Width - 1) {
            std::size_t Head = (Width - 4) / 2;
            LastRow = LastRow.substr(0, Head) + "..." + LastRow.substr(LastRow.size() - (Width - 4 - Head));
        }
        const std::vector<std::string> Expected = {
            " \xE2\x96\xA0 Serching in \\SRV\\:",
            "Warning: loop \\X\\",
            LastRow,
            " \xE2\x96\xA0\xE2\x96\xA0\xE2\x96\xA0 40 files",
        };
        EXPECT_EQ(Screen.Text(), Expected);
    }
}

// Walks a tree whose directories at depth D have Shape[D] sub-directories each, from Place,
// checking that each directory lies within its parent's span, after its parent, and no earlier
// than the directory walked before it; Strict when no two may share a place.
void WalkPlaces(const std::vector<std::size_t>& Shape, std::size_t Depth, platform::WalkPlace Place, bool Strict,
                std::uint64_t& Last, std::size_t& Directories)
{
    ++Directories;
    if (Depth == Shape.size()) return;
    for (std::size_t Index = 0; Index < Shape[Depth]; ++Index) {
        platform::WalkPlace Sub = platform::SubDirectoryPlace(Place, Index, Shape[Depth]);
        ASSERT_NE(Sub.Span, 0U);
        ASSERT_GE(Sub.First, Place.First + (Place.Span > 1 ? 1 : 0));
        ASSERT_LE(Sub.First + Sub.Span, Place.First + Place.Span);
        if (Strict) {
            ASSERT_GT(Sub.First, Last);
        } else {
            ASSERT_GE(Sub.First, Last);
        }
        Last = Sub.First;
        WalkPlaces(Shape, Depth + 1, Sub, Strict, Last, Directories);
        if (testing::Test::HasFatalFailure()) return;
    }
}

TEST(PlatformCommon, WalkPlacesFollowTheScansOrderAndShareWhatIsTooNarrowToSplit)
{
    struct Case {
        const char* Name;
        std::vector<std::size_t> Shape;
        platform::WalkPlace Root;
        bool Strict;
    } Cases[] = {
        {"a library", {6, 6, 6}, {0, UINT64_MAX}, true},
        {"wide", {2000, 20}, {0, UINT64_MAX}, true},
        {"deep", std::vector<std::size_t>(60, 1), {0, UINT64_MAX}, true},
        {"more directories than places", std::vector<std::size_t>(7, 3), {0, 1000}, false},
        {"narrow from the start", {10, 3}, {7, 5}, false},
        {"a single place", {4, 4}, {9, 1}, false},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        std::uint64_t Last = C.Root.First;
        std::size_t Directories = 0;
        WalkPlaces(C.Shape, 0, C.Root, C.Strict, Last, Directories);
        EXPECT_GT(Directories, C.Shape[0]);
    }
    // No place at all, and an index beyond the count, give none.
    EXPECT_EQ(platform::SubDirectoryPlace({}, 0, 3).Span, 0U);
    EXPECT_EQ(platform::SubDirectoryPlace({0, 100}, 3, 3).Span, 0U);
}

} // namespace
