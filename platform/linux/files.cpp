// Files: opening program paths in the five modes (new files with the spelling the user typed,
// read-only honoured even for root, tree files only when regular and inside the tree), reading,
// writing and time stamps. Attributes are in file_attributes.
#include "platform/platform.h"
#include "platform/linux/cache_generation.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/files_ahead.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/new_file_names.h"
#include "platform/linux/path_resolution.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int CommonFlags = O_CLOEXEC | O_NOCTTY;

bool HasWildcardOrDrive(std::string_view Name) noexcept
{
    return Name.find_first_of("*?:") != std::string_view::npos;
}

bool Describe(int Descriptor, struct stat& Info) noexcept
{
    return linux_host::Sys.Fstat(Descriptor, &Info) == 0;
}

// The Linux host keeps the file's descriptor as its handle.
int DescriptorOf(const File& F) noexcept
{
    return static_cast<int>(F.Handle);
}

void Discard(int Descriptor) noexcept
{
    int Error = errno;
    linux_host::Sys.Close(Descriptor);
    errno = Error;
}

// Opens the first spelling of the name that exists, with Flags: its descriptor, or -1. Missing
// tells that no spelling names anything; any other failure is the answer as it stands. Where
// DanglingTakes, a dangling link holding a spelling takes the name: writing must not create a
// file where it points.
int OpenFirstSpelling(const linux_host::ResolvedParent& Parent, int Flags, bool DanglingTakes, bool& Missing) noexcept
{
    int Descriptor = -1;
    linux_host::HostPath Path;
    bool Answered = linux_host::ForEachSpelling(Parent, Parent.Last, linux_host::EntryFinder::Order::ExactFirst, Path,
                                                [&](std::string_view, unsigned char) {
                                                    Descriptor = linux_host::Sys.OpenAt(AT_FDCWD, Path.CStr(), Flags | CommonFlags, 0);
                                                    if (Descriptor >= 0) return true;
                                                    // Another spelling may still exist; any other failure is the answer.
                                                    if (errno != ENOENT) return true;
                                                    struct stat Info;
                                                    return DanglingTakes &&
                                                           linux_host::Sys.FstatAt(AT_FDCWD, Path.CStr(), &Info, AT_SYMLINK_NOFOLLOW) == 0;
                                                });
    Missing = !Answered;
    return Descriptor;
}

// An existing entry the user named, of any kind but a directory.
bool OpenExisting(const linux_host::ResolvedParent& Parent, int Access, File& F) noexcept
{
    bool Missing = false;
    int Descriptor = OpenFirstSpelling(Parent, Access, false, Missing);
    if (Descriptor < 0) return false;
    bool Writing = Access != O_RDONLY;
    struct stat Info;
    if (!Describe(Descriptor, Info) || S_ISDIR(Info.st_mode) || (Writing && S_ISREG(Info.st_mode) && linux_host::OwnerMayNotWrite(Info))) {
        Discard(Descriptor);
        return false;
    }
    F.Handle = Descriptor;
    return true;
}

// Replaces an existing entry in place, or creates the file with the spelling the user typed.
bool OpenForCreate(std::string_view ProgramPath, const linux_host::ResolvedParent& Parent, File& F) noexcept
{
    bool Missing = false;
    int Existing = OpenFirstSpelling(Parent, O_WRONLY, true, Missing);
    if (Existing >= 0) {
        struct stat Info;
        bool Usable = Describe(Existing, Info);
        if (Usable && S_ISREG(Info.st_mode)) {
            // Root may write anything; the owner's write permission still decides here.
            Usable = !linux_host::OwnerMayNotWrite(Info) && linux_host::Sys.Ftruncate(Existing, 0) == 0;
        }
        if (!Usable) {
            Discard(Existing);
            return false;
        }
        F.Handle = Existing;
        return true;
    }
    if (!Missing) return false;
    char Name[linux_host::MaxHostName * 3 + 1];
    std::size_t Length = linux_host::NewFileName(ProgramPath, Parent.Last, Name);
    if (Length == 0) return false;
    linux_host::HostPath Path;
    if (!linux_host::JoinHostPath(Parent, std::string_view(Name, Length), Path)) return false;
    // Exclusive, so that a name taken meanwhile, or held by a dangling link, is never written
    // through.
    int Descriptor = linux_host::Sys.OpenAt(AT_FDCWD, Path.CStr(), O_WRONLY | O_CREAT | O_EXCL | CommonFlags, 0666);
    if (Descriptor < 0) return false;
    F.Handle = Descriptor;
    return true;
}

