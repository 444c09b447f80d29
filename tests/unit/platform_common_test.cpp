// What every host shares: decimal numbers safe in a signal handler, DOS wildcards and the DOS
// name rules, checked without any host call.
#include "platform/common/decimal.h"
#include "platform/common/dos_names.h"
#include "platform/common/wildcards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace {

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

} // namespace
