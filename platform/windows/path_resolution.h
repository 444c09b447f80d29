// Program paths resolved to host paths on Win32: each component of code page 866 (or of UTF-8 kept
// for a name the code page lacks) to wide text, made absolute by the host's path rules, and long
// paths in the form that reaches the file system unparsed. Never included outside platform/windows
// and the tests.
#pragma once

#include "platform/windows/host_directories.h"

#include <cstddef>
#include <string_view>

namespace platform::windows_host {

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

} // namespace platform::windows_host