// One spelling of a tree file, at Path, of the kind the listing saw (DT_UNKNOWN when not known):
// true when it is a regular file inside the tree and F now reads it.
bool OpenTreeSpelling(linux_host::HostPath& Path, unsigned char Kind, File& F) noexcept
{
    if (Kind != DT_REG && Kind != DT_LNK && Kind != DT_UNKNOWN) return false;
    // Read ahead with its directory's listing, in this cache generation: those bytes are the file.
    if (Kind == DT_REG && linux_host::OpenFileAhead(Path, F)) return true;
    struct stat Info;
    int Follow = O_NOFOLLOW;
    if (Kind != DT_REG) {
        // Only what is known to be regular (or a link that stays inside the tree and leads
        // to a regular file) is opened at all. A link whose path has no text is followed by
        // the confined open alone, which never leaves the tree.
        if (linux_host::Sys.FstatAt(AT_FDCWD, Path.CStr(), &Info, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (S_ISLNK(Info.st_mode)) {
            linux_host::HostPath Target;
            linux_host::LinkPlace Place = linux_host::PlaceLinkByText(Path.CStr(), Target);
            if (Place == linux_host::LinkPlace::Outside) return false;
            if (Place == linux_host::LinkPlace::Inside) {
                if (linux_host::Sys.FstatAt(AT_FDCWD, Target.CStr(), &Info, 0) != 0) return false;
                Path.Assign(Target.View());
            } else {
                if (linux_host::Sys.FstatAt(AT_FDCWD, Path.CStr(), &Info, 0) != 0) return false;
                Follow = 0;
            }
        }
        if (!S_ISREG(Info.st_mode)) return false;
    }
    // Non-blocking and checked again once open, in case the entry changed meanwhile.
    // Its directory may have been swapped for a link to elsewhere since it was listed.
    int Descriptor = linux_host::OpenInsideTree(Path.CStr(), O_RDONLY | O_NONBLOCK | Follow | CommonFlags);
    if (Descriptor < 0) return false;
    if (!Describe(Descriptor, Info) || !S_ISREG(Info.st_mode)) {
        Discard(Descriptor);
        return false;
    }
    F.Handle = Descriptor;
    F.ReadLimit = Info.st_size;
    return true;
}

// A regular file of the tree: never a link leading outside, never a FIFO or device, and read no
// further than its size at opening.
bool OpenTreeRegular(const linux_host::ResolvedParent& Parent, File& F) noexcept
{
    linux_host::HostPath Path;
    int Short = 0;
    bool Stopped = linux_host::ForEachSpelling(Parent, Parent.Last, linux_host::EntryFinder::Order::TreeRead, Path,
                                               [&](std::string_view, unsigned char Kind) {
                                                   errno = 0;
                                                   if (OpenTreeSpelling(Path, Kind, F)) return true;
                                                   // A spelling that could not be looked at for want of
                                                   // descriptors or memory is not passed over for the next.
                                                   if (linux_host::IsShortage(errno)) Short = errno;
                                                   return Short != 0;
                                               });
    if (Short == 0) return Stopped;
    errno = Short;
    return false;
}

bool OpenOnce(std::string_view ProgramPath, OpenMode Mode, File& F) noexcept
{
    F = File{};
    // Tree reads belong to the cache generation of the listing before them; every other open
    // starts a new one.
    if (Mode != OpenMode::ReadTreeRegular) linux_host::NewCacheGeneration();
    linux_host::ResolvedParent Parent;
    if (!linux_host::ResolveParent(ProgramPath, Parent)) return false;
    // A path ending in "\" names a directory, which is never opened as a file.
    if (Parent.Last.empty() || Parent.Last.size() > linux_host::MaxHostName || HasWildcardOrDrive(Parent.Last)) return false;
    switch (Mode) {
    case OpenMode::Read:
    case OpenMode::ReadOnly:
        return OpenExisting(Parent, O_RDONLY, F);
    case OpenMode::ReadTreeRegular:
        return OpenTreeRegular(Parent, F);
    case OpenMode::CreateWrite:
        return OpenForCreate(ProgramPath, Parent, F);
    case OpenMode::ReadWriteExisting:
        return OpenExisting(Parent, O_RDWR, F);
    }
    return false;
}

} // namespace

bool OpenFile(std::string_view ProgramPath, OpenMode Mode, File& F)
{
    // A file that cannot be opened for want of descriptors or memory is not a file that is absent.
    return linux_host::WithResources([&] { return OpenOnce(ProgramPath, Mode, F); });
}

std::int64_t ReadFile(File& F, char* Buffer, std::size_t Count)
{
    if (linux_host::IsFileAhead(F)) return linux_host::ReadFileAhead(F, Buffer, Count);
    if (DescriptorOf(F) < 0) return -1;
    if (F.ReadLimit >= 0 && static_cast<std::uint64_t>(F.ReadLimit) < Count) Count = static_cast<std::size_t>(F.ReadLimit);
    if (Count == 0) return 0;
    for (;;) {
        ssize_t Got = linux_host::Sys.Read(DescriptorOf(F), Buffer, Count);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) return -1;
        if (F.ReadLimit >= 0) F.ReadLimit -= Got;
        return Got;
    }
}

