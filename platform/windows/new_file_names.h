// The spelling a new file takes on Win32: the name as the user typed it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::windows_host {

// The wide name a new file at ProgramPath is created with: the last component as the user typed
// it in the argument the path came from, else the component itself. False when it would not fit.
bool NewFileName(std::string_view ProgramPath, std::string_view Component, wchar_t* Out, std::size_t Room,
                 std::size_t& Length) noexcept;

} // namespace platform::windows_host
