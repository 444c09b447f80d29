// A file system of the tests' own that stalls: it passes the directory Source through, read-only,
// and an open of any of the Blocked paths (a file, or a directory opened for listing) waits until
// the file Release exists (or 20 seconds have passed), as a read on a dead network server waits.
// Looking at those entries (their kind, their size) never waits, so a listing of their directory
// does not.
//
//     stalling_fs SOURCE RELEASE BLOCKED... -- MOUNTPOINT [FUSE OPTIONS]
//
// Runs in the foreground, multi-threaded, so that one stalled open holds up nothing else; ends
// when the mount is taken away (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string Source;
std::string Release;
std::vector<std::string> Blocked;

std::string Real(const char* Path)
{
    return Source + Path;
}

// A stall ends by itself after this many naps of 10 ms (20 seconds): a program killed while it
// waits for an open here cannot end before the open does, and a test must see its end.
constexpr int MostNaps = 2000;

// Waits while Path is one of the blocked ones and Release does not exist yet.
void StallOn(const char* Path)
{
    for (const std::string& Each : Blocked) {
        if (Each != Path) continue;
        for (int Naps = 0; Naps < MostNaps && ::access(Release.c_str(), F_OK) != 0; ++Naps) ::usleep(10000);
        return;
    }
}

void* Init(fuse_conn_info*, fuse_config* Config)
{
    // Every look at an entry reaches the file system: nothing is kept in the kernel between them.
    Config->entry_timeout = 0;
    Config->attr_timeout = 0;
    Config->negative_timeout = 0;
    return nullptr;
}

int GetAttr(const char* Path, struct stat* Info, fuse_file_info*)
{
    return ::lstat(Real(Path).c_str(), Info) == 0 ? 0 : -errno;
}

int ReadLink(const char* Path, char* Buffer, size_t Size)
{
    ssize_t Got = ::readlink(Real(Path).c_str(), Buffer, Size - 1);
    if (Got < 0) return -errno;
    Buffer[Got] = '\0';
    return 0;
}

int OpenDir(const char* Path, fuse_file_info*)
{
    StallOn(Path);
    return 0;
}

int ReadDir(const char* Path, void* Buffer, fuse_fill_dir_t Fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    DIR* Directory = ::opendir(Real(Path).c_str());
    if (Directory == nullptr) return -errno;
    // The kind of each entry goes with its name, as a local file system gives it.
    while (const dirent* Entry = ::readdir(Directory)) {
        struct stat Info {};
        Info.st_ino = Entry->d_ino;
        Info.st_mode = static_cast<mode_t>(DTTOIF(Entry->d_type));
        if (Fill(Buffer, Entry->d_name, &Info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
    }
    ::closedir(Directory);
    return 0;
}

int Open(const char* Path, fuse_file_info* Info)
{
    if ((Info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    StallOn(Path);
    int Descriptor = ::open(Real(Path).c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) return -errno;
    Info->fh = static_cast<std::uint64_t>(Descriptor);
    return 0;
}

int Read(const char*, char* Buffer, size_t Size, off_t Offset, fuse_file_info* Info)
{
    ssize_t Got = ::pread(static_cast<int>(Info->fh), Buffer, Size, Offset);
    return Got < 0 ? -errno : static_cast<int>(Got);
}

int ReleaseFile(const char*, fuse_file_info* Info)
{
    ::close(static_cast<int>(Info->fh));
    return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
    int Split = 1;
    while (Split < Argc && std::strcmp(Argv[Split], "--") != 0) ++Split;
    if (Split < 3 || Split + 1 >= Argc) {
        std::fprintf(stderr, "usage: stalling_fs SOURCE RELEASE BLOCKED... -- MOUNTPOINT [FUSE OPTIONS]\n");
        return 2;
    }
    Source = Argv[1];
    Release = Argv[2];
    for (int I = 3; I < Split; ++I) Blocked.emplace_back(Argv[I]);
    fuse_operations Operations{};
    Operations.init = Init;
    Operations.getattr = GetAttr;
    Operations.readlink = ReadLink;
    Operations.opendir = OpenDir;
    Operations.readdir = ReadDir;
    Operations.open = Open;
    Operations.read = Read;
    Operations.release = ReleaseFile;
    std::vector<char*> FuseArgs = {Argv[0], const_cast<char*>("-f")};
    for (int I = Split + 1; I < Argc; ++I) FuseArgs.push_back(Argv[I]);
    return fuse_main(static_cast<int>(FuseArgs.size()), FuseArgs.data(), &Operations, nullptr);
}