std::int64_t SkipHole(File& F)
{
    if (DescriptorOf(F) < 0 || F.ReadLimit == 0) return 0;
    off_t Here = linux_host::Sys.Lseek(DescriptorOf(F), 0, SEEK_CUR);
    if (Here < 0) return 0;
    off_t Data = linux_host::Sys.Lseek(DescriptorOf(F), Here, SEEK_DATA);
    if (Data < 0) {
        // No data from here on: the hole runs to the end of the file, unless the position is
        // already there (or the host keeps no record of holes).
        struct stat Info;
        if (errno != ENXIO || !Describe(DescriptorOf(F), Info) || Info.st_size <= Here) return 0;
        Data = Info.st_size;
    }
    if (Data <= Here) return 0;
    std::int64_t Hole = Data - Here;
    if (F.ReadLimit >= 0 && F.ReadLimit < Hole) Hole = F.ReadLimit;
    if (linux_host::Sys.Lseek(DescriptorOf(F), Here + Hole, SEEK_SET) < 0) {
        // Back to where it was, so that reading goes on through the hole as it would anyway.
        (void)linux_host::Sys.Lseek(DescriptorOf(F), Here, SEEK_SET);
        return 0;
    }
    if (F.ReadLimit >= 0) F.ReadLimit -= Hole;
    return Hole;
}

std::int64_t WriteFile(File& F, const char* Data, std::size_t Count)
{
    if (DescriptorOf(F) < 0) return -1;
    std::size_t Done = 0;
    while (Done < Count) {
        ssize_t Written = linux_host::Sys.Write(DescriptorOf(F), Data + Done, Count - Done);
        if (Written < 0 && errno == EINTR) continue;
        // A write that takes nothing would repeat for ever; it is a failure like any other.
        if (Written <= 0) return -1;
        Done += static_cast<std::size_t>(Written);
    }
    return static_cast<std::int64_t>(Done);
}

std::int64_t FileLength(const File& F)
{
    if (linux_host::IsFileAhead(F)) return linux_host::FileAheadLength(F);
    struct stat Info;
    if (DescriptorOf(F) < 0 || !Describe(DescriptorOf(F), Info)) return -1;
    return Info.st_size;
}

bool SeekFile(File& F, std::int64_t Position)
{
    if (DescriptorOf(F) < 0 || Position < 0) return false;
    return linux_host::Sys.Lseek(DescriptorOf(F), static_cast<off_t>(Position), SEEK_SET) == static_cast<off_t>(Position);
}

bool TruncateFile(File& F, std::int64_t Length)
{
    if (DescriptorOf(F) < 0 || Length < 0) return false;
    return linux_host::Sys.Ftruncate(DescriptorOf(F), static_cast<off_t>(Length)) == 0;
}

bool FlushFile(File& F)
{
    // Writes go straight to the host, so the file system already holds every byte written.
    return DescriptorOf(F) >= 0;
}

bool CloseFile(File& F)
{
    if (linux_host::IsFileAhead(F)) {
        linux_host::CloseFileAhead(F);
        return true;
    }
    if (DescriptorOf(F) < 0) return false;
    int Descriptor = DescriptorOf(F);
    F = File{};
    // The descriptor is gone after close even when it reports EINTR; it is never closed twice.
    return linux_host::Sys.Close(Descriptor) == 0;
}

bool GetFileTime(const File& F, std::int64_t& Time)
{
    struct stat Info;
    if (DescriptorOf(F) < 0 || !Describe(DescriptorOf(F), Info)) return false;
    Time = static_cast<std::int64_t>(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec;
    return true;
}

bool SetFileTime(File& F, std::int64_t Time)
{
    if (DescriptorOf(F) < 0) return false;
    std::int64_t Seconds = Time / 1000000000;
    std::int64_t Nanoseconds = Time % 1000000000;
    if (Nanoseconds < 0) {
        Nanoseconds += 1000000000;
        Seconds -= 1;
    }
    struct timespec Times[2];
    Times[0].tv_sec = 0;
    Times[0].tv_nsec = UTIME_OMIT;
    Times[1].tv_sec = static_cast<time_t>(Seconds);
    Times[1].tv_nsec = static_cast<long>(Nanoseconds);
    return linux_host::Sys.Futimens(DescriptorOf(F), Times) == 0;
}

bool SameFile(std::string_view ProgramPathA, std::string_view ProgramPathB)
{
    linux_host::HostPath PathA;
    linux_host::HostPath PathB;
    struct stat InfoA;
    struct stat InfoB;
    if (!linux_host::ResolveExisting(ProgramPathA, PathA) || linux_host::Sys.FstatAt(AT_FDCWD, PathA.CStr(), &InfoA, 0) != 0) return false;
    if (!linux_host::ResolveExisting(ProgramPathB, PathB) || linux_host::Sys.FstatAt(AT_FDCWD, PathB.CStr(), &InfoB, 0) != 0) return false;
    return InfoA.st_dev == InfoB.st_dev && InfoA.st_ino == InfoB.st_ino;
}

bool IsCharacterDevice(std::string_view ProgramPath)
{
    linux_host::HostPath Path;
    struct stat Info;
    return linux_host::ResolveExisting(ProgramPath, Path) && linux_host::Sys.FstatAt(AT_FDCWD, Path.CStr(), &Info, 0) == 0 &&
           S_ISCHR(Info.st_mode);
}

} // namespace platform
