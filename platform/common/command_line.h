// The kept command line, shared by every host: each argument kept twice, as typed (for the
// spelling of new files) and in program form ("/" turned into "\", UTF-8 turned into code page
// 866 where it can be). A host splits its own command line and keeps the arguments here.
#pragma once

#include <string_view>

namespace platform::common {

// Forgets the arguments kept so far.
void ForgetArguments() noexcept;
// Keeps the next argument, given as typed (UTF-8 where the host has it so); false when the memory
// cannot be had, and the argument is then not kept.
bool KeepArgument(std::string_view Original) noexcept;
// The argument as it was given, bytes unchanged (1-based; empty beyond the count).
[[nodiscard]] std::string_view OriginalArg(int Index) noexcept;

} // namespace platform::common
