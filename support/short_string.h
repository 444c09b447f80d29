// Short-string toolkit: the 255-byte string value every path, name, line and message is held
// in, byte sets, and the small pure routines over them (numbers, code page 866 case, trimming,
// filling, words, buffer search).
#pragma once

#include "platform/common/letter_case.h"
#include "platform/common/text_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <initializer_list>
#include <string>
#include <string_view>

namespace support {

// A byte string of at most 255 characters that never allocates. Every join keeps the first
// 255 characters of its result, so a line end appended to a long text is the first thing lost.
class ShortString {
public:
    static constexpr std::size_t MaxLength = platform::common::MaxTextLength;

    constexpr ShortString() noexcept {}
    constexpr ShortString(std::string_view Text) noexcept { Append(Text); }
    constexpr ShortString(const char* Text) noexcept : ShortString(std::string_view(Text)) {}
    ShortString(const std::string& Text) noexcept : ShortString(std::string_view(Text)) {}
    constexpr ShortString(const ShortString& Other) noexcept { Append(Other.View()); }
    constexpr ShortString& operator=(const ShortString& Other) noexcept
    {
        if (this != &Other) {
            Len = 0;
            Append(Other.View());
        }
        return *this;
    }

    [[nodiscard]] constexpr std::size_t Length() const noexcept { return Len; }
    [[nodiscard]] constexpr bool Empty() const noexcept { return Len == 0; }
    [[nodiscard]] constexpr const char* Data() const noexcept { return Bytes; }
    [[nodiscard]] constexpr std::string_view View() const noexcept { return {Bytes, Len}; }
    // The byte at a 0-based index below Length().
    [[nodiscard]] constexpr unsigned char operator[](std::size_t Index) const noexcept
    {
        return static_cast<unsigned char>(Bytes[Index]);
    }
    constexpr void Set(std::size_t Index, unsigned char Ch) noexcept { Bytes[Index] = static_cast<char>(Ch); }

    // The one place where the keep-the-first-255 rule lives: every join goes through here.
    constexpr ShortString& Append(std::string_view Text) noexcept
    {
        std::size_t Room = MaxLength - Len;
        std::size_t Take = Text.size() < Room ? Text.size() : Room;
        if (std::is_constant_evaluated()) {
            for (std::size_t I = 0; I < Take; ++I) Bytes[Len + I] = Text[I];
        } else if (Take > 0) {
            // Joins run for every file and line of a large library: one block move, not a loop.
            std::memmove(Bytes + Len, Text.data(), Take);
        }
        Len = static_cast<std::uint8_t>(Len + Take);
        return *this;
    }
    constexpr ShortString& Append(char Ch) noexcept { return Append(std::string_view(&Ch, 1)); }
    constexpr ShortString& Append(const char* Text) noexcept { return Append(std::string_view(Text)); }
    constexpr ShortString& operator+=(const ShortString& Text) noexcept { return Append(Text.View()); }

    // Keeps the first Count characters (no effect when the text is already that short).
    constexpr void Truncate(std::size_t Count) noexcept
    {
        if (Count < Len) Len = static_cast<std::uint8_t>(Count);
    }
    // Removes Count characters from the front.
    constexpr void DeleteFront(std::size_t Count) noexcept
    {
        if (Count >= Len) {
            Len = 0;
            return;
        }
        for (std::size_t I = Count; I < Len; ++I) Bytes[I - Count] = Bytes[I];
        Len = static_cast<std::uint8_t>(Len - Count);
    }

