// The status (and so the size) of the very host file a listing gave, looked up through the compact
// link the listing handed out. Never included outside platform/linux and the tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace platform::linux_host {

// A few directory handles for size look-ups, each kept by one thread.
struct SizeHandles {
    struct Held {
        std::uint32_t DirectoryId = 0;
        int Descriptor = -1;
        std::uint64_t LastUse = 0;
    };
    Held Slots[4];
    std::uint64_t Uses = 0;
};

// The status of the very host file a listing gave (a link inside the tree followed); false when
// it cannot be had.
bool StatLinkedFile(SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept;
// The same through Held, a handle on the directory, when it is one (not -1).
bool StatLinkedFileIn(int Held, SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName,
                      struct stat& Info) noexcept;
// A handle on the listed directory Directory for looking up its files: -1 when there is none (it
// cannot be opened, or descriptors ran short before).
int OpenSizeHandle(std::uint32_t Directory) noexcept;
void ReleaseSizeHandles(SizeHandles& Handles) noexcept;

// The handles of the program's own thread.
SizeHandles& CallerSizeHandles() noexcept;

// The status of the file for a look-up on the program's own thread, which never takes a want of
// descriptors or memory for a file that cannot be looked at (see WithResources).
bool StatWhenDue(std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept;

// The size a status shows: that of a regular file, -1 for anything else and when not Found.
std::int32_t SizeOfStatus(bool Found, const struct stat& Info) noexcept;

} // namespace platform::linux_host
