// The Win32 calls of the Windows layer, reached through one table of function pointers so that a
// test can replace a call or make its Nth use fail. Never included outside platform/windows and
// the tests.
#pragma once

#include "platform/common/call_faults.h"

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// The contract's services and this table's members share names with the character-width macros
// of <windows.h>; the wide calls are always named in full here.
#undef CreateFile
#undef FindFirstFile
#undef FindNextFile
#undef GetFileAttributes
#undef GetFileAttributesEx
#undef SetFileAttributes

namespace platform::windows_host {

struct SyscallTable {
    HANDLE (*CreateFile)(const wchar_t* Path, DWORD Access, DWORD Share, DWORD Disposition, DWORD Flags);
    BOOL (*ReadFile)(HANDLE File, void* Buffer, DWORD Count, DWORD* Got);
    BOOL (*WriteFile)(HANDLE File, const void* Data, DWORD Count, DWORD* Written);
    BOOL (*CloseHandle)(HANDLE Object);
    HANDLE (*FindFirstFile)(const wchar_t* Pattern, WIN32_FIND_DATAW* Data);
    BOOL (*FindNextFile)(HANDLE Find, WIN32_FIND_DATAW* Data);
    BOOL (*GetFileInformation)(HANDLE File, BY_HANDLE_FILE_INFORMATION* Info);
    BOOL (*SetFilePointer)(HANDLE File, LARGE_INTEGER Distance, LARGE_INTEGER* NewPosition, DWORD Method);
    BOOL (*SetEndOfFile)(HANDLE File);
    BOOL (*GetFileAttributesEx)(const wchar_t* Path, WIN32_FILE_ATTRIBUTE_DATA* Data);
    BOOL (*SetFileAttributes)(const wchar_t* Path, DWORD Attributes);
    BOOL (*GetFileTime)(HANDLE File, FILETIME* LastWrite);
    BOOL (*SetFileTime)(HANDLE File, const FILETIME* LastWrite);
    DWORD (*GetFinalPath)(HANDLE File, wchar_t* Buffer, DWORD Size);
    BOOL (*FindClose)(HANDLE Find);
};

// The table every module of the layer calls through; it starts out with the real calls.
extern SyscallTable Sys;
extern const SyscallTable RealSyscalls;

enum class Syscall : std::uint8_t {
    CreateFile,
    ReadFile,
    WriteFile,
    CloseHandle,
    FindFirstFile,
    FindNextFile,
    GetFileInformation,
    SetFilePointer,
    SetEndOfFile,
    GetFileAttributesEx,
    SetFileAttributes,
    GetFileTime,
    SetFileTime,
    GetFinalPath,
    FindClose,
    Count
};

// The counts of the calls and the planned failures (FailSyscall(Which, Nth, Error, FromThenOn)
// with Error a Win32 error).
using common::FailSyscall;
using common::ResetSyscallCounts;
using common::SyscallCount;

// Cancels the plan and puts the real calls back into the table.
void RestoreSyscalls() noexcept;

} // namespace platform::windows_host
