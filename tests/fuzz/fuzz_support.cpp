// Fuzz target support: the rule stop, the line model, the scratch files and the short reads.
#include "tests/fuzz/fuzz_support.h"

#include "platform/posix/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace fuzz_support {

void Violation(const char* Rule)
{
    std::fprintf(stderr, "fuzz rule broken: %s\n", Rule);
    std::fflush(stderr);
    std::abort();
}

std::vector<std::string> ModelLines(std::string_view Bytes, bool SkipMark)
{
    constexpr std::size_t MaxLine = 255;
    if (SkipMark && Bytes.starts_with("\xEF\xBB\xBF")) Bytes.remove_prefix(3);
    std::vector<std::string> Lines;
    std::string Current;
    // True once a byte of the current line (not its end) has been seen.
    bool Begun = false;
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
        char Ch = Bytes[I];
        if (Ch == '\x1A') break;
        if (Ch == '\r' || Ch == '\n') {
            Lines.push_back(Current);
            Current.clear();
            Begun = false;
            if (Ch == '\r' && I + 1 < Bytes.size() && Bytes[I + 1] == '\n') ++I;
            continue;
        }
        Begun = true;
        if (Current.size() < MaxLine) Current.push_back(Ch);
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
    std::vector<std::unique_ptr<ScratchFile>> Files;
    std::vector<std::string> HostPaths;

    ScratchDirectory()
    {
        std::error_code Ignored;
        std::filesystem::path Base = std::filesystem::temp_directory_path(Ignored);
        if (Base.empty()) Base = "/tmp";
        std::string Pattern = (Base / "dorevo-fuzz-XXXXXX").string();
        if (::mkdtemp(Pattern.data()) == nullptr) Fail("mkdtemp", Pattern);
        Path = Pattern;
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory()
    {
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

ScratchFile::ScratchFile(std::string HostPath) : Host(std::move(HostPath))
{
    std::string Converted = Host;
    std::replace(Converted.begin(), Converted.end(), '/', '\\');
    if (Converted.size() > support::ShortString::MaxLength) Fail("path too long", Host);
    Program = support::ShortString(Converted);
    Write("");
}

ScratchFile& ScratchFile::Named(const char* Name)
{
    ScratchDirectory& Dir = Directory();
    std::string HostPath = Dir.Path + "/" + Name;
    for (std::size_t I = 0; I < Dir.HostPaths.size(); ++I) {
        if (Dir.HostPaths[I] == HostPath) return *Dir.Files[I];
    }
    Dir.HostPaths.push_back(HostPath);
    Dir.Files.push_back(std::unique_ptr<ScratchFile>(new ScratchFile(HostPath)));
    return *Dir.Files.back();
}

void ScratchFile::Write(std::string_view Bytes) const
{
    int Descriptor = ::open(Host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (Descriptor < 0) Fail("open for writing", Host);
    while (!Bytes.empty()) {
        ssize_t Written = ::write(Descriptor, Bytes.data(), Bytes.size());
        if (Written < 0 && errno == EINTR) continue;
        if (Written <= 0) Fail("write", Host);
        Bytes.remove_prefix(static_cast<std::size_t>(Written));
    }
    if (::close(Descriptor) != 0) Fail("close", Host);
}

std::string ScratchFile::Read() const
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

// ---- Short reads --------------------------------------------------------------------------------

namespace {

std::size_t ReadChunk = 0;

ssize_t ShortRead(int Descriptor, void* Buffer, std::size_t Count)
{
    return platform::posix::RealSyscalls.Read(Descriptor, Buffer, std::min(Count, ReadChunk));
}

} // namespace

void LimitReads(std::size_t Chunk) noexcept
{
    ReadChunk = Chunk;
    platform::posix::Sys.Read = Chunk == 0 ? platform::posix::RealSyscalls.Read : ShortRead;
}

} // namespace fuzz_support
