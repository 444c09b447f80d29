// Fuzz target support: the rule stop, the line model, the scratch files and the short reads.
#include "tests/fuzz/fuzz_support.h"

#include "platform/linux/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzz_support {

// Ends through abort, which runs no static destructors, so the scratch directory and its files
// stay behind after a broken rule.
void Violation(const char* Rule)
{
    std::fprintf(stderr, "fuzz rule broken: %s\n", Rule);
    std::fflush(stderr);
    std::abort();
}

// Walks the bytes once, collecting the current line in Current and adding it to Lines at each line
// end. For example "A\r\n\nB" gives "A", "" and "B". Bytes past Keep are dropped, not wrapped: 300
// letters with Keep 255 give one line of 255.
std::vector<std::string> ModelLines(std::string_view Bytes, bool SkipMark, std::size_t Keep)
{
    if (SkipMark && Bytes.starts_with("\xEF\xBB\xBF")) Bytes.remove_prefix(3);
    std::vector<std::string> Lines;
    std::string Current;
    // True once a byte of the current line (not its end) has been seen.
    bool Begun = false;
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        char Ch = Bytes[I];
        // Leaves the loop rather than the function, so that a line already begun before the Ctrl-Z
        // is still added below.
        if (Ch == '\x1A') break;
        if (Ch == '\r' || Ch == '\n') {
            Lines.push_back(Current);
            Current.clear();
            Begun = false;
            // Steps over the LF of a CR LF pair; otherwise the pair would end two lines and add an
            // empty one.
            if (Ch == '\r' && I + 1 < Bytes.size() && Bytes[I + 1] == '\n') ++I;
            continue;
        }
        // Kept apart from Current because Current stays empty when Keep is 0, though the line has
        // bytes.
        Begun = true;
        if (Current.size() < Keep) Current.push_back(Ch);
    }
    if (Begun) Lines.push_back(Current);
    return Lines;
}

// ---- Scratch files ------------------------------------------------------------------------------

namespace {

void Fail(const char* What, const std::string& Path)
{
    std::fprintf(stderr, "fuzz setup failed: %s %s (errno %d)\n", What, Path.c_str(), errno);
    std::abort();
}

// The process's directory; removed with its files when the process ends normally.
struct ScratchDirectory {
    std::string Path;
    // Files and HostPaths run in parallel: the same index is the same file. The files are held by
    // pointer so that references handed out by Named survive growth of the vector.
    std::vector<std::unique_ptr<ScratchFile>> Files;
    std::vector<std::string> HostPaths;

