// The system-call table of the Windows layer: thin wrappers over the real calls that count each
// use and carry out a planned failure.
#include "platform/windows/syscalls.h"

namespace platform::windows_host {

namespace {

// Counts the use and tells whether the plan wants it to fail; the last error is then set.
bool Fails(Syscall Which) noexcept
{
    std::int64_t Error = 0;
    // The enumerator's value is the index the call is counted under, CreateFile 0, ReadFile 1 and
    // so on. A use the plan lets through leaves the last error untouched.
    if (!common::CallFails(static_cast<std::size_t>(Which), Error)) return false;
    ::SetLastError(static_cast<DWORD>(Error));
    return true;
}

HANDLE RealCreateFile(const wchar_t* Path, DWORD Access, DWORD Share, DWORD Disposition, DWORD Flags)
{
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so a planned failure must
    // look the same to callers.
    if (Fails(Syscall::CreateFile)) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(Path, Access, Share, nullptr, Disposition, Flags, nullptr);
}

BOOL RealReadFile(HANDLE File, void* Buffer, DWORD Count, DWORD* Got)
{
    if (Fails(Syscall::ReadFile)) return FALSE;
    // With no OVERLAPPED the read starts at the handle's file position and moves it on; the end of
    // a file is TRUE with *Got at 0, not a failure.
    return ::ReadFile(File, Buffer, Count, Got, nullptr);
}

BOOL RealWriteFile(HANDLE File, const void* Data, DWORD Count, DWORD* Written)
{
    if (Fails(Syscall::WriteFile)) return FALSE;
    return ::WriteFile(File, Data, Count, Written, nullptr);
}

BOOL RealCloseHandle(HANDLE Object)
{
    // A planned failure still releases the handle, as a close that reports an error does.
    if (Fails(Syscall::CloseHandle)) {
        // The real close may overwrite the last error, so the planned one is kept across it.
        DWORD Error = ::GetLastError();
        ::CloseHandle(Object);
        ::SetLastError(Error);
        return FALSE;
    }
    return ::CloseHandle(Object);
}

HANDLE RealFindFirstFile(const wchar_t* Pattern, WIN32_FIND_DATAW* Data)
{
    if (Fails(Syscall::FindFirstFile)) return INVALID_HANDLE_VALUE;
    // The basic level leaves out the short 8.3 name, which spares the file system a lookup for
    // each entry.
    return ::FindFirstFileExW(Pattern, FindExInfoBasic, Data, FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

BOOL RealFindNextFile(HANDLE Find, WIN32_FIND_DATAW* Data)
{
    // The real call also ends a listing with FALSE and ERROR_NO_MORE_FILES, so only the planned
    // error code tells a broken listing from a finished one.
    if (Fails(Syscall::FindNextFile)) return FALSE;
    return ::FindNextFileW(Find, Data);
}

BOOL RealFindClose(HANDLE Find)
{
    // As a close: a planned failure still releases the search.
    if (Fails(Syscall::FindClose)) {
        DWORD Error = ::GetLastError();
        ::FindClose(Find);
        ::SetLastError(Error);
        return FALSE;
    }
    return ::FindClose(Find);
}

BOOL RealGetFileInformation(HANDLE File, BY_HANDLE_FILE_INFORMATION* Info)
{
    if (Fails(Syscall::GetFileInformation)) return FALSE;
    return ::GetFileInformationByHandle(File, Info);
}

BOOL RealSetFilePointer(HANDLE File, LARGE_INTEGER Distance, LARGE_INTEGER* NewPosition, DWORD Method)
{
    if (Fails(Syscall::SetFilePointer)) return FALSE;
    return ::SetFilePointerEx(File, Distance, NewPosition, Method);
}

// Cuts or extends the file at its current position, so the position has to be set first.
BOOL RealSetEndOfFile(HANDLE File)
{
    if (Fails(Syscall::SetEndOfFile)) return FALSE;
    return ::SetEndOfFile(File);
}

BOOL RealGetFileAttributesEx(const wchar_t* Path, WIN32_FILE_ATTRIBUTE_DATA* Data)
{
    if (Fails(Syscall::GetFileAttributesEx)) return FALSE;
    return ::GetFileAttributesExW(Path, GetFileExInfoStandard, Data);
}

BOOL RealSetFileAttributes(const wchar_t* Path, DWORD Attributes)
{
    if (Fails(Syscall::SetFileAttributes)) return FALSE;
    return ::SetFileAttributesW(Path, Attributes);
}

BOOL RealGetFileTime(HANDLE File, FILETIME* LastWrite)
{
    if (Fails(Syscall::GetFileTime)) return FALSE;
    return ::GetFileTime(File, nullptr, nullptr, LastWrite);
}

BOOL RealSetFileTime(HANDLE File, const FILETIME* LastWrite)
{
    if (Fails(Syscall::SetFileTime)) return FALSE;
    // The null creation and last access times are left as they are on the file.
    return ::SetFileTime(File, nullptr, nullptr, LastWrite);
}

DWORD RealGetFinalPath(HANDLE File, wchar_t* Buffer, DWORD Size)
{
    if (Fails(Syscall::GetFinalPath)) return 0;
    // On success this is the length without the NUL; when Size is too small it is the room needed,
    // NUL included, so only a nonzero result below Size means Buffer holds a path.
    return ::GetFinalPathNameByHandleW(File, Buffer, Size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
}

} // namespace

// Filled by position, in the order of SyscallTable's members. RealCloseHandle, RealSetEndOfFile
// and RealFindClose share one signature, so swapping them would still compile.
constexpr SyscallTable RealSyscalls = {
    RealCreateFile,        RealReadFile,      RealWriteFile,    RealCloseHandle,         RealFindFirstFile,
    RealFindNextFile,      RealGetFileInformation, RealSetFilePointer, RealSetEndOfFile, RealGetFileAttributesEx,
    RealSetFileAttributes, RealGetFileTime,   RealSetFileTime,  RealGetFinalPath,        RealFindClose,
};

// A copy, so replacing a member here leaves RealSyscalls intact to restore from. A replacement is
// counted or made to fail only if it calls the real wrapper.
SyscallTable Sys = RealSyscalls;

void RestoreSyscalls() noexcept
{
    common::CancelPlannedFailure();
    Sys = RealSyscalls;
}

} // namespace platform::windows_host