    friend constexpr bool operator==(const ShortString& A, const ShortString& B) noexcept
    {
        return A.View() == B.View();
    }
    friend constexpr ShortString operator+(ShortString A, const ShortString& B) noexcept
    {
        A.Append(B.View());
        return A;
    }

private:
    std::uint8_t Len = 0;
    char Bytes[MaxLength];
};

// A set of byte values 0 to 255.
class CharSet {
public:
    constexpr CharSet() noexcept = default;
    constexpr CharSet(std::initializer_list<unsigned char> Members) noexcept
    {
        for (unsigned char Ch : Members) Add(Ch);
    }
    [[nodiscard]] static constexpr CharSet Range(unsigned char First, unsigned char Last) noexcept
    {
        CharSet Set;
        for (unsigned Ch = First; Ch <= Last; ++Ch) Set.Add(static_cast<unsigned char>(Ch));
        return Set;
    }
    [[nodiscard]] constexpr bool Contains(unsigned char Ch) const noexcept
    {
        return (Bits[Ch >> 6] >> (Ch & 63)) & 1U;
    }
    constexpr void Add(unsigned char Ch) noexcept { Bits[Ch >> 6] |= std::uint64_t{1} << (Ch & 63); }
    [[nodiscard]] friend constexpr CharSet operator|(CharSet A, const CharSet& B) noexcept
    {
        for (int I = 0; I < 4; ++I) A.Bits[I] |= B.Bits[I];
        return A;
    }

private:
    std::uint64_t Bits[4] = {0, 0, 0, 0};
};

// Every byte from 0 to 32 and the byte 255 (the no-break space of code page 866).
inline constexpr CharSet BlankSet = CharSet::Range(0, 32) | CharSet{255};

// Numbers.
[[nodiscard]] ShortString IntStr(std::int32_t Value) noexcept;
// Digits in groups of three with a comma between them: 1234567 gives 1,234,567.
[[nodiscard]] ShortString GroupedInt(std::int32_t Value) noexcept;
[[nodiscard]] ShortString HexWord(std::uint16_t Value) noexcept;
[[nodiscard]] ShortString HexLong(std::uint32_t Value) noexcept;

// Case in code page 866: Latin a-z, Cyrillic 0xA0-0xAF, 0xE0-0xEF and 0xF1 have upper forms. The
// tables are the platform's own, so names compare the same here and in the host layer.
using platform::common::LoCase866;
using platform::common::UpCase866;
[[nodiscard]] ShortString UpperStr(const ShortString& S) noexcept;
[[nodiscard]] ShortString LowerStr(const ShortString& S) noexcept;
void UpperStrInPlace(ShortString& S) noexcept;

// The character at a 1-based Index, or the byte 0 when Index is beyond the text.
[[nodiscard]] unsigned char CharAt(const ShortString& S, std::uint8_t Index) noexcept;
// The referenced text, or the empty text for none.
[[nodiscard]] ShortString PStr(const ShortString* P) noexcept;

// Trimming by byte sets; characters inside the text are never touched.
[[nodiscard]] ShortString TrimLeftSet(const ShortString& S, const CharSet& Chars) noexcept;
[[nodiscard]] ShortString TrimSet(const ShortString& S, const CharSet& Chars) noexcept;
[[nodiscard]] ShortString Trim(const ShortString& S) noexcept;
void TrimInPlace(ShortString& S) noexcept;

// Filling to a width; a text already as long or longer comes back unchanged, never cut.
[[nodiscard]] ShortString PadLeft(const ShortString& S, char Ch, std::uint8_t Width) noexcept;
[[nodiscard]] ShortString PadRight(const ShortString& S, char Ch, std::uint8_t Width) noexcept;
[[nodiscard]] ShortString PadRightBlank(const ShortString& S, std::uint8_t Width) noexcept;

// Words are maximal runs of characters outside Delims, numbered from 1. WordPos gives the
// 1-based position where word N begins, or 0 when there is no word N.
[[nodiscard]] std::uint8_t WordPos(const ShortString& S, const CharSet& Delims, std::uint8_t N) noexcept;
[[nodiscard]] ShortString ExtractWord(const ShortString& S, const CharSet& Delims, std::uint8_t N) noexcept;

// The 1-based position of the first occurrence of Needle in the Len bytes at Buf, or 0.
// No byte outside those Len bytes is read.
[[nodiscard]] std::uint16_t PosInBuffer(const char* Buf, std::uint16_t Len, const ShortString& Needle) noexcept;
// The first Count bytes at P, at most 255, as they are.
[[nodiscard]] ShortString BufToStr(const char* P, std::uint16_t Count) noexcept;

} // namespace support
