// Files read ahead with a listing: the small files of a directory that the program reads right
// after listing it (its description files) are read whole by the helper that reads the listing
// ahead, and a tree read of one of them in the same cache generation is served from those bytes.
// Never included outside platform/linux and the tests.
#pragma once

#include "platform/platform.h"
#include "platform/linux/host_directories.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform::linux_host {

// At most this many files are read ahead with one listing, of at most FileAheadBytes in all.
constexpr std::size_t MaxFilesAhead = 4;
constexpr std::size_t FileAheadBytes = 64 * 1024;

// One file read ahead: its host name in its directory, and where its bytes lie in the bytes read
// with it.
struct FileAhead {
    char Name[MaxHostName + 1] = {};
    std::uint16_t NameLength = 0;
    std::uint32_t Offset = 0;
    std::uint32_t Length = 0;
};

// The files read ahead with one listing.
struct FilesAhead {
    FileAhead Files[MaxFilesAhead];
    std::size_t Count = 0;
    char* Bytes = nullptr;  // FileAheadBytes from malloc, or none
    std::size_t Used = 0;
};

// Reads the rest of the directory open at Directory into the room after the Length bytes of
// entries already in Batch (Room in all): true when the end was reached, so the batch holds every
// entry; the entries read stay in the batch for the listing.
bool ReadToTheEnd(int Directory, char* Batch, std::size_t& Length, std::size_t Room) noexcept;

// Reads, on the calling thread, the files among Names that a tree read will open next in the
// directory open at Directory (opened inside the tree), into Into: for each name (as the tree read
// writes it), the one spelling that read would take from the whole listing, when that is a
// regular file; Batch holds Length bytes of dirent64 records, the directory's first (all of them
// when Whole), in Room bytes. Where that choice needs the whole listing, the rest of it is read
// into the room left and Length grows. A file that cannot be opened without following a link,
// read whole, or fit is left out, to be read when due.
void ReadFilesAhead(int Directory, char* Batch, std::size_t& Length, std::size_t Room, bool Whole,
                    std::span<const std::string_view> Names, FilesAhead& Into) noexcept;

// Keeps the files read with the listing of the directory at Directory, taken in this program
// step, in place of those kept before, whose room (or none) Files gets back; nothing changes
// hands while one of those kept before is still open.
void KeepFilesAhead(std::string_view Directory, FilesAhead& Files) noexcept;

// A tree read of the regular file at Path: true when it was read ahead with its directory's
// listing in this cache generation, and not served yet; F then reads those bytes.
[[nodiscard]] bool OpenFileAhead(const HostPath& Path, File& F) noexcept;

// The services of a file opened by OpenFileAhead.
[[nodiscard]] bool IsFileAhead(const File& F) noexcept;
[[nodiscard]] std::int64_t ReadFileAhead(File& F, char* Buffer, std::size_t Count) noexcept;
[[nodiscard]] std::int64_t FileAheadLength(const File& F) noexcept;
void CloseFileAhead(File& F) noexcept;

// Drops what is kept (at the end of a scan).
void DropFilesAhead() noexcept;

} // namespace platform::linux_host
