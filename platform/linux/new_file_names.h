// The spelling of new files: a file the program creates takes the name the user typed for it.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::linux_host {

// The host name a new file at ProgramPath is created with: the last component as the user typed
// it in the argument the path came from, else the component's program form in UTF-8. Out needs
// MaxHostName * 3 + 1 bytes; the length comes back, 0 when there is no usable name.
std::size_t NewFileName(std::string_view ProgramPath, std::string_view Component, char* Out) noexcept;

} // namespace platform::linux_host
