// Program paths resolved to host paths: each component found by its exact spelling first, then in
// any letter case, walking from the longest directory the scan bound above it; and the one way
// every service tries the spellings a name may have in a directory.
#pragma once

#include "platform/linux/host_directories.h"

#include <cstddef>
#include <cstdint>
#include <dirent.h>
#include <string_view>

namespace platform::linux_host {

struct DirectoryIndex;

// A program path resolved up to its last component.
struct ResolvedParent {
    HostPath Directory;            // host path of the directory that holds the last component
    std::uint32_t DirectoryId = 0;
    std::string_view Last;         // the last component, program form, as written (empty when
                                   // the path ends in "\")
};

// Resolves every component of ProgramPath but the last, starting from the longest bound
// directory above it. False when the path is empty, holds ":", or a directory on the way cannot
// be found.
bool ResolveParent(std::string_view ProgramPath, ResolvedParent& Out) noexcept;

// The host names a program-form component may stand for in one directory, in the order
// resolution tries them: the exact spellings first (answered by the directory's index where one
// is kept that shows the directory as it is, else tried straight on the host), then every other
// entry whose name matches ignoring case, in listing order. "." and ".." stand only for
// themselves.
class EntryFinder {
public:
    enum class Order : std::uint8_t {
        ExactFirst,  // exact spellings without listing the directory; the index only after them
                     // (before them where a kept index answers without a listing)
        TreeRead,    // everything from the directory's index, with the kinds the listing saw;
                     // the snapshot of a listing made in this cache generation serves
    };
    EntryFinder(const ResolvedParent& Parent, std::string_view Component, Order How) noexcept;
    // The next host name and the kind the listing saw (DT_UNKNOWN when not known); false when
    // none is left. The name stays valid until the next call.
    bool Next(std::string_view& HostName, unsigned char& Kind) noexcept;

private:
    // Where the finder is in its order.
    enum class Stage : std::uint8_t {
        Start,      // nothing given yet; ExactFirst gives the exact spellings from here
        IndexDue,   // the exact spellings are given: the directory's index is read next
        FromIndex,  // the names the index gave are being given, in listing order
        Done,       // nothing is left (a component no host name can be)
    };
    // The id of the directory the names are looked for in.
    [[nodiscard]] std::uint32_t ParentId() const noexcept;
    void TakeFromIndex() noexcept;
    void TakeCandidates(const DirectoryIndex& Index, bool ExactTried) noexcept;

    static constexpr std::size_t MaxCandidates = 16;
    const ResolvedParent& Parent;
    std::string_view Component;
    Order How;
    Stage At = Stage::Start;
    char Exact[2][MaxHostName * 3 + 1];
    std::size_t ExactLength[2] = {0, 0};
    std::size_t ExactCount = 0;
    char Candidates[MaxCandidates][MaxHostName + 1];
    std::uint16_t NameLength[MaxCandidates] = {};
    unsigned char Kinds[MaxCandidates] = {};
    std::size_t Count = 0;
    std::size_t Taken = 0;
};

// The full host path of HostName in the resolved directory; false when it would not fit.
bool JoinHostPath(const ResolvedParent& Parent, std::string_view HostName, HostPath& Out) noexcept;

// Tries the spellings of Component in Parent's directory in the finder's order; the one loop
// every service looks a name up with. For each spelling whose full host path fits, Path holds
// that path and Try(HostName, Kind) decides: true stops there, with Path kept (HostName is valid
// only during the call); false goes on to the next spelling. True when Try stopped, false when
// no spelling was taken.
template <class Attempt>
bool ForEachSpelling(const ResolvedParent& Parent, std::string_view Component, EntryFinder::Order How, HostPath& Path,
                     Attempt&& Try) noexcept
{
    EntryFinder Finder(Parent, Component, How);
    std::string_view HostName;
    unsigned char Kind = DT_UNKNOWN;
    while (Finder.Next(HostName, Kind)) {
        if (!JoinHostPath(Parent, HostName, Path)) continue;
        if (Try(HostName, Kind)) return true;
    }
    return false;
}

// The host path of the entry a program path names: the first spelling that exists, exact first.
// A path ending in "\" names its directory. False when no spelling exists.
bool ResolveExisting(std::string_view ProgramPath, HostPath& Out) noexcept;

// True when the entry at Path is a directory, links followed; Kind is what the listing saw
// (DT_UNKNOWN when not known), which spares the look-up where it settles it.
[[nodiscard]] bool IsDirectoryEntry(const char* Path, unsigned char Kind) noexcept;

} // namespace platform::linux_host
