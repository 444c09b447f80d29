// Paths in the scanned tree on Win32: the root's full path found once, each directory the scan
// enters bound to the host path its listing gave, and every path below built on those. Nothing
// the listings gave passes through the Win32 path rules again, which would cut a trailing dot or
// blank off a name and take "con" or "aux.x" for a device.
#pragma once

#include "platform/windows/path_resolution.h"

#include <string_view>

namespace platform::windows_host {

// Starts the bindings of a new tree: those of the earlier tree are forgotten, and the root's
// program path is bound to RootHostPath, its unparsed full path (nothing when that is empty).
void StartTreeBindings(std::string_view RootProgramPath, std::wstring_view RootHostPath) noexcept;

// The unparsed host path of a program path in the tree: from the longest directory bound above
// it, each component below appended as it is written ("." dropped, ".." taking the last component
// off, as the path rules would). A path below no bound directory is resolved as
// ToVerbatimHostPath resolves it. False when the path is empty or would not fit.
bool ToTreeHostPath(std::string_view ProgramPath, WidePath& Out) noexcept;

} // namespace platform::windows_host
