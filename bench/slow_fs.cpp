// A file system of the project's own that answers slowly, as a file server on the network does: it
// passes the directory Source through, read-only, and waits a fixed delay in every lookup (every
// look at an entry's attributes), every listing, every open (of a file, or of a directory for
// listing) and the first read of each open file. It serves requests on many threads at once, with
// parallel directory operations, so that requests made side by side are answered side by side.
//
//     slow_fs [--delay MICROSECONDS] [--with-attributes] [--release FILE --stall PATH...]
//             [--counts] SOURCE -- MOUNTPOINT [FUSE OPTIONS]
//
// --delay            the wait of each request (0: none)
// --with-attributes  listings carry each entry's attributes, as SMB and NFS READDIRPLUS do, and
//                    the kernel keeps what it learnt for a minute; without it, every look at an
//                    entry is a round trip (no attributes with listings, nothing kept)
// --counts         when unmounted, prints how many requests of each kind waited the delay
// --stall PATH       an open of PATH (below the mount, "/" first; a file, or a directory opened
//                    for listing) waits until FILE exists, or 20 seconds have passed, as a read on a
//                    dead server waits. Looking at such an entry (its kind, its size) never waits.
//
// Runs in the foreground; ends when the mount is taken away (fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Set once from the command line before the mount; only read afterwards, from any thread.
std::string Source;
std::string Release;
std::vector<std::string> Stalled;
long DelayMicroseconds = 0;
bool WithAttributes = false;
bool PrintCounts = false;

// The requests that waited, by kind; counted from any thread.
enum Kind { Lookup, Listing, OpenOfDirectory, OpenOfFile, FirstRead, Kinds };
constexpr const char* KindNames[Kinds] = {"lookups", "listings", "directory opens", "file opens", "first reads"};
std::atomic<long> Counts[Kinds];

// How long the kernel keeps entries and attributes given with listings in the mode that gives them.
constexpr double KeptSeconds = 60;

std::string Real(const char* Path)
{
    return Source + Path;
}

void RoundTrip(Kind Request)
{
    Counts[Request].fetch_add(1, std::memory_order_relaxed);
    if (DelayMicroseconds <= 0) return;
    timespec Wait{DelayMicroseconds / 1000000, (DelayMicroseconds % 1000000) * 1000};
    while (::nanosleep(&Wait, &Wait) != 0 && errno == EINTR) {
    }
}

// A stall ends by itself after this many sleeps of 10 ms (20 seconds): a program killed while it
// waits for an open here cannot end before the open does, and a test must see its end.
constexpr int MostSleeps = 2000;

// Waits while Path is one of the stalled ones and Release does not exist yet.
void StallOn(const char* Path)
{
    for (const std::string& Each : Stalled) {
        if (Each != Path) continue;
        for (int Slept = 0; Slept < MostSleeps && ::access(Release.c_str(), F_OK) != 0; ++Slept) ::usleep(10000);
        return;
    }
}

// An open file: its descriptor on Source, and whether its first read has paid the delay.
struct OpenFile {
    int Descriptor;
    std::atomic<bool> Read{false};
};

OpenFile* Opened(const fuse_file_info* Info)
{
    return reinterpret_cast<OpenFile*>(static_cast<std::uintptr_t>(Info->fh));
}

void* Init(fuse_conn_info* Connection, fuse_config* Config)
{
    Connection->want |= FUSE_CAP_PARALLEL_DIROPS;
    if (WithAttributes) {
        // Every listing with attributes, not only those the kernel guesses will be looked at.
        Connection->want |= FUSE_CAP_READDIRPLUS;
        Connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
        Config->entry_timeout = KeptSeconds;
        Config->attr_timeout = KeptSeconds;
    } else {
        Connection->want &= ~(FUSE_CAP_READDIRPLUS | FUSE_CAP_READDIRPLUS_AUTO);
        Config->entry_timeout = 0;
        Config->attr_timeout = 0;
    }
    // A name that is not there is asked for again every time, in both modes.
    Config->negative_timeout = 0;
    return nullptr;
}

void Destroy(void*)
{
    if (!PrintCounts) return;
    for (int Each = 0; Each < Kinds; ++Each) {
        std::fprintf(stderr, "%s%ld %s", Each == 0 ? "" : ", ", Counts[Each].load(), KindNames[Each]);
    }
    std::fprintf(stderr, "\n");
}

int GetAttr(const char* Path, struct stat* Info, fuse_file_info*)
{
    RoundTrip(Lookup);
    return ::lstat(Real(Path).c_str(), Info) == 0 ? 0 : -errno;
}

int ReadLink(const char* Path, char* Buffer, size_t Size)
{
    RoundTrip(Lookup);
    ssize_t Got = ::readlink(Real(Path).c_str(), Buffer, Size - 1);
    if (Got < 0) return -errno;
    Buffer[Got] = '\0';
    return 0;
}

DIR* OpenedDirectory(const fuse_file_info* Info)
{
    return reinterpret_cast<DIR*>(static_cast<std::uintptr_t>(Info->fh));
}

