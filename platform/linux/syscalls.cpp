// The system-call table of the Linux host: thin wrappers over the real calls that count each use
// and carry out a planned failure.
#include "platform/linux/syscalls.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform::linux_host {

namespace {

// Counts the use and tells whether the plan wants it to fail; errno is then set.
bool Fails(Syscall Which) noexcept
{
    std::int64_t Error = 0;
    if (!common::CallFails(static_cast<std::size_t>(Which), Error)) return false;
    errno = static_cast<int>(Error);
    return true;
}

int RealOpenAt(int Directory, const char* Path, int Flags, mode_t Mode)
{
    if (Fails(Syscall::OpenAt)) return -1;
    return ::openat(Directory, Path, Flags, Mode);
}

ssize_t RealRead(int Descriptor, void* Buffer, std::size_t Count)
{
    if (Fails(Syscall::Read)) return -1;
    return ::read(Descriptor, Buffer, Count);
}

ssize_t RealWrite(int Descriptor, const void* Data, std::size_t Count)
{
    if (Fails(Syscall::Write)) return -1;
    return ::write(Descriptor, Data, Count);
}

int RealClose(int Descriptor)
{
    // A planned failure still releases the descriptor, as a close that reports a late write
    // error does.
    if (Fails(Syscall::Close)) {
        int Error = errno;
        ::close(Descriptor);
        errno = Error;
        return -1;
    }
    return ::close(Descriptor);
}

// The status of an entry without its access time, which nothing here reads. A file system that
// forgets a directory's access time once the directory is listed (FUSE does) would otherwise ask
// its server again for every directory looked at after its listing; the other attributes it
// keeps are served as they stand. On a local disk it costs a little more than fstatat.
int StatWithoutAccessTime(int Directory, const char* Path, struct stat* Info, int Flags)
{
    struct statx Extended;
    if (::statx(Directory, Path, Flags, STATX_BASIC_STATS & ~STATX_ATIME, &Extended) != 0) {
        if (errno != ENOSYS) return -1;
        return ::fstatat(Directory, Path, Info, Flags);
    }
    *Info = {};
    Info->st_dev = makedev(Extended.stx_dev_major, Extended.stx_dev_minor);
    Info->st_ino = Extended.stx_ino;
    Info->st_mode = Extended.stx_mode;
    Info->st_nlink = Extended.stx_nlink;
    Info->st_uid = Extended.stx_uid;
    Info->st_gid = Extended.stx_gid;
    Info->st_rdev = makedev(Extended.stx_rdev_major, Extended.stx_rdev_minor);
    Info->st_size = static_cast<off_t>(Extended.stx_size);
    Info->st_blksize = static_cast<blksize_t>(Extended.stx_blksize);
    Info->st_blocks = static_cast<blkcnt_t>(Extended.stx_blocks);
    Info->st_mtim = timespec{Extended.stx_mtime.tv_sec, Extended.stx_mtime.tv_nsec};
    Info->st_ctim = timespec{Extended.stx_ctime.tv_sec, Extended.stx_ctime.tv_nsec};
    return 0;
}

int RealFstat(int Descriptor, struct stat* Info)
{
    if (Fails(Syscall::Fstat)) return -1;
    return ::fstat(Descriptor, Info);
}

int RealFstatAt(int Directory, const char* Path, struct stat* Info, int Flags)
{
    if (Fails(Syscall::FstatAt)) return -1;
    if ((Flags & WithoutAccessTime) != 0) return StatWithoutAccessTime(Directory, Path, Info, Flags & ~WithoutAccessTime);
    return ::fstatat(Directory, Path, Info, Flags);
}

ssize_t RealGetDents(int Descriptor, void* Buffer, std::size_t Size)
{
    if (Fails(Syscall::GetDents)) return -1;
    return ::getdents64(Descriptor, Buffer, Size);
}

off_t RealLseek(int Descriptor, off_t Offset, int Whence)
{
    if (Fails(Syscall::Lseek)) return -1;
    return ::lseek(Descriptor, Offset, Whence);
}

int RealFtruncate(int Descriptor, off_t Length)
{
    if (Fails(Syscall::Ftruncate)) return -1;
    return ::ftruncate(Descriptor, Length);
}

int RealFchmodAt(int Directory, const char* Path, mode_t Mode, int Flags)
{
    if (Fails(Syscall::FchmodAt)) return -1;
    return ::fchmodat(Directory, Path, Mode, Flags);
}

int RealFutimens(int Descriptor, const struct timespec Times[2])
{
    if (Fails(Syscall::Futimens)) return -1;
    return ::futimens(Descriptor, Times);
}

char* RealRealPath(const char* Path, char* Resolved)
{
    if (Fails(Syscall::RealPath)) return nullptr;
    return ::realpath(Path, Resolved);
}

ssize_t RealReadLink(const char* Path, char* Buffer, std::size_t Size)
{
    if (Fails(Syscall::ReadLink)) return -1;
    return ::readlink(Path, Buffer, Size);
}

int RealClockGetTime(clockid_t Clock, struct timespec* Now)
{
    if (Fails(Syscall::ClockGetTime)) return -1;
    return ::clock_gettime(Clock, Now);
}

int RealOpenBeneath(int Directory, const char* Path, int Flags)
{
    if (Fails(Syscall::OpenBeneath)) return -1;
    struct open_how How = {};
    How.flags = static_cast<std::uint64_t>(static_cast<unsigned>(Flags));
    How.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, Directory, Path, &How, sizeof How));
}

} // namespace

// Constant-initialised, so the table is ready before any static constructor runs.
constexpr SyscallTable RealSyscalls = {
    RealOpenAt, RealRead,      RealWrite,     RealClose,    RealFstat,    RealFstatAt,
    RealGetDents, RealLseek,   RealFtruncate, RealFchmodAt, RealFutimens, RealRealPath, RealReadLink,
    RealClockGetTime, RealOpenBeneath,
};

SyscallTable Sys = RealSyscalls;

void RestoreSyscalls() noexcept
{
    common::CancelPlannedFailure();
    Sys = RealSyscalls;
}

} // namespace platform::linux_host
