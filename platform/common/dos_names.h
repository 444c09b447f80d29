// DOS name rules shared by every host: which names cannot stand in the DOS namespace, how they
// are shown, and the case-blind hashing and comparison that name look-ups use.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::common {

// True when the program form of a name cannot stand in the DOS namespace: it holds "\", ":",
// "*", "?" or a byte below 32.
[[nodiscard]] bool IsBadName(std::string_view ProgramName) noexcept;
// The name with each such byte shown as "?", placed in Buffer (Name.size() bytes).
[[nodiscard]] std::string_view ShownBadName(std::string_view ProgramName, char* Buffer) noexcept;

// The byte hash every name table uses (FNV-1a): start from HashStart, fold in byte by byte.
inline constexpr std::uint32_t HashStart = 2166136261U;
[[nodiscard]] constexpr std::uint32_t HashByte(std::uint32_t Hash, unsigned char Byte) noexcept
{
    return (Hash ^ Byte) * 16777619U;
}

// A hash of a program-form name upper-cased with the code page 866 rules.
[[nodiscard]] std::uint32_t UpperNameHash(std::string_view ProgramName) noexcept;
// True when the two program-form names are equal once upper-cased.
[[nodiscard]] bool SameUpperName(std::string_view A, std::string_view B) noexcept;

} // namespace platform::common
