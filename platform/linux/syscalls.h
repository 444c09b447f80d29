// The raw system calls of the Linux host, reached through one table of function pointers so that
// a test can replace a call or make its Nth use fail. Never included outside platform/linux and
// the tests.
#pragma once

#include "platform/common/call_faults.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace platform::linux_host {

// A flag of FstatAt's own, for a look at a directory: the status comes without the access time
// (left 0), so that a file system that forgets a directory's access time once it is listed serves
// the rest from what it keeps rather than asking its server again.
constexpr int WithoutAccessTime = 0x10000000;

struct SyscallTable {
    int (*OpenAt)(int Directory, const char* Path, int Flags, mode_t Mode);
    ssize_t (*Read)(int Descriptor, void* Buffer, std::size_t Count);
    ssize_t (*Write)(int Descriptor, const void* Data, std::size_t Count);
    int (*Close)(int Descriptor);
    int (*Fstat)(int Descriptor, struct stat* Info);
    // Flags may add WithoutAccessTime.
    int (*FstatAt)(int Directory, const char* Path, struct stat* Info, int Flags);
    // Reads directory entries in the kernel's linux_dirent64 form.
    ssize_t (*GetDents)(int Descriptor, void* Buffer, std::size_t Size);
    off_t (*Lseek)(int Descriptor, off_t Offset, int Whence);
    int (*Ftruncate)(int Descriptor, off_t Length);
    int (*FchmodAt)(int Directory, const char* Path, mode_t Mode, int Flags);
    int (*Futimens)(int Descriptor, const struct timespec Times[2]);
    // Fills Resolved (PATH_MAX bytes) with the path free of links, "." and ".."; null on failure.
    char* (*RealPath)(const char* Path, char* Resolved);
    // The target of a symbolic link, not ended by a NUL: its length, or -1.
    ssize_t (*ReadLink)(const char* Path, char* Buffer, std::size_t Size);
    // The clock the kernel stamps files with (CLOCK_REALTIME_COARSE); a call without a system
    // call, in the table so that tests can move it.
    int (*ClockGetTime)(clockid_t Clock, struct timespec* Now);
    // Opens Path below the directory Directory without ever leaving it: no "..", absolute path or
    // link may lead above it (openat2 with RESOLVE_BENEATH); -1 when it would, or on any failure.
    int (*OpenBeneath)(int Directory, const char* Path, int Flags);
};

// The table every module of the layer calls through; it starts out with the real calls.
extern SyscallTable Sys;
// The real calls, for a test that wraps one of them or puts the table back.
extern const SyscallTable RealSyscalls;

// The calls by name, for counting and for planned failures.
enum class Syscall : std::uint8_t {
    OpenAt,
    Read,
    Write,
    Close,
    Fstat,
    FstatAt,
    GetDents,
    Lseek,
    Ftruncate,
    FchmodAt,
    Futimens,
    RealPath,
    ReadLink,
    ClockGetTime,
    OpenBeneath,
    Count
};

// The counts of the calls and the planned failures (FailSyscall(Which, Nth, Error, FromThenOn)
// with Error an errno value).
using common::FailSyscall;
using common::ResetSyscallCounts;
using common::SyscallCount;

// Cancels the plan and puts the real calls back into the table.
void RestoreSyscalls() noexcept;

} // namespace platform::linux_host
