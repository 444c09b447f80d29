// Directory listings: host directories read in large batches and shown as DOS entries (kind first,
// names in code page 866, bad names and links leading outside flagged).
#include "platform/platform.h"
#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/listings.h"
#include "platform/linux/cache_generation.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/directory_index.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/path_resolution.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/linked_file_stat.h"
#include "platform/linux/syscalls.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

using common::NoMoreFiles;
using common::PathNotFound;

struct Listing {
    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    ~Listing()
    {
        if (Descriptor >= 0) linux_host::Sys.Close(Descriptor);
        if (Borrowed) Builder.GiveBack();
        std::free(Batch);
    }

    common::ListingPattern Pattern;
    bool Ended = false;
    bool BatchIsAll = false;    // the batch holds every entry left: at its end, the listing ends
    bool Collecting = false;    // gathering the directory's index while it is read
    bool Borrowed = false;      // the builder reuses storage earlier listings left
    std::uint8_t Mask = 0;
    int Descriptor = -1;
    std::uint32_t DirectoryId = 0;
    mutable struct stat DirectoryInfo {};  // kept by ListingIdentity
    mutable bool DirectoryInfoKnown = false;
    char* Batch = nullptr;
    std::size_t BatchLength = 0;
    std::size_t BatchPosition = 0;
    char Converted[linux_host::MaxHostName + 1] = {};
    char Shown[linux_host::MaxHostName + 1] = {};
    char HostName[linux_host::MaxHostName + 1] = {};
    linux_host::IndexBuilder Builder;
};

void FindClose(Listing* Handle)
{
    common::EndListing(Handle);
}

