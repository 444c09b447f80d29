// Sizes of listed files, read through the compact links a listing hands out, at once or a bounded
// few entries ahead of their use by a helper thread. Never included outside platform/linux and
// the tests.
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
bool StatLinkedFileAt(int Held, SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName,
                      struct stat& Info) noexcept;
void ReleaseSizeHandles(SizeHandles& Handles) noexcept;

// Stops the helper before the process ends part way through a look-ahead, so that nothing it would
// still read or write is released under it: the sizes not yet read stay unread.
void AbandonSizeSurvey() noexcept;

} // namespace platform::linux_host
