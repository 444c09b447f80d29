// Short-string toolkit: numbers, case, trimming, filling, words and buffer search.
#include "support/short_string.h"

#include "platform/common/decimal.h"

namespace support {

// FormatDecimal's result is used as the length of the view, so Digits needs no terminating zero.
ShortString IntStr(std::int32_t Value) noexcept
{
    char Digits[platform::common::MaxDecimalLength];
    return ShortString(std::string_view(Digits, platform::common::FormatDecimal(Value, Digits)));
}

ShortString GroupedInt(std::int32_t Value) noexcept
{
    ShortString Plain = IntStr(Value);
    // The sign is left out of the digit count; otherwise -123456 would come out as -,123,456.
    std::size_t Start = Value < 0 ? 1 : 0;
    std::size_t DigitCount = Plain.Length() - Start;
    ShortString Text(Plain.View().substr(0, Start));
    for (std::size_t I = 0; I < DigitCount; ++I) {
        if (I > 0 && (DigitCount - I) % 3 == 0) Text.Append(',');
        Text.Append(static_cast<char>(Plain[Start + I]));
    }
    return Text;
}

ShortString HexWord(std::uint16_t Value) noexcept
{
    constexpr std::string_view HexDigits = "0123456789ABCDEF";
    ShortString Text;
    // Four bits at a time from the top, leading zeros included, so 0x2F gives 002F. Shift must be
    // signed, or the loop would never end.
    for (int Shift = 12; Shift >= 0; Shift -= 4) Text.Append(HexDigits[(Value >> Shift) & 0xF]);
    return Text;
}

ShortString HexLong(std::uint32_t Value) noexcept
{
    return HexWord(static_cast<std::uint16_t>(Value >> 16)) + HexWord(static_cast<std::uint16_t>(Value & 0xFFFF));
}

ShortString UpperStr(const ShortString& S) noexcept
{
    ShortString Result = S;
    UpperStrInPlace(Result);
    return Result;
}

ShortString LowerStr(const ShortString& S) noexcept
{
    ShortString Result = S;
    for (std::size_t I = 0; I < Result.Length(); ++I) Result.Set(I, LoCase866(Result[I]));
    return Result;
}

void UpperStrInPlace(ShortString& S) noexcept
{
    for (std::size_t I = 0; I < S.Length(); ++I) S.Set(I, UpCase866(S[I]));
}

unsigned char CharAt(const ShortString& S, std::uint8_t Index) noexcept
{
    // Index 0 is refused before the subtraction below. A result of 0 can also be a real zero byte
    // in the text.
    if (Index == 0 || Index > S.Length()) return 0;
    return S[Index - 1U];
}

ShortString PStr(const ShortString* P) noexcept
{
    return P == nullptr ? ShortString() : *P;
}

ShortString TrimLeftSet(const ShortString& S, const CharSet& Chars) noexcept
{
    std::size_t First = 0;
    while (First < S.Length() && Chars.Contains(S[First])) ++First;
    // When every character is in Chars, First equals the length and substr gives the empty text.
    return ShortString(S.View().substr(First));
}

ShortString TrimSet(const ShortString& S, const CharSet& Chars) noexcept
{
    ShortString Result = TrimLeftSet(S, Chars);
    std::size_t End = Result.Length();
    while (End > 0 && Chars.Contains(Result[End - 1])) --End;
    Result.Truncate(End);
    return Result;
}

ShortString Trim(const ShortString& S) noexcept
{
    return TrimSet(S, BlankSet);
}

void TrimInPlace(ShortString& S) noexcept
{
    S = Trim(S);
}

ShortString PadLeft(const ShortString& S, char Ch, std::uint8_t Width) noexcept
{
    if (S.Length() >= Width) return S;
    ShortString Result;
    for (std::size_t I = S.Length(); I < Width; ++I) Result.Append(Ch);
    return Result + S;
}

// Width cannot exceed 255, the most a ShortString holds. With a wider type the loop could run
// forever, since Append adds nothing to a full text.
ShortString PadRight(const ShortString& S, char Ch, std::uint8_t Width) noexcept
{
    ShortString Result = S;
    while (Result.Length() < Width) Result.Append(Ch);
    return Result;
}

ShortString PadRightBlank(const ShortString& S, std::uint8_t Width) noexcept
{
    return PadRight(S, ' ', Width);
}

// Each round skips delimiters, counts a word, then skips that word. With blanks as Delims, "  ab
// cd" and N = 2 pass offsets 2, 4 and 5 and give 6. N = 0 never enters the loop and gives 0.
std::uint8_t WordPos(const ShortString& S, const CharSet& Delims, std::uint8_t N) noexcept
{
    std::size_t Position = 0;
    unsigned Counter = 0;
    while (Counter < N && Position < S.Length()) {
        while (Position < S.Length() && Delims.Contains(S[Position])) ++Position;
        // Delimiters at the end of the text start no further word.
        if (Position >= S.Length()) break;
        ++Counter;
        if (Counter == N) return static_cast<std::uint8_t>(Position + 1);
        while (Position < S.Length() && !Delims.Contains(S[Position])) ++Position;
    }
    return 0;
}

ShortString ExtractWord(const ShortString& S, const CharSet& Delims, std::uint8_t N) noexcept
{
    std::uint8_t Start = WordPos(S, Delims, N);
    if (Start == 0) return ShortString();
    // Start is 1-based while End is a 0-based offset: a word at Start 6 in a text of 7 characters
    // runs from offset 5 to 7, two characters.
    std::size_t End = Start - 1U;
    while (End < S.Length() && !Delims.Contains(S[End])) ++End;
    return ShortString(S.View().substr(Start - 1U, End - (Start - 1U)));
}

std::uint16_t PosInBuffer(const char* Buf, std::uint16_t Len, const ShortString& Needle) noexcept
{
    std::size_t NeedleLength = Needle.Length();
    if (NeedleLength > Len) return 0;
    std::string_view Haystack(Buf, Len);
    // An empty Needle matches at once and gives 1, even when Len is 0.
    for (std::size_t Start = 0; Start + NeedleLength <= Len; ++Start) {
        if (Haystack.substr(Start, NeedleLength) == Needle.View()) return static_cast<std::uint16_t>(Start + 1);
    }
    return 0;
}

// The length comes from Count, so a zero byte does not end the text.
ShortString BufToStr(const char* P, std::uint16_t Count) noexcept
{
    return ShortString(std::string_view(P, Count));
}

} // namespace support