namespace {

// The status of the entry at StatPath (links followed or not, by Flags); a want of descriptors or
// memory is never taken for an entry that is gone.
bool LookAt(int At, const char* StatPath, struct stat& Info, int Flags) noexcept
{
    return linux_host::WithResources([&] { return linux_host::Sys.FstatAt(At, StatPath, &Info, Flags) == 0; });
}

// What the link at StatPath (HostName in the listed directory) leads to, into Info: the kind and
// size of a target inside the tree come from the very handle opened for it inside the tree, so a
// link flipped meanwhile never lends them from outside. A link that leads outside (Outside set)
// is only warned about, as the entry it seems to be. False for a link that leads to nothing.
bool FollowLink(const Listing& L, int At, const char* StatPath, std::string_view HostName, struct stat& Info,
                bool& Outside) noexcept
{
    linux_host::HostPath Full;
    if (!Full.Assign(linux_host::DirectoryPath(L.DirectoryId)) || !Full.Append(HostName)) return false;
    if (linux_host::WithResources([&] { return linux_host::StatLinkTarget(Full.CStr(), Info); })) return true;
    if (errno != EXDEV) return false;
    Outside = true;
    // A dangling link is left out like any other entry that leads to nothing.
    return LookAt(At, StatPath, Info, 0);
}

// Fills Entry for one host entry, or false when the entry is not listed: not a regular file or
// a directory (links followed), gone, or a directory the mask leaves out. At and StatPath name
// the entry for the host's calls; Kind is what the directory said of it.
bool FillEntry(Listing& L, int At, const char* StatPath, std::string_view HostName, std::string_view ProgramName,
               unsigned char Kind, ListedEntry& Entry) noexcept
{
    bool WantDirectories = (L.Mask & AttrDirectory) != 0;
    struct stat Info;
    bool HaveInfo = false;
    bool IsLink = false;
    switch (Kind) {
    case DT_REG:
        // Wildcard listings learn everything they need from the directory itself.
        if (L.Pattern.Single()) {
            if (!LookAt(At, StatPath, Info, AT_SYMLINK_NOFOLLOW)) return false;
            HaveInfo = true;
        }
        break;
    case DT_DIR:
        if (!WantDirectories) return false;
        // "." and ".." are never entered: ListingIdentity names the directory itself, and a
        // look at them would cost two system calls per listing.
        if (HostName == "." || HostName == "..") break;
        if (!LookAt(At, StatPath, Info, AT_SYMLINK_NOFOLLOW | linux_host::WithoutAccessTime)) return false;
        HaveInfo = true;
        break;
    case DT_LNK:
    case DT_UNKNOWN:
        if (!LookAt(At, StatPath, Info, AT_SYMLINK_NOFOLLOW)) return false;
        HaveInfo = true;
        break;
    default:
        // FIFOs, sockets and devices are never listed.
        return false;
    }
    bool Outside = false;
    if (HaveInfo && S_ISLNK(Info.st_mode)) {
        IsLink = true;
        if (!FollowLink(L, At, StatPath, HostName, Info, Outside)) return false;
    }
    bool IsDirectory = false;
    if (HaveInfo) {
        if (S_ISDIR(Info.st_mode)) {
            IsDirectory = true;
        } else if (!S_ISREG(Info.st_mode)) {
            return false;
        }
    } else {
        IsDirectory = Kind == DT_DIR;
    }
    if (IsDirectory && !WantDirectories) return false;

    Entry = ListedEntry{};
    Entry.Attr = IsDirectory ? AttrDirectory : AttrArchive;
    if (L.Pattern.Single() && HaveInfo) {
        if (linux_host::OwnerMayNotWrite(Info)) Entry.Attr |= AttrReadOnly;
        if (!IsDirectory) Entry.Size = linux_host::ProgramSize(Info.st_size);
    }
    Entry.IsLink = IsLink;
    if (HaveInfo) Entry.Identity = HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
    Entry.Link = HostFileLink{L.DirectoryId, HostName};
    if (common::IsBadName(ProgramName)) {
        Entry.Problem = EntryProblem::BadName;
        Entry.Name = common::ShownBadName(ProgramName, L.Shown);
        return true;
    }
    Entry.Name = ProgramName;
    if (Outside) Entry.Problem = EntryProblem::LeadsOutside;
    return true;
}

// The next entry of a wildcard listing: 0, or NoMoreFiles at the end or on a read error.
int Advance(Listing& L, ListedEntry& Entry) noexcept
{
    for (;;) {
        if (L.BatchPosition >= L.BatchLength) {
            if (L.Ended) return NoMoreFiles;
            ssize_t Got = 0;
            if (!L.BatchIsAll) {
                linux_host::WithResources([&] {
                    Got = linux_host::Sys.GetDents(L.Descriptor, L.Batch, linux_host::ListingBatchBytes);
                    return Got >= 0;
                });
            }
            if (Got <= 0) {
                L.Ended = true;
                // Only a listing read to its very end describes the whole directory.
                if (Got == 0 && L.Collecting) L.Builder.Publish(L.DirectoryId, true);
                L.Collecting = false;
                return NoMoreFiles;
            }
            L.BatchLength = static_cast<std::size_t>(Got);
            L.BatchPosition = 0;
        }
        const auto* Raw = reinterpret_cast<const struct dirent64*>(L.Batch + L.BatchPosition);
        L.BatchPosition += Raw->d_reclen;
        std::string_view HostName(Raw->d_name);
        std::string_view ProgramName = common::ProgramForm(HostName, L.Converted);
        bool Dot = HostName == "." || HostName == "..";
        if (L.Collecting && !Dot) L.Builder.Add(HostName, ProgramName, Raw->d_type);
        if (!L.Pattern.Matches(ProgramName)) continue;
        // "." and ".." are directories whatever the file system says about them.
        unsigned char Kind = Dot ? static_cast<unsigned char>(DT_DIR) : Raw->d_type;
        if (FillEntry(L, L.Descriptor, Raw->d_name, HostName, ProgramName, Kind, Entry)) return 0;
    }
}

int OpenWildcard(Listing& L, const linux_host::ResolvedParent& Parent, ListedEntry& Entry) noexcept
{
    // A listing of every name may find its first batch read ahead, while the scan was busy with
    // the directory before.
    if (L.Pattern.MatchAll() && linux_host::TakeListingAhead(Parent.Directory.View(), L.Descriptor, L.Batch, L.BatchLength, L.BatchIsAll)) {
        L.BatchPosition = 0;
    } else {
        // Listed once, entered later by its path: a directory swapped for a link meanwhile must
        // not bring names from outside the tree.
        bool Opened = linux_host::WithResources([&] {
            L.Descriptor = linux_host::OpenInsideTree(Parent.Directory.CStr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return L.Descriptor >= 0;
        });
        if (!Opened) return PathNotFound;
        bool Room = linux_host::WithResources([&] {
            L.Batch = static_cast<char*>(std::malloc(linux_host::ListingBatchBytes));
            if (L.Batch == nullptr) errno = ENOMEM;
            return L.Batch != nullptr;
        });
        if (!Room) return PathNotFound;
    }
    // A listing of every name leaves the directory's index behind, so that the description
    // files looked for next, in any letter case, cost no further listing.
    if (L.Pattern.MatchAll()) {
        L.Builder.Borrow();
        L.Borrowed = true;
        L.Collecting = true;
        L.Builder.Start(nullptr);
    }
    return Advance(L, Entry);
}

int OpenSingle(Listing& L, const linux_host::ResolvedParent& Parent, ListedEntry& Entry) noexcept
{
    L.Ended = true;
    linux_host::HostPath Full;
    bool Found = linux_host::ForEachSpelling(Parent, Parent.Last, linux_host::EntryFinder::Order::ExactFirst, Full,
                                             [&](std::string_view HostName, unsigned char Kind) {
                                                 if (Kind != DT_REG && Kind != DT_DIR && Kind != DT_LNK && Kind != DT_UNKNOWN) return false;
                                                 // The name found must outlive the finder: keep it in the listing.
                                                 std::memcpy(L.HostName, HostName.data(), HostName.size());
                                                 std::string_view Kept(L.HostName, HostName.size());
                                                 return FillEntry(L, AT_FDCWD, Full.CStr(), Kept, common::ProgramForm(Kept, L.Converted), Kind, Entry);
                                             });
    return Found ? 0 : NoMoreFiles;
}

} // namespace

int FindFirst(std::string_view Pattern, std::uint8_t Mask, Listing*& Handle, ListedEntry& Entry)
{
    Handle = nullptr;
    Entry = ListedEntry{};
    linux_host::NewCacheGeneration();
    linux_host::ResolvedParent Parent;
    // A directory on the way that cannot be looked through for want of descriptors or memory is
    // not a directory that is missing.
    if (!linux_host::WithResources([&] { return linux_host::ResolveParent(Pattern, Parent); })) return PathNotFound;
    return common::StartListing(Parent.Last, Handle, Entry, [&](Listing& L) {
        L.Mask = Mask;
        L.DirectoryId = Parent.DirectoryId;
        return L.Pattern.Single() ? OpenSingle(L, Parent, Entry) : OpenWildcard(L, Parent, Entry);
    });
}

int FindNext(Listing* Handle, ListedEntry& Entry)
{
    return common::ContinueListing(Handle, [&](Listing& L) { return Advance(L, Entry); });
}

// Looked at once, by the listing's own descriptor where it holds one.
HostIdentity ListingIdentity(const Listing* Handle)
{
    if (Handle == nullptr) return {};
    const Listing& L = *Handle;
    if (!L.DirectoryInfoKnown) {
        linux_host::HostPath Path;
        bool Known = L.Descriptor >= 0 ? linux_host::Sys.Fstat(L.Descriptor, &L.DirectoryInfo) == 0
                                       : Path.Assign(linux_host::DirectoryPath(L.DirectoryId)) &&
                                             linux_host::Sys.FstatAt(AT_FDCWD, Path.CStr(), &L.DirectoryInfo, 0) == 0;
        if (!Known) return {};
        L.DirectoryInfoKnown = true;
    }
    return HostIdentity{static_cast<std::uint64_t>(L.DirectoryInfo.st_dev), static_cast<std::uint64_t>(L.DirectoryInfo.st_ino)};
}

} // namespace platform
