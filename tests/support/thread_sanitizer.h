// Whether these tests are built with ThreadSanitizer, for the few cases its runtime cannot take
// part in (an address-space limit, a count of the process's threads).
#pragma once

namespace testing_support {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool ThreadSanitizerBuild = true;
#elif defined(__has_feature)
inline constexpr bool ThreadSanitizerBuild = __has_feature(thread_sanitizer);
#else
inline constexpr bool ThreadSanitizerBuild = false;
#endif

} // namespace testing_support
