// DOS wildcards: the name patterns a directory listing is opened with.
#pragma once

#include <string_view>

namespace platform::common {

// True when Name matches Pattern as on DOS: "*" any run, "?" any one character, and a pattern
// ending in ".*" also takes names without a dot. Pattern is upper-cased already; Name is compared
// upper-cased with the code page 866 rules.
[[nodiscard]] bool WildcardMatch(std::string_view Pattern, std::string_view Name) noexcept;

} // namespace platform::common
