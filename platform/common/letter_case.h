// Letter case in code page 866: the one pair of case tables that names, paths, patterns and
// descriptions are compared and upper-cased with. Host case rules are never used.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace platform::common {

// Latin a-z, Cyrillic 0xA0-0xAF, 0xE0-0xEF and 0xF1 have upper forms; every other byte is its own.
inline constexpr std::array<unsigned char, 256> UpperCase866 = [] {
    std::array<unsigned char, 256> Table{};
    for (unsigned Ch = 0; Ch < 256; ++Ch) {
        unsigned Upper = Ch;
        if (Ch >= 0x61 && Ch <= 0x7A) Upper = Ch - 0x20;
        if (Ch >= 0xA0 && Ch <= 0xAF) Upper = Ch - 0x20;
        if (Ch >= 0xE0 && Ch <= 0xEF) Upper = Ch - 0x50;
        if (Ch == 0xF1) Upper = 0xF0;
        Table[Ch] = static_cast<unsigned char>(Upper);
    }
    return Table;
}();

// The reverse mapping: A-Z, 0x80-0x9F and 0xF0 have lower forms.
inline constexpr std::array<unsigned char, 256> LowerCase866 = [] {
    std::array<unsigned char, 256> Table{};
    for (unsigned Ch = 0; Ch < 256; ++Ch) Table[Ch] = static_cast<unsigned char>(Ch);
    for (unsigned Ch = 0; Ch < 256; ++Ch) {
        if (UpperCase866[Ch] != Ch) Table[UpperCase866[Ch]] = static_cast<unsigned char>(Ch);
    }
    return Table;
}();

[[nodiscard]] constexpr unsigned char UpCase866(unsigned char Ch) noexcept
{
    return UpperCase866[Ch];
}

[[nodiscard]] constexpr unsigned char LoCase866(unsigned char Ch) noexcept
{
    return LowerCase866[Ch];
}

// Whether Name, lower-cased, is one of Names (each written in lower case).
[[nodiscard]] constexpr bool LowerNameAmong(std::string_view Name, std::span<const std::string_view> Names) noexcept
{
    for (std::string_view Wanted : Names) {
        // Only a name of the same length can equal it once lowered, which settles most names.
        if (Name.size() != Wanted.size()) continue;
        bool Same = true;
        for (std::size_t I = 0; I < Name.size() && Same; ++I) {
            Same = LoCase866(static_cast<unsigned char>(Name[I])) == static_cast<unsigned char>(Wanted[I]);
        }
        if (Same) return true;
    }
    return false;
}

} // namespace platform::common
