// Code page 866 and Unicode: the byte tables and the strict UTF-8 conversions that map host names
// and arguments to the program's code page 866 form and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::common {

// The Unicode character of a code page 866 byte; 0x00-0x7F stand for themselves.
[[nodiscard]] char16_t UnicodeOf866(unsigned char Byte) noexcept;

// The code page 866 byte of a Unicode character, or -1 when the code page has none.
[[nodiscard]] int UnicodeToCp866(char32_t Ch) noexcept;

// Converts strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF) to code
// page 866. False when Text is not such UTF-8 or holds a character the code page lacks; Out is
// then left in an unspecified state. Out needs room for Text.size() bytes.
[[nodiscard]] bool Utf8ToCp866(std::string_view Text, char* Out, std::size_t& OutLength) noexcept;

// Encodes code page 866 bytes as UTF-8 and gives the length; Out needs 3 * Text.size() bytes.
std::size_t Cp866ToUtf8(std::string_view Text, char* Out) noexcept;

// The program form of a host name or argument: converted to code page 866 (into Buffer, which
// needs Text.size() bytes) when it is UTF-8 whose every character exists there, else Text's own
// bytes. Plain ASCII comes back as Text itself.
[[nodiscard]] std::string_view ProgramForm(std::string_view Text, char* Buffer) noexcept;

// One line of strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF) taken to
// code page 866 as its pieces arrive: each character the code page lacks becomes "?", and the
// first Room characters are kept. Valid tells, once the line has ended, whether the whole line
// was such UTF-8 (no character left unfinished).
struct Utf8Line {
    static constexpr std::size_t Room = 255;
    char Converted[Room];
    std::size_t Length = 0;
    bool Broken = false;           // a byte that strict UTF-8 does not allow was met
    std::uint8_t Pending = 0;      // continuation bytes the character being read still needs
    char32_t Code = 0;
    char32_t Least = 0;            // the smallest character its length may stand for
    [[nodiscard]] bool Valid() const noexcept { return !Broken && Pending == 0; }
};
void FeedUtf8Line(Utf8Line& Line, std::string_view Piece) noexcept;

} // namespace platform::common
