// Host paths and host directories on Win32: the wide path being built and the bounds of host paths
// and names, host names in UTF-8, the table of host directories known by id (the Directory of a
// HostFileLink), identities, and sizes as the program sees them. Never included outside
// platform/windows and the tests.
#pragma once

#include "platform/platform.h"
#include "platform/windows/syscalls.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::windows_host {

// Room for any host path this layer builds: a program path holds at most 255 characters, below a
// working directory that may itself be long; paths of MAX_PATH or more go through "\\?\".
constexpr std::size_t MaxWidePath = 4096;
// A host name in UTF-8 (each UTF-16 unit becomes at most three bytes) and in program form.
constexpr std::size_t MaxNameBytes = 255 * 3;

// A wide host path being built, always ended by a NUL.
class WidePath {
public:
    WidePath() noexcept { Text[0] = L'\0'; }
    [[nodiscard]] const wchar_t* CStr() const noexcept { return Text; }
    [[nodiscard]] std::wstring_view View() const noexcept { return {Text, Length}; }
    [[nodiscard]] std::size_t Size() const noexcept { return Length; }
    bool Assign(std::wstring_view Path) noexcept;
    // Adds "\" (unless the path ends in one or is empty) and Name; false when it would not fit.
    bool Append(std::wstring_view Name) noexcept;
    // Adds the UTF-8 host name Name below the path.
    bool AppendUtf8(std::string_view Name) noexcept;
    // Takes the last component off an unparsed ("\\?\") path, as ".." does; at the volume's root
    // the path stays as it is.
    void StepUp() noexcept;

private:
    wchar_t Text[MaxWidePath + 1];
    std::size_t Length = 0;
};

// Where the volume part of an unparsed path ends: after "\\?\C:\", "\\?\UNC\server\share\" or
// "\\?\Volume{...}\"; 0 for a path of any other form.
[[nodiscard]] std::size_t VolumeLength(std::wstring_view Path) noexcept;

// A host name in UTF-8 (Out: MaxNameBytes bytes); false when it is not valid UTF-16 (an unpaired
// surrogate) or too long.
bool WideToUtf8(std::wstring_view Name, char* Out, std::size_t& Length) noexcept;

// Sizes as the program sees them: 2 GiB or more reads as 2147483647.
[[nodiscard]] std::int32_t ProgramSize(std::uint64_t Size) noexcept;

// The identity of an open file or directory: its volume serial and file index.
bool IdentityOf(HANDLE Handle, HostIdentity& Identity, BY_HANDLE_FILE_INFORMATION* Info = nullptr) noexcept;
// Opens Path for its attributes only, links followed; directories open too. INVALID_HANDLE_VALUE
// on failure.
HANDLE OpenForLook(const wchar_t* Path) noexcept;

// The id of the host directory at Path (the same text always gets the same id); 0 when the table
// cannot grow. Ids live as long as the process.
std::uint32_t InternDirectory(std::wstring_view Path) noexcept;
// The host path of a directory id; empty for an unknown id.
[[nodiscard]] std::wstring_view DirectoryPath(std::uint32_t Id) noexcept;

} // namespace platform::windows_host
