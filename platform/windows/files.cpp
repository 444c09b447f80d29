// Files: opening program paths in the five modes with CreateFileW (new files with the spelling the
// user typed, read-only honoured, tree files only when regular disk files inside the tree),
// reading, writing and time stamps. Attributes are in file_attributes.
#include "platform/platform.h"
#include "platform/common/text_limits.h"
#include "platform/windows/confined_tree.h"
#include "platform/windows/host_directories.h"
#include "platform/windows/new_file_names.h"
#include "platform/windows/path_resolution.h"
#include "platform/windows/tree_paths.h"

namespace platform {

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100-nanosecond steps between 1601-01-01 (file times) and 1970-01-01 (the program's epoch).
constexpr std::int64_t EpochSteps = 116444736000000000LL;

HANDLE HandleOf(const File& F) noexcept
{
    return reinterpret_cast<HANDLE>(F.Handle);
}

void Take(File& F, HANDLE Handle) noexcept
{
    F.Handle = reinterpret_cast<FileHandle>(Handle);
}

void Discard(HANDLE Handle) noexcept
{
    DWORD Error = ::GetLastError();
    windows_host::Sys.CloseHandle(Handle);
    ::SetLastError(Error);
}

// The last component of a program path: where the name is (empty when the path ends in "\").
std::string_view LastComponent(std::string_view ProgramPath) noexcept
{
    std::size_t Cut = ProgramPath.find_last_of("\\/");
    return Cut == std::string_view::npos ? ProgramPath : ProgramPath.substr(Cut + 1);
}

bool Describe(HANDLE Handle, BY_HANDLE_FILE_INFORMATION& Info) noexcept
{
    return windows_host::Sys.GetFileInformation(Handle, &Info) != FALSE;
}

// An existing entry the user named, of any kind but a directory; a read-only file is refused for
// writing.
bool OpenExisting(const windows_host::WidePath& Path, DWORD Access, File& F) noexcept
{
    HANDLE Handle = windows_host::Sys.CreateFile(Path.CStr(), Access, ShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (Handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION Info;
    bool Disk = ::GetFileType(Handle) == FILE_TYPE_DISK;
    if (Disk && (!Describe(Handle, Info) || (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
                 ((Access & GENERIC_WRITE) != 0 && (Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0))) {
        Discard(Handle);
        return false;
    }
    Take(F, Handle);
    return true;
}

// Replaces an existing entry in place, or creates the file with the spelling the user typed.
bool OpenForCreate(std::string_view ProgramPath, const windows_host::WidePath& Path, File& F) noexcept
{
    HANDLE Handle = windows_host::Sys.CreateFile(Path.CStr(), GENERIC_WRITE, ShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (Handle != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION Info;
        bool Usable = true;
        if (::GetFileType(Handle) == FILE_TYPE_DISK) {
            Usable = Describe(Handle, Info) && (Info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
                     windows_host::Sys.SetEndOfFile(Handle);
        }
        if (!Usable) {
            Discard(Handle);
            return false;
        }
        Take(F, Handle);
        return true;
    }
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    // The same directory, and the name as the user typed it.
    std::string_view Last = LastComponent(ProgramPath);
    wchar_t Name[windows_host::MaxNameBytes];
    std::size_t Length = 0;
    if (!windows_host::NewFileName(ProgramPath, Last, Name, windows_host::MaxNameBytes, Length)) return false;
    windows_host::WidePath Fresh;
    std::wstring_view Whole = Path.View();
    std::size_t Cut = Whole.find_last_of(L'\\');
    if (Cut == std::wstring_view::npos || !Fresh.Assign(Whole.substr(0, Cut + 1)) || !Fresh.Append({Name, Length})) return false;
    // CREATE_NEW, so that a name taken meanwhile is never written through.
    Handle = windows_host::Sys.CreateFile(Fresh.CStr(), GENERIC_WRITE, ShareAll, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (Handle == INVALID_HANDLE_VALUE) return false;
    Take(F, Handle);
    return true;
}

// A regular disk file of the tree, inside it, read no further than its size at opening.
bool OpenTreeRegular(const windows_host::WidePath& Path, File& F) noexcept
{
    HANDLE Handle = windows_host::Sys.CreateFile(Path.CStr(), GENERIC_READ, ShareAll, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (Handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION Info;
    if (::GetFileType(Handle) != FILE_TYPE_DISK || !Describe(Handle, Info) ||
        (Info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0 || !windows_host::InsideTree(Handle, Path.View())) {
        Discard(Handle);
        return false;
    }
    Take(F, Handle);
    F.ReadLimit = static_cast<std::int64_t>((static_cast<std::uint64_t>(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow);
    return true;
}

bool ResolveExisting(std::string_view ProgramPath, windows_host::WidePath& Path) noexcept
{
    return windows_host::ToHostPath(ProgramPath, Path);
}

} // namespace

bool OpenFile(std::string_view ProgramPath, OpenMode Mode, File& F)
{
    F = File{};
    std::string_view Last = LastComponent(ProgramPath);
    // A path ending in "\" names a directory, which is never opened as a file; a wildcard or a
    // stream name is never a file's name.
    if (Last.empty() || Last.size() > common::MaxTextLength || Last.find_first_of("*?:") != std::string_view::npos) return false;
    // A file of the tree is reached through the directories the scan listed; a file the user
    // named, as the path rules read its name.
    windows_host::WidePath Path;
    bool Resolved = Mode == OpenMode::ReadTreeRegular ? windows_host::ToTreeHostPath(ProgramPath, Path) : windows_host::ToHostPath(ProgramPath, Path);
    if (!Resolved) return false;
    if (Mode == OpenMode::ReadTreeRegular) return OpenTreeRegular(Path, F);
    if (Mode == OpenMode::CreateWrite) return OpenForCreate(ProgramPath, Path, F);
    // Read, ReadOnly and ReadWriteExisting: an existing entry the user named.
    return OpenExisting(Path, Mode == OpenMode::ReadWriteExisting ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, F);
}

std::int64_t ReadFile(File& F, char* Buffer, std::size_t Count)
{
    if (F.Handle == NoFileHandle) return -1;
    if (F.ReadLimit >= 0 && static_cast<std::uint64_t>(F.ReadLimit) < Count) Count = static_cast<std::size_t>(F.ReadLimit);
    if (Count == 0) return 0;
    DWORD Chunk = Count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(Count);
    DWORD Got = 0;
    if (!windows_host::Sys.ReadFile(HandleOf(F), Buffer, Chunk, &Got)) {
        // A pipe whose writer has gone is at its end.
        return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (F.ReadLimit >= 0) F.ReadLimit -= Got;
    return Got;
}

// Holes read as the zeros they are: nothing is skipped here.
std::int64_t SkipHole(File&)
{
    return 0;
}

std::int64_t WriteFile(File& F, const char* Data, std::size_t Count)
{
    if (F.Handle == NoFileHandle) return -1;
    std::size_t Done = 0;
    while (Done < Count) {
        std::size_t Left = Count - Done;
        DWORD Chunk = Left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(Left);
        DWORD Written = 0;
        // A write that takes nothing would repeat for ever; it is a failure like any other.
        if (!windows_host::Sys.WriteFile(HandleOf(F), Data + Done, Chunk, &Written) || Written == 0) return -1;
        Done += Written;
    }
    return static_cast<std::int64_t>(Done);
}

std::int64_t FileLength(const File& F)
{
    BY_HANDLE_FILE_INFORMATION Info;
    if (F.Handle == NoFileHandle || !Describe(HandleOf(F), Info)) return -1;
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(Info.nFileSizeHigh) << 32) | Info.nFileSizeLow);
}

bool SeekFile(File& F, std::int64_t Position)
{
    if (F.Handle == NoFileHandle || Position < 0) return false;
    LARGE_INTEGER To;
    To.QuadPart = Position;
    return windows_host::Sys.SetFilePointer(HandleOf(F), To, nullptr, FILE_BEGIN) != FALSE;
}

bool TruncateFile(File& F, std::int64_t Length)
{
    if (F.Handle == NoFileHandle || Length < 0) return false;
    // SetEndOfFile cuts at the file pointer; the pointer is put back where it was.
    LARGE_INTEGER Zero{};
    LARGE_INTEGER Here;
    if (!windows_host::Sys.SetFilePointer(HandleOf(F), Zero, &Here, FILE_CURRENT)) return false;
    LARGE_INTEGER To;
    To.QuadPart = Length;
    bool Cut = windows_host::Sys.SetFilePointer(HandleOf(F), To, nullptr, FILE_BEGIN) && windows_host::Sys.SetEndOfFile(HandleOf(F));
    return windows_host::Sys.SetFilePointer(HandleOf(F), Here, nullptr, FILE_BEGIN) && Cut;
}

bool FlushFile(File& F)
{
    // Writes go straight to the host, so the file system already holds every byte written.
    return F.Handle != NoFileHandle;
}

bool CloseFile(File& F)
{
    if (F.Handle == NoFileHandle) return false;
    HANDLE Handle = HandleOf(F);
    F = File{};
    return windows_host::Sys.CloseHandle(Handle) != FALSE;
}

bool GetFileTime(const File& F, std::int64_t& Time)
{
    FILETIME Written;
    if (F.Handle == NoFileHandle || !windows_host::Sys.GetFileTime(HandleOf(F), &Written)) return false;
    std::int64_t Steps = static_cast<std::int64_t>((static_cast<std::uint64_t>(Written.dwHighDateTime) << 32) | Written.dwLowDateTime);
    Time = (Steps - EpochSteps) * 100;
    return true;
}

bool SetFileTime(File& F, std::int64_t Time)
{
    if (F.Handle == NoFileHandle) return false;
    // Rounded down to the file system's 100-nanosecond steps.
    std::int64_t Steps = Time / 100;
    if (Time % 100 < 0) --Steps;
    Steps += EpochSteps;
    if (Steps < 0) return false;
    FILETIME Written;
    Written.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(Steps) & 0xFFFFFFFFU);
    Written.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(Steps) >> 32);
    return windows_host::Sys.SetFileTime(HandleOf(F), &Written) != FALSE;
}

bool SameFile(std::string_view ProgramPathA, std::string_view ProgramPathB)
{
    windows_host::WidePath PathA;
    windows_host::WidePath PathB;
    if (!ResolveExisting(ProgramPathA, PathA) || !ResolveExisting(ProgramPathB, PathB)) return false;
    HANDLE A = windows_host::OpenForLook(PathA.CStr());
    if (A == INVALID_HANDLE_VALUE) return false;
    HANDLE B = windows_host::OpenForLook(PathB.CStr());
    HostIdentity IdentityA;
    HostIdentity IdentityB;
    bool Same = B != INVALID_HANDLE_VALUE && windows_host::IdentityOf(A, IdentityA) && windows_host::IdentityOf(B, IdentityB) &&
                IdentityA == IdentityB;
    windows_host::Sys.CloseHandle(A);
    if (B != INVALID_HANDLE_VALUE) windows_host::Sys.CloseHandle(B);
    return Same;
}

bool IsCharacterDevice(std::string_view ProgramPath)
{
    windows_host::WidePath Path;
    if (!ResolveExisting(ProgramPath, Path)) return false;
    HANDLE Handle = windows_host::OpenForLook(Path.CStr());
    if (Handle == INVALID_HANDLE_VALUE) return false;
    bool Device = ::GetFileType(Handle) == FILE_TYPE_CHAR;
    windows_host::Sys.CloseHandle(Handle);
    return Device;
}

} // namespace platform
