// The length limit every DOS-form text shares: paths, names, lines and messages.
#pragma once

#include <cstddef>

namespace platform::common {

// A text keeps its first 255 characters; a host name or path built from one never needs more.
inline constexpr std::size_t MaxTextLength = 255;

} // namespace platform::common
