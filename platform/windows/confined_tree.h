// The confined tree on Win32: opens for the tree are held inside the root the scan was given.
// Never included outside platform/windows and the tests.
#pragma once

#include "platform/windows/host_directories.h"

#include <string_view>

namespace platform::windows_host {

// True when no tree is confined, or the open Handle lies inside it: judged on its final path
// against the root's; where the host cannot give a final path that long (Wine stops at MAX_PATH),
// on OpenedPath, the path it was opened by, against the root's path as named.
[[nodiscard]] bool InsideTree(HANDLE Handle, std::wstring_view OpenedPath) noexcept;

} // namespace platform::windows_host
