// The confined tree: the tree's real path, host path, handle and identity, kept from ConfineTreeTo
// on, and the checks that links and opens for the tree stay inside it.
#include "platform/linux/confined_tree.h"

#include "platform/common/decimal.h"
#include "platform/common/raw_tables.h"
#include "platform/linux/path_resolution.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::linux_host {

using common::Forever;
using common::RawVector;

namespace {

// The tree ConfineTreeTo named, as it is held.
struct Confinement {
    bool Confined = false;
    RawVector<char> RealRoot;  // the real path of the confined tree; empty when it has no text
    RawVector<char> RootHost;  // the tree's host path as paths below it begin ("" for ".")
    int RootDescriptor = -1;   // the tree's directory, for opens that cannot leave it
    bool RootSpare = false;    // RootDescriptor is a fast path, held with a spare descriptor
    bool RootKnown = false;    // RootIdentity holds the tree directory's device and inode
    struct stat RootIdentity {};
};

Confinement& ConfinedTree() noexcept
{
    return Forever<Confinement>();
}

bool InsideTree(std::string_view RealPath) noexcept
{
    const Confinement& Tree = ConfinedTree();
    std::string_view Root(Tree.RealRoot.Data(), Tree.RealRoot.Size());
    if (Root.empty()) return false;
    if (Root == "/") return true;
    if (RealPath.substr(0, Root.size()) != Root) return false;
    return RealPath.size() == Root.size() || RealPath[Root.size()] == '/';
}

// The path the host reached an open descriptor by, links resolved, through "/proc/self/fd/<n>":
// one call, where resolving the path again could meet another swap. Its length, or -1 when the
// host cannot name it or the name does not fit.
ssize_t DescriptorPath(int Descriptor, char (&Real)[PATH_MAX]) noexcept
{
    char Link[32] = "/proc/self/fd/";
    std::size_t Length = std::strlen(Link);
    Length += common::FormatDecimal(Descriptor, Link + Length);
    Link[Length] = '\0';
    ssize_t Got = Sys.ReadLink(Link, Real, sizeof Real);
    if (Got >= static_cast<ssize_t>(sizeof Real)) return -1;
    return Got;
}

// Path as it lies below the tree's directory, when it begins with the tree's host path.
bool BelowRealRoot(const char* Path, const char*& Rest) noexcept
{
    const Confinement& Tree = ConfinedTree();
    std::string_view Root(Tree.RootHost.Data(), Tree.RootHost.Size());
    std::string_view Whole(Path);
    if (Root.empty()) {
        if (Whole.empty() || Whole.front() == '/') return false;
        Rest = Path;
        return true;
    }
    if (Whole.substr(0, Root.size()) != Root) return false;
    if (Whole.size() == Root.size()) {
        Rest = ".";
        return true;
    }
    if (Whole[Root.size()] != '/') return false;
    Rest = Path + Root.size() + 1;
    return true;
}

bool SameEntry(const struct stat& A, const struct stat& B) noexcept
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Directories climbed at most from an opened directory towards the tree's root: deeper than any
// tree a path of the program can name from the root, and a bound on a chain of mount points.
constexpr int MaxClimb = 4096;

// True when the open directory Descriptor is the tree's root or lies below it, told by the
// identity of every directory above it, climbed through "..": no path text is needed, however
// long the real path is. False for anything else, and whenever it cannot be told.
bool DirectoryInsideByIdentity(int Descriptor) noexcept
{
    const Confinement& Tree = ConfinedTree();
    if (!Tree.RootKnown) return false;
    struct stat Here;
    if (Sys.Fstat(Descriptor, &Here) != 0 || !S_ISDIR(Here.st_mode)) return false;
    int Current = -1;  // the directory climbed to; Descriptor itself stays the caller's
    bool Inside = false;
    for (int Step = 0; Step < MaxClimb; ++Step) {
        if (SameEntry(Here, Tree.RootIdentity)) {
            Inside = true;
            break;
        }
        int Parent = Sys.OpenAt(Current >= 0 ? Current : Descriptor, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (Parent < 0) break;
        if (Current >= 0) Sys.Close(Current);
        Current = Parent;
        struct stat Above;
        // The host's root is its own parent: the climb ends there without meeting the tree.
        if (Sys.Fstat(Current, &Above) != 0 || SameEntry(Above, Here)) break;
        Here = Above;
    }
    if (Current >= 0) Sys.Close(Current);
    return Inside;
}

// True when what the open Descriptor reads lies inside the confined tree: by the path the host
// gives it where the tree's root has a text and that path fits, else by identity, climbing from
// the directory itself (a file that cannot be placed so counts as outside).
bool OpenedInsideTree(int Descriptor) noexcept
{
    const Confinement& Tree = ConfinedTree();
    if (Tree.RealRoot.Size() != 0) {
        char Real[PATH_MAX];
        ssize_t Got = DescriptorPath(Descriptor, Real);
        if (Got >= 0) return InsideTree(std::string_view(Real, static_cast<std::size_t>(Got)));
    }
    return DirectoryInsideByIdentity(Descriptor);
}

// Links followed at most on the way to what a path leads to, as the host itself allows.
constexpr int MaxLinkHops = 40;

// Opens (O_PATH) what Path leads to, for a tree whose root has no text: each link on the way is
// read and followed here, each step's name is opened without following in the directory held
// for it, and what the way ends at is placed by identity (a file through the directory held for
// it), so a file is placed as surely as a directory and no race can swap what was placed. -1
// with errno EXDEV when it lies outside the tree, -1 when the way cannot be followed.
int OpenPlacedStepByStep(const char* Path) noexcept
{
    char Text[MaxHostPath + 1];
    std::size_t Length = std::strlen(Path);
    if (Length > MaxHostPath) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(Text, Path, Length + 1);
    int At = AT_FDCWD;  // where a relative step starts: the directory of the link just read
    for (int Hop = 0; Hop <= MaxLinkHops; ++Hop) {
        // A step ending in "/" names a directory: the check below places it by identity.
        while (Length > 1 && Text[Length - 1] == '/') Text[--Length] = '\0';
        std::string_view Whole(Text, Length);
        std::size_t Slash = Whole.rfind('/');
        const char* Name = Text;
        const char* Holder = ".";
        if (Slash != std::string_view::npos) {
            Text[Slash] = '\0';
            Holder = Slash == 0 ? "/" : Text;
            Name = Text + Slash + 1;
        }
        int Directory = Sys.OpenAt(At, Holder, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (At != AT_FDCWD) Sys.Close(At);
        At = AT_FDCWD;
        if (Directory < 0) return -1;
        int Step = Sys.OpenAt(Directory, Name, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
        struct stat Info;
        if (Step < 0 || Sys.Fstat(Step, &Info) != 0) {
            int Saved = errno;
            if (Step >= 0) Sys.Close(Step);
            Sys.Close(Directory);
            errno = Saved;
            return -1;
        }
        if (!S_ISLNK(Info.st_mode)) {
            // What the way ends at is placed: a directory by its own identity (the tree's root
            // itself, "." and ".." included), anything else by the directory that holds it.
            bool Inside = DirectoryInsideByIdentity(S_ISDIR(Info.st_mode) ? Step : Directory);
            Sys.Close(Directory);
            if (!Inside) {
                Sys.Close(Step);
                errno = EXDEV;
                return -1;
            }
            return Step;
        }
        // A link on the way needs no placing of its own: where it leads is placed in its turn.
        Sys.Close(Step);
        // The link's text, read through the directory that holds it; a relative one starts there.
        char Held[32 + MaxHostName + 1];
        int Made = std::snprintf(Held, sizeof Held, "/proc/self/fd/%d/%s", Directory, Name);
        if (Made < 0 || static_cast<std::size_t>(Made) >= sizeof Held) {
            // A name the host could not hold: never read the link of a cut one.
            Sys.Close(Directory);
            errno = ENAMETOOLONG;
            return -1;
        }
        ssize_t Got = Sys.ReadLink(Held, Text, MaxHostPath);
        if (Got <= 0) {
            int Saved = errno;
            Sys.Close(Directory);
            errno = Got == 0 ? ENOENT : Saved;
            return -1;
        }
        Length = static_cast<std::size_t>(Got);
        Text[Length] = '\0';
        At = Directory;
    }
    if (At != AT_FDCWD) Sys.Close(At);
    errno = ELOOP;
    return -1;
}

// Opens the file that the placed O_PATH handle Placed stands for with Flags, through that very
// handle, and closes Placed.
int ReopenPlaced(int Placed, int Flags) noexcept
{
    char Held[32];
    std::snprintf(Held, sizeof Held, "/proc/self/fd/%d", Placed);
    int Opened = Sys.OpenAt(AT_FDCWD, Held, Flags, 0);
    int Saved = errno;
    Sys.Close(Placed);
    errno = Saved;
    return Opened;
}

// Opens Path the long way, when the open beneath the tree's handle cannot settle it (a link to
// an absolute path, a kernel without that open): opened as it stands and then placed. A file
// that is not to be followed is opened from its directory, once that directory is placed, so
// that only the directory needs placing.
int OpenAndPlace(const char* Path, int Flags) noexcept
{
    std::string_view Whole(Path);
    std::size_t Slash = Whole.rfind('/');
    bool FromDirectory = ConfinedTree().RealRoot.Size() == 0 && (Flags & O_NOFOLLOW) != 0 && (Flags & O_DIRECTORY) == 0 &&
                         Slash != std::string_view::npos && Slash > 0 && Slash + 1 < Whole.size();
    if (FromDirectory) {
        HostPath Directory;
        if (!Directory.Assign(Whole.substr(0, Slash))) return -1;
        int At = OpenInsideTree(Directory.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (At < 0) return -1;
        int Descriptor = Sys.OpenAt(At, Path + Slash + 1, Flags, 0);
        int Saved = errno;
        Sys.Close(At);
        errno = Saved;
        return Descriptor;
    }
    // What a link leads to is placed through a handle that opens nothing (no device or pipe
    // wakes), and only then opened, through that very handle. Below a root without a text the
    // way is followed step by step.
    if (ConfinedTree().RealRoot.Size() == 0 && (Flags & O_NOFOLLOW) == 0) {
        int Placed = OpenPlacedStepByStep(Path);
        if (Placed < 0 || (Flags & O_PATH) != 0) return Placed;
        return ReopenPlaced(Placed, Flags);
    }
    bool Follows = (Flags & (O_NOFOLLOW | O_DIRECTORY | O_PATH)) == 0;
    int Descriptor = Sys.OpenAt(AT_FDCWD, Path, Follows ? O_PATH | O_CLOEXEC : Flags, 0);
    if (Descriptor < 0) return -1;
    if (!OpenedInsideTree(Descriptor)) {
        Sys.Close(Descriptor);
        errno = EXDEV;
        return -1;
    }
    if (!Follows) return Descriptor;
    return ReopenPlaced(Descriptor, Flags);
}

} // namespace

LinkPlace PlaceLinkByText(const char* Path, HostPath& Target) noexcept
{
    char Real[PATH_MAX];
    if (Sys.RealPath(Path, Real) == nullptr) return errno == ENAMETOOLONG ? LinkPlace::Unknown : LinkPlace::Outside;
    const Confinement& Tree = ConfinedTree();
    // A tree whose root has no text lies wholly beyond PATH_MAX: a target with a text is outside.
    if (Tree.Confined && !InsideTree(Real)) return LinkPlace::Outside;
    return Target.Assign(Real) ? LinkPlace::Inside : LinkPlace::Outside;
}

bool LeadsOutsideTree(const char* Path) noexcept
{
    if (!ConfinedTree().Confined) return false;
    HostPath Target;
    LinkPlace Place = PlaceLinkByText(Path, Target);
    if (Place != LinkPlace::Unknown) return Place == LinkPlace::Outside;
    // Without texts, a link stays inside exactly when what it leads to can be opened without
    // leaving the tree.
    int Descriptor = OpenInsideTree(Path, O_PATH | O_CLOEXEC);
    if (Descriptor < 0) return true;
    Sys.Close(Descriptor);
    return false;
}

int OpenInsideTree(const char* Path, int Flags) noexcept
{
    const Confinement& Tree = ConfinedTree();
    std::string_view Root(Tree.RealRoot.Data(), Tree.RealRoot.Size());
    // Nothing lies outside a tree that is the whole file system.
    if (!Tree.Confined || Root == "/") return Sys.OpenAt(AT_FDCWD, Path, Flags, 0);
    // A path below the tree's own directory, opened without leaving it, needs no further check;
    // whatever that open cannot settle takes the long way.
    const char* Rest = nullptr;
    if (Tree.RootDescriptor >= 0 && BelowRealRoot(Path, Rest)) {
        int Descriptor = Sys.OpenBeneath(Tree.RootDescriptor, Rest, Flags);
        if (Descriptor >= 0) return Descriptor;
    }
    return OpenAndPlace(Path, Flags);
}

bool StatLinkTarget(const char* Path, struct stat& Info) noexcept
{
    int Target = OpenInsideTree(Path, O_PATH | O_CLOEXEC);
    if (Target < 0) return false;
    bool Known = Sys.Fstat(Target, &Info) == 0;
    int Saved = errno;
    Sys.Close(Target);
    errno = Saved;
    return Known;
}

void WithdrawRootHandle() noexcept
{
    Confinement& Tree = ConfinedTree();
    if (!Tree.RootSpare) return;
    Sys.Close(Tree.RootDescriptor);
    Tree.RootDescriptor = -1;
    Tree.RootSpare = false;
    GiveBackSpareDescriptors(1);
}

} // namespace platform::linux_host

namespace platform {

bool ConfineTreeTo(std::string_view ProgramPath)
{
    linux_host::Confinement& Tree = linux_host::ConfinedTree();
    Tree.Confined = true;
    Tree.RealRoot.Clear();
    Tree.RootHost.Clear();
    Tree.RootKnown = false;
    if (Tree.RootDescriptor >= 0) linux_host::Sys.Close(Tree.RootDescriptor);
    Tree.RootDescriptor = -1;
    if (Tree.RootSpare) linux_host::GiveBackSpareDescriptors(1);
    Tree.RootSpare = false;
    // A root that cannot be found confines to nothing: every open for the tree is refused.
    linux_host::ResolvedParent Parent;
    if (!linux_host::ResolveParent(ProgramPath, Parent)) return true;
    linux_host::HostPath Root;
    if (Parent.Last.empty()) {
        Root.Assign(Parent.Directory.View());
    } else {
        bool Found = linux_host::ForEachSpelling(Parent, Parent.Last, linux_host::EntryFinder::Order::ExactFirst, Root,
                                                 [&](std::string_view, unsigned char Kind) {
                                                     return linux_host::IsDirectoryEntry(Root.CStr(), Kind);
                                                 });
        if (!Found) return true;
    }
    std::string_view Host = Root.View();
    while (Host.size() > 1 && Host.back() == '/') Host.remove_suffix(1);
    if (Host == ".") Host = {};
    if (!Host.empty() && !Tree.RootHost.Append(Host.data(), Host.size())) return false;

    // The real path is the tree's text where it has one; a root reached through links into a
    // deep tree may have none (it passes PATH_MAX), and the tree is then held by its handle and
    // its identity alone.
    char Real[PATH_MAX];
    std::string_view RealView;
    if (linux_host::Sys.RealPath(Root.CStr(), Real) != nullptr) {
        RealView = Real;
        if (RealView == "/") return Tree.RealRoot.Append(RealView.data(), RealView.size());
    }
    int Descriptor = linux_host::Sys.OpenAt(AT_FDCWD, Root.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    // Only the root's identity is wanted: without its access time, which a share forgets once the
    // directory is listed, the look is answered from what the client keeps.
    if (Descriptor >= 0 &&
        linux_host::Sys.FstatAt(Descriptor, "", &Tree.RootIdentity, AT_EMPTY_PATH | linux_host::WithoutAccessTime) == 0) {
        Tree.RootKnown = true;
    }
    if (!RealView.empty()) {
        // The directory held must be the one whose real path was taken.
        struct stat AtText;
        bool Same = Tree.RootKnown && linux_host::Sys.FstatAt(AT_FDCWD, Real, &AtText, linux_host::WithoutAccessTime) == 0 &&
                    linux_host::SameEntry(AtText, Tree.RootIdentity);
        if (!Same) Tree.RootKnown = false;
        if (!Tree.RealRoot.Append(RealView.data(), RealView.size())) return false;
        // With a text, the handle is only a fast path: a process with few descriptors keeps them all.
        if (Same && linux_host::ManyDescriptors() && linux_host::TakeSpareDescriptors(1)) {
            Tree.RootDescriptor = Descriptor;
            Tree.RootSpare = true;
            return true;
        }
        if (Descriptor >= 0) linux_host::Sys.Close(Descriptor);
        return true;
    }
    // Without a text the handle is the only sure way to keep opens inside.
    if (!Tree.RootKnown) {
        if (Descriptor >= 0) linux_host::Sys.Close(Descriptor);
        return false;
    }
    Tree.RootDescriptor = Descriptor;
    return true;
}

} // namespace platform
