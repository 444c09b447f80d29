// The DOS file namespace over Win32: program paths (code page 866) turned into wide host paths,
// host names turned into program form, the host directories the layer knows by id, identities
// and the confined tree. Never included outside platform/windows and the tests.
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

// The wide form of a program path: each component is code page 866, except a component that is
// strict UTF-8 holding a character the code page lacks (a host name kept in UTF-8). "/" counts as
// "\". Made absolute, and given the "\\?\" prefix when it is MAX_PATH long or more. False when
// the path is empty or would not fit.
bool ToHostPath(std::string_view ProgramPath, WidePath& Out) noexcept;
// As ToHostPath, but always in the form that reaches the file system unparsed: "\\?\" before the
// full path ("\\?\UNC\" for a share); a device the path rules made of the name ("\\.\") stays
// as it is. Names appended to it later are taken exactly as they are written.
bool ToVerbatimHostPath(std::string_view ProgramPath, WidePath& Out) noexcept;
// The wide form of one program-form component, as ToHostPath makes it; false when it would not fit.
bool ComponentToWide(std::string_view Component, wchar_t* Out, std::size_t Room, std::size_t& Length) noexcept;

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

// ---- Host directories --------------------------------------------------------------------------

// The id of the host directory at Path (the same text always gets the same id); 0 when the table
// cannot grow. Ids live as long as the process.
std::uint32_t InternDirectory(std::wstring_view Path) noexcept;
// The host path of a directory id; empty for an unknown id.
[[nodiscard]] std::wstring_view DirectoryPath(std::uint32_t Id) noexcept;

// ---- The confined tree -------------------------------------------------------------------------

// True when no tree is confined, or the open Handle lies inside it: judged on its final path
// against the root's; where the host cannot give a final path that long (Wine stops at MAX_PATH),
// on OpenedPath, the path it was opened by, against the root's path as named.
[[nodiscard]] bool InsideTree(HANDLE Handle, std::wstring_view OpenedPath) noexcept;

// ---- Command line ------------------------------------------------------------------------------

// Keeps the process's command line, split as the C runtime splits it.
void KeepCommandLine() noexcept;
// The wide name a new file at ProgramPath is created with: the last component as the user typed
// it in the argument the path came from, else the component itself. False when it would not fit.
bool NewFileName(std::string_view ProgramPath, std::string_view Component, wchar_t* Out, std::size_t Room,
                 std::size_t& Length) noexcept;

} // namespace platform::windows_host

namespace platform::windows_host {

// Until DisarmAttributeRestore, a console interrupt first sets the attributes of Path back to
// Attributes. One file at a time. False when Path does not fit.
bool ArmAttributeRestore(const WidePath& Path, DWORD Attributes) noexcept;
void DisarmAttributeRestore() noexcept;
// Sets the armed file's attributes back now (tried twice), then disarms; true when nothing was
// armed, false when the host refused both times.
bool RestoreArmedAttributes() noexcept;

} // namespace platform::windows_host
