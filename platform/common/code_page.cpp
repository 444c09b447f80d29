// Code page 866 tables and the strict UTF-8 conversions.
#include "platform/common/code_page.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace platform::common {

namespace {

// Fills all 256 entries from five runs, which together leave no byte unset. Forward is constexpr,
// so this runs during compilation. Example: byte 0xE1 gives 0x0440 + 1 = U+0441.
constexpr std::array<char16_t, 256> BuildForwardTable()
{
    std::array<char16_t, 256> Table{};
    for (unsigned Byte = 0; Byte < 0x80; ++Byte) Table[Byte] = static_cast<char16_t>(Byte);
    for (unsigned Byte = 0x80; Byte <= 0xAF; ++Byte) Table[Byte] = static_cast<char16_t>(0x0410 + (Byte - 0x80));
    constexpr char16_t BoxDrawing[48] = {
        0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
        0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
        0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
        0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    };
    for (unsigned I = 0; I < 48; ++I) Table[0xB0 + I] = BoxDrawing[I];
    for (unsigned Byte = 0xE0; Byte <= 0xEF; ++Byte) Table[Byte] = static_cast<char16_t>(0x0440 + (Byte - 0xE0));
    // The first two entries put U+0401 at 0xF0 and U+0451 at 0xF1, the pair that the case tables
    // of letter_case.h join.
    constexpr char16_t Tail[16] = {
        0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
        0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
    };
    for (unsigned I = 0; I < 16; ++I) Table[0xF0 + I] = Tail[I];
    return Table;
}

constexpr std::array<char16_t, 256> Forward = BuildForwardTable();

// Sorting loses the position that gave the byte, so each character carries its byte along.
struct ReversePair {
    char16_t Unicode;
    unsigned char Byte;
};

// The high half sorted by character, for the binary search of UnicodeToCp866.
constexpr std::array<ReversePair, 128> BuildReverseTable()
{
    std::array<ReversePair, 128> Table{};
    for (unsigned I = 0; I < 128; ++I) Table[I] = {Forward[0x80 + I], static_cast<unsigned char>(0x80 + I)};
    // The order must match the comparison in UnicodeToCp866, or its binary search misses
    // characters.
    std::sort(Table.begin(), Table.end(), [](const ReversePair& A, const ReversePair& B) { return A.Unicode < B.Unicode; });
    return Table;
}

constexpr std::array<ReversePair, 128> Reverse = BuildReverseTable();

bool IsContinuation(unsigned char Byte) noexcept
{
    return (Byte & 0xC0) == 0x80;
}

} // namespace

char16_t UnicodeOf866(unsigned char Byte) noexcept
{
    return Forward[Byte];
}

// ASCII and the two runs of Cyrillic letters are worked out by arithmetic; what remains, such as
// U+0401, is searched for in Reverse.
int UnicodeToCp866(char32_t Ch) noexcept
{
    if (Ch < 0x80) return static_cast<int>(Ch);
    // The Cyrillic capitals and the first half of the small letters run on together.
    if (Ch >= 0x0410 && Ch <= 0x043F) return static_cast<int>(0x80 + (Ch - 0x0410));
    // The small letters split here because bytes 0xB0 to 0xDF hold the box drawing: U+043F is
    // 0xAF, but U+0440 is 0xE0.
    if (Ch >= 0x0440 && Ch <= 0x044F) return static_cast<int>(0xE0 + (Ch - 0x0440));
    if (Ch > 0xFFFF) return -1;
    const ReversePair* Found = std::lower_bound(Reverse.begin(), Reverse.end(), Ch,
        [](const ReversePair& Pair, char32_t Wanted) { return Pair.Unicode < Wanted; });
    // lower_bound stops at the first entry not below Ch, which may be a larger neighbour or the
    // end; both mean that the code page lacks Ch.
    if (Found == Reverse.end() || Found->Unicode != Ch) return -1;
    return Found->Byte;
}

// Each character read takes one to three bytes and writes one, so Out cannot outgrow Text.
// OutLength is set on success alone; empty text succeeds with length 0.
bool Utf8ToCp866(std::string_view Text, char* Out, std::size_t& OutLength) noexcept
{
    const auto* Next = reinterpret_cast<const unsigned char*>(Text.data());
    const unsigned char* End = Next + Text.size();
    std::size_t Length = 0;
    while (Next < End) {
        unsigned char Lead = *Next;
        char32_t Ch = 0;
        if (Lead < 0x80) {
            Ch = Lead;
            Next += 1;
        } else if (Lead >= 0xC2 && Lead <= 0xDF) {
            // The room is tested first, so that a character cut off by the end of Text fails
            // without a read past it.
            if (End - Next < 2 || !IsContinuation(Next[1])) return false;
            // Example: D0 90 gives 0x10 << 6 | 0x10 = U+0410, which becomes byte 0x80.
            Ch = (char32_t{Lead} & 0x1F) << 6 | (Next[1] & 0x3F);
            Next += 2;
        } else if (Lead >= 0xE0 && Lead <= 0xEF) {
            if (End - Next < 3 || !IsContinuation(Next[1]) || !IsContinuation(Next[2])) return false;
            // E0 below A0 would be an overlong form; ED from A0 on would be a surrogate.
            if (Lead == 0xE0 && Next[1] < 0xA0) return false;
            if (Lead == 0xED && Next[1] >= 0xA0) return false;
            Ch = (char32_t{Lead} & 0x0F) << 12 | (char32_t{Next[1]} & 0x3F) << 6 | (Next[2] & 0x3F);
            Next += 3;
        } else {
            // Four-byte forms lie beyond the code page even when valid; C0, C1 and F5-FF never
            // start a valid sequence.
            return false;
        }
        int Byte = UnicodeToCp866(Ch);
        // One character without a byte fails the whole text, unlike Emit, which puts "?" in its
        // place.
        if (Byte < 0) return false;
        Out[Length++] = static_cast<char>(Byte);
    }
    OutLength = Length;
    return true;
}

