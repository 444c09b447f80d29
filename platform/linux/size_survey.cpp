// Sizes of listed files, read through the compact links a listing hands out: each when it is
// due, through a few directory handles kept by the reader.
#include "platform/linux/size_survey.h"

#include "platform/platform.h"
#include "platform/linux/confined_tree.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/raw_tables.h"
#include "platform/linux/resource_shortage.h"
#include "platform/linux/syscalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace platform::linux_host {

namespace {

struct Survey {
    bool Withdrawn = false;  // the descriptors were needed: no handle is kept
    HostIdentity HeldBack;   // a file whose size is read only when due
    bool HoldingBack = false;
};

Survey& TheSurvey() noexcept
{
    return Forever<Survey>();
}

SizeHandles& CallerHandles() noexcept
{
    return Forever<SizeHandles>();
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
    NoDescriptor = TheSurvey().Withdrawn;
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

std::int32_t SizeOfStatus(bool Found, const struct stat& Info) noexcept
{
    return Found && S_ISREG(Info.st_mode) ? ProgramSize(Info.st_size) : -1;
}

bool IsHeldBack(const Survey& S, bool Found, const struct stat& Info) noexcept
{
    return Found && S.HoldingBack &&
           S.HeldBack == HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

// The status of the file for the caller's own look-up, which never takes a want of descriptors or
// memory for a file that cannot be looked at.
bool StatWhenDue(std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept
{
    return WithResources([&] { return StatLinkedFile(CallerHandles(), Directory, HostName, Info); });
}

} // namespace

bool StatLinkedFile(SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName, struct stat& Info) noexcept
{
    return StatLinkedFileAt(-1, Handles, Directory, HostName, Info);
}

bool StatLinkedFileAt(int Held, SizeHandles& Handles, std::uint32_t Directory, std::string_view HostName,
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

void AbandonSizeSurvey() noexcept {}

bool WithdrawSizeSurvey() noexcept
{
    ReleaseSizeHandles(CallerHandles());
    TheSurvey().Withdrawn = true;
    return true;
}

} // namespace platform::linux_host

namespace platform {

std::int32_t LinkedFileSize(std::uint32_t Directory, std::string_view HostName) noexcept
{
    struct stat Info;
    bool Found = linux_host::StatWhenDue(Directory, HostName, Info);
    return linux_host::SizeOfStatus(Found, Info);
}

void BeginSizeLookAhead(const File* HeldBack)
{
    linux_host::Survey& S = linux_host::TheSurvey();
    S.HoldingBack = false;
    struct stat Info;
    if (HeldBack != nullptr && HeldBack->Handle != NoFileHandle && linux_host::Sys.Fstat(static_cast<int>(HeldBack->Handle), &Info) == 0) {
        S.HeldBack = HostIdentity{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
        S.HoldingBack = true;
    }
}

SizeTicket SizeAhead(std::uint32_t, std::string_view) noexcept
{
    return NoSizeTicket;
}

std::int32_t SizeWhenDue(SizeTicket, std::uint32_t Directory, std::string_view HostName) noexcept
{
    linux_host::Survey& S = linux_host::TheSurvey();
    struct stat Info;
    bool Found = linux_host::StatWhenDue(Directory, HostName, Info);
    return linux_host::IsHeldBack(S, Found, Info) ? SizeOfHeldBack : linux_host::SizeOfStatus(Found, Info);
}

void EndSizeLookAhead()
{
    linux_host::TheSurvey().HoldingBack = false;
    linux_host::ReleaseSizeHandles(linux_host::CallerHandles());
}

} // namespace platform
