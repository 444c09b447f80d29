// Files read ahead with a listing. The helper that reads a listing ahead also reads, whole, the
// few small regular files of its first batch that the scan is known to read next; when the scan
// takes that listing, their bytes are kept, and a tree read of one of them within the same cache
// generation gives those bytes instead of opening the file. A file is opened, checked and read
// just as a tree read would (inside the tree, never through a link, no further than its size at
// opening); whatever fails is left to be read when due.
#include "platform/linux/files_ahead.h"

#include "platform/common/letter_case.h"
#include "platform/common/raw_tables.h"
#include "platform/linux/cache_generation.h"
#include "platform/linux/syscalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <utility>

namespace platform::linux_host {

using common::Forever;

namespace {

// Handles of files read ahead lie below NoFileHandle, one per file kept.
constexpr FileHandle FirstHandle = NoFileHandle - 1;

// The description files of the directory listed last, read ahead with its listing, until served.
struct KeptFiles {
    HostPath Directory;
    std::uint64_t Generation = 0;  // the cache generation they were kept in; 0: nothing kept
    FilesAhead Files;
    bool Served[MaxFilesAhead] = {};
    bool Open[MaxFilesAhead] = {};
};

KeptFiles& FilesOfLastListing() noexcept
{
    return Forever<KeptFiles>();
}

bool AnyOpen(const KeptFiles& K) noexcept
{
    return std::find(std::begin(K.Open), std::end(K.Open), true) != std::end(K.Open);
}

std::size_t NumberOf(const File& F) noexcept
{
    return static_cast<std::size_t>(FirstHandle - F.Handle);
}

// Reads the regular file Name of the directory open at Directory whole into the room left in
// Into. A name of the directory's own entries, opened without following a link, stays inside
// the directory, which was opened inside the tree.
void ReadOneAhead(int Directory, std::string_view Name, FilesAhead& Into) noexcept
{
    char Text[MaxHostName + 1];
    std::memcpy(Text, Name.data(), Name.size());
    Text[Name.size()] = '\0';
    int Descriptor = Sys.OpenAt(Directory, Text, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0);
    if (Descriptor < 0) return;
    struct stat Info;
    std::size_t Room = FileAheadBytes - Into.Used;
    bool Fits = Sys.Fstat(Descriptor, &Info) == 0 && S_ISREG(Info.st_mode) && Info.st_size >= 0 &&
                static_cast<std::uint64_t>(Info.st_size) <= Room;
    std::size_t Wanted = Fits ? static_cast<std::size_t>(Info.st_size) : 0;
    std::size_t Got = 0;
    bool Whole = Fits;
    while (Whole && Got < Wanted) {
        ssize_t Read = Sys.Read(Descriptor, Into.Bytes + Into.Used + Got, Wanted - Got);
        if (Read < 0 && errno == EINTR) continue;
        if (Read < 0) Whole = false;
        if (Read <= 0) break;
        Got += static_cast<std::size_t>(Read);
    }
    Sys.Close(Descriptor);
    if (!Whole) return;
    FileAhead& File = Into.Files[Into.Count++];
    std::memcpy(File.Name, Name.data(), Name.size());
    File.NameLength = static_cast<std::uint16_t>(Name.size());
    File.Offset = static_cast<std::uint32_t>(Into.Used);
    File.Length = static_cast<std::uint32_t>(Got);
    Into.Used += Got;
}

// Whether a tree read tries an entry of this kind at all: regular files, links and entries whose
// kind the directory did not tell.
bool TriedByTreeRead(unsigned char Kind) noexcept
{
    return Kind == DT_REG || Kind == DT_LNK || Kind == DT_UNKNOWN;
}

// The entry of the batch that a tree read of Wanted (as written) would open first: the exact
// spelling, else the first other spelling in listing order, passing over entries of a kind it
// never tries. Null when the batch holds none.
const struct dirent64* SpellingChosen(const char* Batch, std::size_t Length, std::string_view Wanted) noexcept
{
    const struct dirent64* Other = nullptr;
    for (std::size_t Position = 0; Position < Length;) {
        const auto* Raw = reinterpret_cast<const struct dirent64*>(Batch + Position);
        Position += Raw->d_reclen;
        std::string_view Name(Raw->d_name);
        if (!TriedByTreeRead(Raw->d_type) || IsDotName(Name)) continue;
        if (Name == Wanted) return Raw;
        if (Other == nullptr && common::LowerNameAmong(Name, std::span(&Wanted, 1))) Other = Raw;
    }
    return Other;
}

} // namespace

bool ReadToTheEnd(int Directory, char* Batch, std::size_t& Length, std::size_t Room) noexcept
{
    for (;;) {
        ssize_t Got = Sys.GetDents(Directory, Batch + Length, Room - Length);
        if (Got == 0) return true;
        // A read that fails, or finds no room for the next entry, leaves the end unknown.
        if (Got < 0) return false;
        Length += static_cast<std::size_t>(Got);
    }
}


void ReadFilesAhead(int Directory, char* Batch, std::size_t& Length, std::size_t Room, bool Whole,
                    std::span<const std::string_view> Names, FilesAhead& Into) noexcept
{
    Into.Count = 0;
    Into.Used = 0;
    if (Into.Bytes == nullptr || Names.empty()) return;
    for (std::string_view Wanted : Names) {
        if (Into.Count == MaxFilesAhead) break;
        const struct dirent64* Chosen = SpellingChosen(Batch, Length, Wanted);
        // Another spelling is the one read only where the directory holds no exact one, which
        // only the whole listing can tell.
        if (Chosen != nullptr && std::string_view(Chosen->d_name) != Wanted && !Whole) {
            Whole = ReadToTheEnd(Directory, Batch, Length, Room);
            Chosen = Whole ? SpellingChosen(Batch, Length, Wanted) : nullptr;
        }
        if (Chosen != nullptr && Chosen->d_type == DT_REG) ReadOneAhead(Directory, Chosen->d_name, Into);
    }
}

void KeepFilesAhead(std::string_view Directory, FilesAhead& Files) noexcept
{
    KeptFiles& K = FilesOfLastListing();
    if (AnyOpen(K)) return;
    K.Generation = 0;
    if (Files.Count == 0 || !K.Directory.Assign(Directory)) return;
    // A buffer swap: the room kept before goes to the read-ahead for its next files.
    std::swap(K.Files, Files);
    std::fill(std::begin(K.Served), std::end(K.Served), false);
    K.Generation = CurrentCacheGeneration();
}

bool OpenFileAhead(const HostPath& Path, File& F) noexcept
{
    KeptFiles& K = FilesOfLastListing();
    if (K.Generation == 0 || K.Generation != CurrentCacheGeneration()) return false;
    for (std::size_t Number = 0; Number < K.Files.Count; ++Number) {
        const FileAhead& Each = K.Files.Files[Number];
        HostPath Candidate;
        if (K.Served[Number] || !Candidate.Assign(K.Directory.View()) ||
            !Candidate.Append(std::string_view(Each.Name, Each.NameLength)) || Candidate.View() != Path.View()) {
            continue;
        }
        // Served once: a second read of it in the same step opens the file.
        K.Served[Number] = true;
        K.Open[Number] = true;
        F.Handle = FirstHandle - static_cast<FileHandle>(Number);
        F.ReadLimit = Each.Length;
        return true;
    }
    return false;
}

bool IsFileAhead(const File& F) noexcept
{
    return F.Handle <= FirstHandle && NumberOf(F) < MaxFilesAhead && FilesOfLastListing().Open[NumberOf(F)];
}

std::int64_t ReadFileAhead(File& F, char* Buffer, std::size_t Count) noexcept
{
    const FileAhead& Each = FilesOfLastListing().Files.Files[NumberOf(F)];
    std::size_t Left = static_cast<std::size_t>(F.ReadLimit);
    std::size_t Given = std::min(Count, Left);
    std::memcpy(Buffer, FilesOfLastListing().Files.Bytes + Each.Offset + (Each.Length - Left), Given);
    F.ReadLimit -= static_cast<std::int64_t>(Given);
    return static_cast<std::int64_t>(Given);
}

std::int64_t FileAheadLength(const File& F) noexcept
{
    return FilesOfLastListing().Files.Files[NumberOf(F)].Length;
}

void CloseFileAhead(File& F) noexcept
{
    FilesOfLastListing().Open[NumberOf(F)] = false;
    F = File{};
}

void DropFilesAhead() noexcept
{
    KeptFiles& K = FilesOfLastListing();
    if (AnyOpen(K)) return;
    K.Generation = 0;
    K.Files.Count = 0;
    std::free(K.Files.Bytes);
    K.Files.Bytes = nullptr;
}

} // namespace platform::linux_host