int OpenDir(const char* Path, fuse_file_info* Info)
{
    StallOn(Path);
    RoundTrip(OpenOfDirectory);
    DIR* Directory = ::opendir(Real(Path).c_str());
    if (Directory == nullptr) return -errno;
    Info->fh = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(Directory));
    return 0;
}

// The kernel asks for a listing a buffer at a time, from the offset where the last one ended;
// the first buffer pays for the listing. Each entry goes with the offset of the next, which the
// library needs to pass the attributes of a listing that carries them on to the kernel.
int ReadDir(const char*, void* Buffer, fuse_fill_dir_t Fill, off_t Offset, fuse_file_info* Info,
            fuse_readdir_flags Flags)
{
    if (Offset == 0) RoundTrip(Listing);
    DIR* Directory = OpenedDirectory(Info);
    ::seekdir(Directory, Offset);
    const bool Plus = (Flags & FUSE_READDIR_PLUS) != 0;
    while (const dirent* Entry = ::readdir(Directory)) {
        // The kind of each entry goes with its name, as a local file system gives it; all its
        // attributes when the listing carries them.
        struct stat Attributes {};
        auto Carried = static_cast<fuse_fill_dir_flags>(0);
        if (Plus && ::fstatat(::dirfd(Directory), Entry->d_name, &Attributes, AT_SYMLINK_NOFOLLOW) == 0) {
            Carried = FUSE_FILL_DIR_PLUS;
        } else {
            Attributes = {};
            Attributes.st_ino = Entry->d_ino;
            Attributes.st_mode = static_cast<mode_t>(DTTOIF(Entry->d_type));
        }
        if (Fill(Buffer, Entry->d_name, &Attributes, ::telldir(Directory), Carried) != 0) break;
    }
    return 0;
}

int ReleaseDir(const char*, fuse_file_info* Info)
{
    ::closedir(OpenedDirectory(Info));
    return 0;
}

int Open(const char* Path, fuse_file_info* Info)
{
    if ((Info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    StallOn(Path);
    RoundTrip(OpenOfFile);
    int Descriptor = ::open(Real(Path).c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) return -errno;
    auto* File = new (std::nothrow) OpenFile{Descriptor};
    if (File == nullptr) {
        ::close(Descriptor);
        return -ENOMEM;
    }
    Info->fh = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(File));
    return 0;
}

int Read(const char*, char* Buffer, size_t Size, off_t Offset, fuse_file_info* Info)
{
    OpenFile* File = Opened(Info);
    if (!File->Read.exchange(true)) RoundTrip(FirstRead);
    ssize_t Got = ::pread(File->Descriptor, Buffer, Size, Offset);
    return Got < 0 ? -errno : static_cast<int>(Got);
}

int ReleaseFile(const char*, fuse_file_info* Info)
{
    OpenFile* File = Opened(Info);
    ::close(File->Descriptor);
    delete File;
    return 0;
}

int Usage()
{
    std::fprintf(stderr, "usage: slow_fs [--delay MICROSECONDS] [--with-attributes] [--release FILE --stall PATH...] "
                         "[--counts] SOURCE -- MOUNTPOINT [FUSE OPTIONS]\n");
    return 2;
}

} // namespace

int main(int Argc, char** Argv)
{
    int Next = 1;
    for (; Next < Argc && std::strncmp(Argv[Next], "--", 2) == 0 && Argv[Next][2] != '\0'; ++Next) {
        const std::string Option = Argv[Next];
        if (Option == "--with-attributes" || Option == "--counts") {
            (Option == "--counts" ? PrintCounts : WithAttributes) = true;
            continue;
        }
        if (Next + 1 >= Argc) return Usage();
        const char* Value = Argv[++Next];
        if (Option == "--delay") {
            char* End = nullptr;
            DelayMicroseconds = std::strtol(Value, &End, 10);
            if (*Value == '\0' || *End != '\0' || DelayMicroseconds < 0) return Usage();
        } else if (Option == "--release") {
            Release = Value;
        } else if (Option == "--stall") {
            Stalled.emplace_back(Value);
        } else {
            return Usage();
        }
    }
    if (Next + 2 >= Argc || std::strcmp(Argv[Next + 1], "--") != 0) return Usage();
    if (!Stalled.empty() && Release.empty()) return Usage();
    Source = Argv[Next];
    fuse_operations Operations{};
    Operations.init = Init;
    Operations.destroy = Destroy;
    Operations.getattr = GetAttr;
    Operations.readlink = ReadLink;
    Operations.opendir = OpenDir;
    Operations.readdir = ReadDir;
    Operations.releasedir = ReleaseDir;
    Operations.open = Open;
    Operations.read = Read;
    Operations.release = ReleaseFile;
    // Many threads by default, so that every request a client has in flight is served at once
    // (and all of them kept when idle); a later -o max_threads=N given to the mount sets another
    // number.
    std::vector<char*> FuseArgs = {Argv[0], const_cast<char*>("-f"), const_cast<char*>("-o"),
                                   const_cast<char*>("max_threads=64,max_idle_threads=64")};
    for (int I = Next + 2; I < Argc; ++I) FuseArgs.push_back(Argv[I]);
    return fuse_main(static_cast<int>(FuseArgs.size()), FuseArgs.data(), &Operations, nullptr);
}
