// The statuses FindFirst and FindNext answer with when they give no entry: DOS's own, the same on
// every host.
#pragma once

namespace platform::common {

inline constexpr int NoMoreFiles = 18;   // nothing (more) matches the pattern
inline constexpr int PathNotFound = 3;   // the directory cannot be listed

} // namespace platform::common
