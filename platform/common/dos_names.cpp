// DOS name rules: bad names and case-blind name hashing and comparison.
#include "platform/common/dos_names.h"

#include "platform/common/letter_case.h"

#include <array>

namespace platform::common {

namespace {

// Every name the listings give goes through these, so they are looked up rather than worked out.
constexpr std::array<bool, 256> BadNameBytes = [] {
    std::array<bool, 256> Table{};
    for (unsigned Byte = 0; Byte < 32; ++Byte) Table[Byte] = true;
    for (unsigned char Byte : {'\\', ':', '*', '?'}) Table[Byte] = true;
    return Table;
}();

} // namespace

bool IsBadName(std::string_view ProgramName) noexcept
{
    for (char Ch : ProgramName) {
        if (BadNameBytes[static_cast<unsigned char>(Ch)]) return true;
    }
    return false;
}

std::string_view ShownBadName(std::string_view ProgramName, char* Buffer) noexcept
{
    for (std::size_t I = 0; I < ProgramName.size(); ++I) {
        char Ch = ProgramName[I];
        Buffer[I] = IsBadName(std::string_view(&Ch, 1)) ? '?' : Ch;
    }
    return {Buffer, ProgramName.size()};
}

std::uint32_t UpperNameHash(std::string_view ProgramName) noexcept
{
    std::uint32_t Hash = HashStart;
    for (char Ch : ProgramName) Hash = HashByte(Hash, UpperCase866[static_cast<unsigned char>(Ch)]);
    return Hash;
}

bool SameUpperName(std::string_view A, std::string_view B) noexcept
{
    if (A.size() != B.size()) return false;
    for (std::size_t I = 0; I < A.size(); ++I) {
        if (UpperCase866[static_cast<unsigned char>(A[I])] != UpperCase866[static_cast<unsigned char>(B[I])]) {
            return false;
        }
    }
    return true;
}

} // namespace platform::common