    ScratchDirectory()
    {
        std::error_code Ignored;
        std::filesystem::path Base = std::filesystem::temp_directory_path(Ignored);
        if (Base.empty()) Base = "/tmp";
        // Lower case only, so that the upper-cased form of a path below it finds each directory by
        // its lower-case spelling at once, without listing the temp dir in every run.
        std::string Prefix = (Base / ("dorevo-fuzz-" + std::to_string(::getpid()) + "-")).string();
        // mkdir both tests and claims a name, so a directory left by an earlier process with the
        // same id is passed over and the next number tried. An error other than EEXIST stops at
        // once.
        for (unsigned Attempt = 0; Path.empty(); ++Attempt) {
            std::string Candidate = Prefix + std::to_string(Attempt);
            if (::mkdir(Candidate.c_str(), 0700) == 0) Path = Candidate;
            else if (errno != EEXIST || Attempt > 1000) Fail("mkdir", Candidate);
        }
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory()
    {
        // The files must go first, since rmdir removes only an empty directory.
        for (const std::string& File : HostPaths) ::unlink(File.c_str());
        ::rmdir(Path.c_str());
    }
};

ScratchDirectory& Directory()
{
    static ScratchDirectory Held;
    return Held;
}

} // namespace

// ---- Scratch content in memory ------------------------------------------------------------------

namespace {

using platform::linux_host::RealSyscalls;
using platform::linux_host::Sys;

bool OnDisk = false;
// The most bytes one MemoryRead may return; 0 means no limit.
std::size_t ReadChunk = 0;

// The content of the scratch files, and the open descriptors that read or write one of them.
struct MemoryFiles {
    struct Content {
        std::string HostPath;
        std::string Bytes;
    };
    struct Opened {
        int Descriptor = -1;
        // An index into Files rather than a pointer, since Files may grow while a descriptor is
        // open.
        std::size_t File = 0;
        std::size_t Position = 0;
    };
    std::vector<Content> Files;
    std::vector<Opened> Open;
};

MemoryFiles& Memory()
{
    static MemoryFiles Held;
    return Held;
}

// Null means the descriptor is not served from memory, and the callers then pass the call on to
// the host. The pointer holds only until Open next changes.
MemoryFiles::Opened* OpenedInMemory(int Descriptor)
{
    for (MemoryFiles::Opened& Each : Memory().Open) {
        if (Each.Descriptor == Descriptor) return &Each;
    }
    return nullptr;
}

std::string& ContentOf(const MemoryFiles::Opened& Opened)
{
    return Memory().Files[Opened.File].Bytes;
}

int MemoryOpenAt(int Directory, const char* Path, int Flags, mode_t Mode)
{
    // The host opens first, so a real descriptor number and the host's own errors come back. An
    // O_PATH descriptor cannot read or write and is not recorded.
    int Descriptor = RealSyscalls.OpenAt(Directory, Path, Flags, Mode);
    if (Descriptor < 0 || (Flags & O_PATH) != 0) return Descriptor;
    MemoryFiles& Held = Memory();
    for (std::size_t File = 0; File < Held.Files.size(); ++File) {
        if (Held.Files[File].HostPath != Path) continue;
        // The host has truncated only the empty file on disk, so the content in memory must be
        // emptied too.
        if ((Flags & O_TRUNC) != 0) Held.Files[File].Bytes.clear();
        Held.Open.push_back({Descriptor, File, 0});
        break;
    }
    return Descriptor;
}

ssize_t MemoryRead(int Descriptor, void* Buffer, std::size_t Count)
{
    // Applied before the descriptor is looked up, so host files are read in short pieces as well.
    // With ReadChunk 7, a request for 128 bytes returns at most 7.
    if (ReadChunk != 0) Count = std::min(Count, ReadChunk);
    MemoryFiles::Opened* Opened = OpenedInMemory(Descriptor);
    if (Opened == nullptr) return RealSyscalls.Read(Descriptor, Buffer, Count);
    const std::string& Bytes = ContentOf(*Opened);
    std::size_t Got = Opened->Position < Bytes.size() ? std::min(Count, Bytes.size() - Opened->Position) : 0;
    std::memcpy(Buffer, Bytes.data() + Opened->Position, Got);
    Opened->Position += Got;
    return static_cast<ssize_t>(Got);
}

ssize_t MemoryWrite(int Descriptor, const void* Data, std::size_t Count)
{
    MemoryFiles::Opened* Opened = OpenedInMemory(Descriptor);
    if (Opened == nullptr) return RealSyscalls.Write(Descriptor, Data, Count);
    std::string& Bytes = ContentOf(*Opened);
    // Grows the content only when the write runs past its end: 3 bytes at position 5 of a 6-byte
    // file make it 8 long. A gap left by an earlier seek past the end fills with zeros.
    if (Bytes.size() < Opened->Position + Count) Bytes.resize(Opened->Position + Count, '\0');
    std::memcpy(Bytes.data() + Opened->Position, Data, Count);
    Opened->Position += Count;
    return static_cast<ssize_t>(Count);
}

int MemoryFstat(int Descriptor, struct stat* Info)
{
    int Result = RealSyscalls.Fstat(Descriptor, Info);
    MemoryFiles::Opened* Opened = OpenedInMemory(Descriptor);
    // The file on disk is empty, so only the size is replaced; the other fields stay the host's.
    if (Result == 0 && Opened != nullptr) Info->st_size = static_cast<off_t>(ContentOf(*Opened).size());
    return Result;
}

// Works out the target from the start, the position or the end: SEEK_END with -3 on 10 bytes gives
// 7. A target past the end is allowed, as on the host; the position changes only on success.
off_t MemoryLseek(int Descriptor, off_t Offset, int Whence)
{
    MemoryFiles::Opened* Opened = OpenedInMemory(Descriptor);
    if (Opened == nullptr) return RealSyscalls.Lseek(Descriptor, Offset, Whence);
    auto Size = static_cast<off_t>(ContentOf(*Opened).size());
    off_t Base = Whence == SEEK_CUR ? static_cast<off_t>(Opened->Position) : Whence == SEEK_END ? Size : 0;
    off_t Target = Base + Offset;
    // The content is all data: no holes.
    if ((Whence == SEEK_DATA || Whence == SEEK_HOLE) && Offset >= Size) {
        errno = ENXIO;
        return -1;
    }
    if (Whence == SEEK_DATA) Target = Offset;
    // The end of a file counts as a hole, so from any offset inside the data the next hole is at
    // Size.
    if (Whence == SEEK_HOLE) Target = Size;
    if (Target < 0) {
        errno = EINVAL;
        return -1;
    }
    Opened->Position = static_cast<std::size_t>(Target);
    return Target;
}

int MemoryFtruncate(int Descriptor, off_t Length)
{
    MemoryFiles::Opened* Opened = OpenedInMemory(Descriptor);
    if (Opened == nullptr) return RealSyscalls.Ftruncate(Descriptor, Length);
    ContentOf(*Opened).resize(static_cast<std::size_t>(Length), '\0');
    return 0;
}

int MemoryClose(int Descriptor)
{
    std::vector<MemoryFiles::Opened>& Open = Memory().Open;
    // The record must go with the descriptor: the host reuses numbers, and a later open of another
    // file would otherwise be served this content.
    Open.erase(std::remove_if(Open.begin(), Open.end(), [&](const MemoryFiles::Opened& Each) { return Each.Descriptor == Descriptor; }),
               Open.end());
    return RealSyscalls.Close(Descriptor);
}

// The table serves the scratch files from memory from the first one on, reads cut short or not.
void ServeFromMemory() noexcept
{
    Sys.OpenAt = MemoryOpenAt;
    Sys.Read = MemoryRead;
    Sys.Write = MemoryWrite;
    Sys.Fstat = MemoryFstat;
    Sys.Lseek = MemoryLseek;
    Sys.Ftruncate = MemoryFtruncate;
    Sys.Close = MemoryClose;
}

// Null when the content is kept on disk; Write and Read choose their route by this.
MemoryFiles::Content* ContentNamed(const std::string& HostPath)
{
    for (MemoryFiles::Content& Each : Memory().Files) {
        if (Each.HostPath == HostPath) return &Each;
    }
    return nullptr;
}

} // namespace

ScratchFile::ScratchFile(std::string HostPath) : Host(std::move(HostPath))
{
    std::string Converted = Host;
    std::replace(Converted.begin(), Converted.end(), '/', '\\');
    if (Converted.size() > support::ShortString::MaxLength) Fail("path too long", Host);
    Program = support::ShortString(Converted);
    // Creates the file on disk in both modes, because MemoryOpenAt still opens it through the
    // host.
    WriteOnDisk("");
    if (OnDisk) return;
    Memory().Files.push_back({Host, {}});
    ServeFromMemory();
}

ScratchFile& ScratchFile::Named(const char* Name)
{
    ScratchDirectory& Dir = Directory();
    std::string HostPath = Dir.Path + "/" + Name;
    for (std::size_t I = 0; I < Dir.HostPaths.size(); ++I) {
        if (Dir.HostPaths[I] == HostPath) return *Dir.Files[I];
    }
    Dir.HostPaths.push_back(HostPath);
    // The constructor is private, so make_unique could not call it.
    Dir.Files.push_back(std::unique_ptr<ScratchFile>(new ScratchFile(HostPath)));
    return *Dir.Files.back();
}

void ScratchFile::Write(std::string_view Bytes) const
{
    if (MemoryFiles::Content* Content = ContentNamed(Host)) {
        Content->Bytes.assign(Bytes);
        return;
    }
    WriteOnDisk(Bytes);
}

std::string ScratchFile::Read() const
{
    if (const MemoryFiles::Content* Content = ContentNamed(Host)) return Content->Bytes;
    return ReadOnDisk();
}

void ScratchFile::WriteOnDisk(std::string_view Bytes) const
{
    int Descriptor = ::open(Host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Descriptor < 0) Fail("open for writing", Host);
    while (!Bytes.empty()) {
        // The host may take fewer bytes than offered, so the loop drops what was written and
        // offers the rest. An interrupted call is retried, and a result of 0 counts as failure so
        // that the loop cannot spin.
        ssize_t Written = ::write(Descriptor, Bytes.data(), Bytes.size());
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) Fail("write", Host);
        Bytes.remove_prefix(static_cast<std::size_t>(Written));
    }
    if (::close(Descriptor) != 0) Fail("close", Host);
}

std::string ScratchFile::ReadOnDisk() const
{
    int Descriptor = ::open(Host.c_str(), O_RDONLY | O_CLOEXEC);
    if (Descriptor < 0) Fail("open for reading", Host);
    std::string Bytes;
    char Block[4096];
    for (;;) {
        ssize_t Got = ::read(Descriptor, Block, sizeof Block);
        if (Got < 0 && errno == EINTR) continue;
        if (Got < 0) Fail("read", Host);
        if (Got == 0) break;
        Bytes.append(Block, static_cast<std::size_t>(Got));
    }
    ::close(Descriptor);
    return Bytes;
}

// ---- Short reads and the replay ------------------------------------------------------------------

void LimitReads(std::size_t Chunk) noexcept
{
    // Stays in force until the next call, so a target that sets a limit must pass 0 to lift it.
    ReadChunk = Chunk;
    // On disk only the reads change; in memory the table already goes through MemoryRead.
    if (Sys.Read != MemoryRead) Sys.Read = MemoryRead;
}

void ContentOnDisk() noexcept
{
    // Only the ScratchFile constructor looks at this flag, so it must be set before the first
    // Named; a file made earlier stays in memory.
    OnDisk = true;
}

} // namespace fuzz_support