// Cannot fail, as every byte has a character in Forward. Those are 16-bit values outside the
// surrogates, so three bytes are the longest form needed: 0xC4 is U+2500 and becomes E2 94 80.
std::size_t Cp866ToUtf8(std::string_view Text, char* Out) noexcept
{
    std::size_t Length = 0;
    for (char Byte : Text) {
        char16_t Ch = Forward[static_cast<unsigned char>(Byte)];
        if (Ch < 0x80) {
            Out[Length++] = static_cast<char>(Ch);
        } else if (Ch < 0x800) {
            Out[Length++] = static_cast<char>(0xC0 | (Ch >> 6));
            Out[Length++] = static_cast<char>(0x80 | (Ch & 0x3F));
        } else {
            Out[Length++] = static_cast<char>(0xE0 | (Ch >> 12));
            Out[Length++] = static_cast<char>(0x80 | ((Ch >> 6) & 0x3F));
            Out[Length++] = static_cast<char>(0x80 | (Ch & 0x3F));
        }
    }
    return Length;
}

// The result is a view of either Text or Buffer, so both must outlive it.
std::string_view ProgramForm(std::string_view Text, char* Buffer) noexcept
{
    bool Plain = true;
    for (char Byte : Text) {
        if (static_cast<unsigned char>(Byte) >= 0x80) {
            Plain = false;
            break;
        }
    }
    if (Plain) return Text;
    std::size_t Length = 0;
    // A failed conversion may have filled part of Buffer; that part is dropped and Text's own
    // bytes are given.
    if (!Utf8ToCp866(Text, Buffer, Length)) return Text;
    return {Buffer, Length};
}

namespace {

void Emit(Utf8Line& Line, char32_t Ch) noexcept
{
    // Characters past Room are dropped, but the caller goes on checking them, so Valid still
    // speaks for the whole line.
    if (Line.Length == Utf8Line::Room) return;
    int Byte = UnicodeToCp866(Ch);
    Line.Converted[Line.Length++] = Byte < 0 ? '?' : static_cast<char>(Byte);
}

// Takes the first byte of a character; false for one that never starts a valid sequence.
bool StartCharacter(Utf8Line& Line, unsigned char Lead) noexcept
{
    if (Lead >= 0xC2 && Lead <= 0xDF) {
        Line.Pending = 1;
        Line.Code = Lead & 0x1F;
        Line.Least = 0x80;
    } else if (Lead >= 0xE0 && Lead <= 0xEF) {
        Line.Pending = 2;
        Line.Code = Lead & 0x0F;
        Line.Least = 0x800;
    } else if (Lead >= 0xF0 && Lead <= 0xF4) {
        // Four-byte characters are valid UTF-8, so they are followed to their end here and come
        // out as "?", where Utf8ToCp866 refuses them at once.
        Line.Pending = 3;
        Line.Code = Lead & 0x07;
        Line.Least = 0x10000;
    } else {
        return false;
    }
    return true;
}

// Takes a continuation byte; false when it is none, or ends an overlong form, a surrogate or a
// character beyond U+10FFFF.
bool Continue(Utf8Line& Line, unsigned char Byte) noexcept
{
    if ((Byte & 0xC0) != 0x80) return false;
    Line.Code = Line.Code << 6 | (Byte & 0x3F);
    if (--Line.Pending > 0) return true;
    // The value is complete only after the last byte, so the range is judged here: E0 80 80 gives
    // 0, below the Least of 0x800, and is refused.
    if (Line.Code < Line.Least || (Line.Code >= 0xD800 && Line.Code <= 0xDFFF) || Line.Code > 0x10FFFF) return false;
    Emit(Line, Line.Code);
    return true;
}

} // namespace

// The state between bytes lives in Line, so a piece may end inside a character: D0 in one call and
// 90 in the next still give byte 0x80.
void FeedUtf8Line(Utf8Line& Line, std::string_view Piece) noexcept
{
    for (char Ch : Piece) {
        // Once set, Broken stays set: later bytes are ignored, and what was converted before
        // remains in Line.
        if (Line.Broken) return;
        auto Byte = static_cast<unsigned char>(Ch);
        // Tested before the ASCII case, so that a plain byte in the middle of a character breaks
        // the line instead of being taken as a character.
        if (Line.Pending > 0) {
            Line.Broken = !Continue(Line, Byte);
        } else if (Byte < 0x80) {
            Emit(Line, Byte);
        } else {
            Line.Broken = !StartCharacter(Line, Byte);
        }
    }
}

} // namespace platform::common
