// Sizes of listed files, read through the compact links a listing hands out: each when it is
// due, through a few directory handles kept by the reader.
#include "platform/linux/linked_file_stat.h"

#include "platform/common/raw_tables.h"
#include "platform/platform.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace platform::linux_host {

using common::Forever;

namespace {

// Whether size look-ups may keep directory handles: not once the descriptors were needed.
struct HandleKeeping {
    std::atomic<bool> Withdrawn{false};
};

HandleKeeping& SizeHandleKeeping() noexcept
{
    return Forever<HandleKeeping>();
}

// A handle on a listed directory for looking up its files; -1 when there is none, NoDescriptor
// then telling whether the process was out of descriptors.
int OpenDirectoryHandle(std::uint32_t DirectoryId, bool& NoDescriptor) noexcept
{
    NoDescriptor = false;
    HostPath Path;
    if (!Path.Assign(DirectoryPath(DirectoryId)) || Path.Size() == 0) return -1;
    int Descriptor = OpenInsideTree(Path.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (Descriptor < 0) NoDescriptor = errno == EMFILE || errno == ENFILE;
    return Descriptor;
}

// A directory handle for size look-ups. Look-ups come in path order, which keeps to one
// directory for long stretches, so a few handles spare a path walk per file. -1 when there is
// none; NoDescriptor then tells whether the process was out of descriptors. Once descriptors ran
// short, none is kept: a look-up by the full path needs none.
int DirectoryHandle(SizeHandles& Handles, std::uint32_t DirectoryId, bool& NoDescriptor) noexcept
{
    NoDescriptor = SizeHandleKeeping().Withdrawn;
    if (NoDescriptor) return -1;
    SizeHandles::Held* Oldest = &Handles.Slots[0];
    for (SizeHandles::Held& Slot : Handles.Slots) {
        if (Slot.DirectoryId == DirectoryId && Slot.Descriptor >= 0) {
            Slot.LastUse = ++Handles.Uses;
            return Slot.Descriptor;
        }
        if (Slot.LastUse < Oldest->LastUse) Oldest = &Slot;
    }
    int Descriptor = OpenDirectoryHandle(DirectoryId, NoDescriptor);
    if (Descriptor < 0) return -1;
    if (Oldest->Descriptor >= 0) Sys.Close(Oldest->Descriptor);
    *Oldest = SizeHandles::Held{DirectoryId, Descriptor, ++Handles.Uses};
    return Descriptor;
}

} // namespace

bool StatLinkedFile(SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept
{
    return StatLinkedFileIn(-1, Handles, Directory, HostName, Info);
}

int OpenSizeHandle(std::uint32_t Directory) noexcept
{
    bool NoDescriptor = false;
    return SizeHandleKeeping().Withdrawn ? -1 : OpenDirectoryHandle(Directory, NoDescriptor);
}

bool StatLinkedFileIn(int Held, SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName,
                      struct stat& Info) noexcept
{
    char Name[MaxHostName + 1];
    if (HostName.empty() || HostName.size() > MaxHostName || HostName.find('/') != std::string_view::npos) {
        errno = ENOENT;
        return false;
    }
    std::memcpy(Name, HostName.data(), HostName.size());
    Name[HostName.size()] = '\0';
    // A process out of descriptors gets no handle; the file is then looked up by its full path,
    // so that a tag never depends on how many descriptors were left.
    HostPath Full;
    const char* StatPath = Name;
    bool NoDescriptor = false;
    int At = Held >= 0 ? Held : DirectoryHandle(Handles, Directory, NoDescriptor);
    if (At < 0) {
        if (!NoDescriptor) return false;
        if (!Full.Assign(DirectoryPath(Directory)) || Full.Size() == 0 || LeadsOutsideTree(Full.CStr()) || !Full.Append(HostName)) {
            errno = ENOENT;
            return false;
        }
        At = AT_FDCWD;
        StatPath = Full.CStr();
    }
    if (Sys.FstatAt(At, StatPath, &Info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(Info.st_mode)) return true;
    if (!Full.Assign(DirectoryPath(Directory)) || !Full.Append(HostName)) {
        errno = ENAMETOOLONG;
        return false;
    }
    return StatLinkTarget(Full.CStr(), Info);
}

void ReleaseSizeHandles(SizeHandles& Handles) noexcept
{
    for (SizeHandles::Held& Slot : Handles.Slots) {
        if (Slot.Descriptor >= 0) Sys.Close(Slot.Descriptor);
        Slot = SizeHandles::Held{};
    }
}

void WithdrawSizeHandles() noexcept
{
    ReleaseSizeHandles(CallerSizeHandles());
    SizeHandleKeeping().Withdrawn = true;
}

SizeHandles& CallerSizeHandles() noexcept
{
    return Forever<SizeHandles>();
}

std::int32_t SizeOfStatus(bool Found, const struct stat& Info) noexcept
{
    return Found && S_ISREG(Info.st_mode) ? ProgramSize(Info.st_size) : -1;
}

bool StatWhenDue(std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept
{
    return WithResources([&] { return StatLinkedFile(CallerSizeHandles(), Directory, HostName, Info); });
}

} // namespace platform::linux_host

namespace platform {

std::int32_t LinkedFileSize(std::uint32_t Directory, std::string_view HostName) noexcept
{
    struct stat Info;
    bool Found = linux_host::StatWhenDue(Directory, HostName, Info);
    return linux_host::SizeOfStatus(Found, Info);
}

} // namespace platform
