// The confined tree: once ConfineTreeTo has named the tree, links met inside it are followed only
// while they stay inside, and opens for the tree are checked to land inside it (by the kernel from
// the tree's handle where it can, else by real paths or directory identities).
#pragma once

#include "platform/linux/host_directories.h"

#include <cstdint>
#include <sys/stat.h>

namespace platform::linux_host {

// True when ConfineTreeTo has been called and the link at Path leads to nothing that can be
// opened without leaving that tree: it leads outside, dangles, or cannot be placed.
[[nodiscard]] bool LeadsOutsideTree(const char* Path) noexcept;
// Where the link at Path leads, told by the texts of real paths: Inside, with Target holding the
// real path of what it leads to; Outside the confined tree, or nowhere; Unknown where a text
// cannot be had (a path passes PATH_MAX), when only OpenInsideTree can place it.
enum class LinkPlace : std::uint8_t { Inside, Outside, Unknown };
LinkPlace PlaceLinkByText(const char* Path, HostPath& Target) noexcept;
// Opens the host path Path with Flags (no O_CREAT) and checks, when ConfineTreeTo has been called,
// that what it opened lies inside that tree, by the kernel from the tree's handle where it can,
// else by the opened path's text or, where that has none, by the identities of the directories
// above it: -1 when it cannot be opened, errno EXDEV when it lies outside or cannot be placed.
[[nodiscard]] int OpenInsideTree(const char* Path, int Flags) noexcept;
// The status of what the link at Path leads to, from the very handle opened for it inside the
// tree (O_PATH), so that a link changed meanwhile can never lend the kind or size of something
// outside: false when it cannot be opened so, errno EXDEV when it leads outside or cannot be
// placed.
[[nodiscard]] bool StatLinkTarget(const char* Path, struct stat& Info) noexcept;

} // namespace platform::linux_host
