// Host services: the whole contract between Dorevo and the machine it runs on. The rest of the
// program sees DOS-form paths ("\" and ":" separators) and code page 866 bytes only; everything
// host-shaped (POSIX paths, UTF-8 names, st_mode, signals, errno) is mapped behind this header.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <source_location>
#include <string_view>

namespace platform {

// ---- Start-up --------------------------------------------------------------------------------

// Called first by the program entry: keeps the command line, ignores SIGPIPE and SIGXFSZ (a
// failed write is then reported as a failed write), reopens descriptors 0-2 on /dev/null when
// they are closed, and installs the fault handlers on an alternate signal stack.
void Start(int Argc, char** Argv);

// ---- Console -----------------------------------------------------------------------------------

// Writes the bytes to standard output at once and unchanged; errors are ignored.
// Async-signal-safe.
void ConsoleWrite(std::string_view Bytes) noexcept;

// ---- Command line ------------------------------------------------------------------------------

// The number of arguments, the program's own name left out.
int ArgCount() noexcept;
// Argument Index (1-based) in program form: every "/" turned into "\", and converted to code
// page 866 where it is valid UTF-8 whose every character exists there (else its bytes pass
// unchanged). The empty text beyond the count. Valid until the process ends.
std::string_view Arg(int Index) noexcept;

// ---- Heap ---------------------------------------------------------------------------------------

// Bytes the program holds on its heap now; returns to its former value when everything taken
// since has been released.
std::int64_t HeapInUse() noexcept;
// The size of the largest block the heap can hand out now, but not more than Limit.
std::size_t LargestFreeBlock(std::size_t Limit) noexcept;

// Test hooks on the allocations made through operator new (every form; a retry after the
// new-handler is an attempt of its own). AllocationCount: the attempts since the start or the
// last ResetAllocationCount, which also cancels a plan. FailAllocations: attempt Nth (1-based,
// counted from this call) comes back empty, as if the heap were exhausted, and with FromNthOn
// every later one too; Nth 0 cancels the plan. LargestFreeBlock is not affected.
std::uint64_t AllocationCount() noexcept;
void ResetAllocationCount() noexcept;
void FailAllocations(std::uint64_t Nth, bool FromNthOn) noexcept;

// ---- End of program and run-time errors ---------------------------------------------------------

using ExitHandler = void (*)();

// Handlers run newest first at every end of the program: the normal end, Exit, a run-time error
// and a fault signal. In a signal they run inside the handler, so they must be async-signal-safe.
void AddExitHandler(ExitHandler Handler);

// Ends the process with the code after the exit handlers have run.
[[noreturn]] void Exit(int Code);

// The source file of a place in the program, kept scrambled, and its line.
struct SourcePlace {
    static constexpr std::size_t MaxFileLength = 48;
    char ScrambledFile[MaxFileLength] = {};
    std::uint8_t FileLength = 0;
    std::uint32_t Line = 0;

    static constexpr unsigned char ScrambleKey = 0x5A;
    // The place of the call; only the file's base name is kept.
    static constexpr SourcePlace Here(std::source_location Where = std::source_location::current()) noexcept
    {
        SourcePlace Place;
        std::string_view File = Where.file_name();
        std::size_t Slash = File.find_last_of('/');
        if (Slash != std::string_view::npos) File.remove_prefix(Slash + 1);
        if (File.size() > MaxFileLength) File = File.substr(0, MaxFileLength);
        for (std::size_t I = 0; I < File.size(); ++I) {
            Place.ScrambledFile[I] = static_cast<char>(static_cast<unsigned char>(File[I]) ^ ScrambleKey ^ (I & 0x1F));
        }
        Place.FileLength = static_cast<std::uint8_t>(File.size());
        Place.Line = Where.line();
        return Place;
    }
};

// Stops the program with run-time error Number raised at Where: records the number and an error
// address that LocateErrorAddress places at Where, then ends the process through the exit
// handlers with the number as exit code.
[[noreturn]] void RunError(std::int32_t Number, SourcePlace Where = SourcePlace::Here());

// The pending run-time error: its number (0 when none) and code address (0 when none).
std::int32_t ErrorNumber() noexcept;
std::uint32_t ErrorAddress() noexcept;
void ClearErrorAddress() noexcept;
// Places an error address: true with the source file's base name (unscrambled into a buffer that
// lives until the process ends) and line when the address is that of a RunError call.
bool LocateErrorAddress(std::uint32_t Address, std::string_view& File, std::uint32_t& Line) noexcept;

// ---- Text ----------------------------------------------------------------------------------------

// One line of strict UTF-8 (no overlong forms, no surrogates, nothing beyond U+10FFFF) taken to
// code page 866 as its pieces arrive: each character the code page lacks becomes "?", and the
// first Room characters are kept. Valid tells, once the line has ended, whether the whole line
// was such UTF-8 (no character left unfinished).
struct Utf8Line {
    static constexpr std::size_t Room = 255;
    char Converted[Room];
    std::size_t Length = 0;
    bool Broken = false;           // a byte that strict UTF-8 does not allow was met
    std::uint8_t Pending = 0;      // continuation bytes the character being read still needs
    char32_t Code = 0;
    char32_t Least = 0;            // the smallest character its length may stand for
    [[nodiscard]] bool Valid() const noexcept { return !Broken && Pending == 0; }
};
void FeedUtf8Line(Utf8Line& Line, std::string_view Piece) noexcept;

struct File;

// ---- Directory listing --------------------------------------------------------------------------

// Attribute bits as the directory search gives them.
inline constexpr std::uint8_t AttrReadOnly = 0x01;
inline constexpr std::uint8_t AttrHidden = 0x02;
inline constexpr std::uint8_t AttrSystem = 0x04;
inline constexpr std::uint8_t AttrVolumeLabel = 0x08;
inline constexpr std::uint8_t AttrDirectory = 0x10;
inline constexpr std::uint8_t AttrArchive = 0x20;
inline constexpr std::uint8_t AttrAll = 0x3F;

// Why an entry that exists on the host cannot be taken as it is.
enum class EntryProblem : std::uint8_t {
    None,
    BadName,      // holds "\", ":", "*", "?" or a byte below 32; Name shows each such byte as "?"
    LeadsOutside, // a symbolic link whose target lies outside the confined tree
};

// Identity of a host directory or file (device and inode).
struct HostIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

// A compact link to one host file: the host directory it was listed in and its host name.
struct HostFileLink {
    std::uint32_t Directory = 0;  // an id that the platform keeps for the process's life
    std::string_view HostName;    // valid until the next call on the listing that gave it
};

// A listing whose pattern holds a wildcard costs no stat per regular file: it leaves Size at 0
// and AttrReadOnly clear. A pattern that names one entry fills both.
struct ListedEntry {
    std::string_view Name;        // program form, code page 866; valid until the next call
    std::uint8_t Attr = 0;        // AttrDirectory or AttrArchive, AttrReadOnly when the owner may not write
    std::int32_t Size = 0;        // bytes, 2147483647 for 2 GiB or more; 0 for a directory
    EntryProblem Problem = EntryProblem::None;
    bool IsLink = false;          // reached through a symbolic link
    HostIdentity Identity;        // of the directory or file itself, links followed
    HostFileLink Link;
};

// An open listing; opaque to the caller.
struct Listing;

// Opens a listing of Pattern (a directory path followed by a name pattern where "*" and "?"
// are wildcards and "*.*" matches every name; case is ignored) for the entries whose kind
// Mask allows, and gives the first entry. Entries come in the host's own order, "." and ".."
// included. Only regular files and directories are listed (a symbolic link as what it leads
// to); other kinds and dangling links are left out silently. Returns 0 and sets Handle on
// success; a non-zero status when nothing matches or the directory cannot be listed (Handle is
// then null and needs no release).
int FindFirst(std::string_view Pattern, std::uint8_t Mask, Listing*& Handle, ListedEntry& Entry);
// Gives the next entry: 0, or a non-zero status when there is none or the listing fails.
int FindNext(Listing* Handle, ListedEntry& Entry);
void FindClose(Listing* Handle);
// The identity of the directory a listing reads.
HostIdentity ListingIdentity(const Listing* Handle);

// Symbolic links met by the scan, the description reader and the size look-ups are followed
// only while their targets stay inside the tree at ProgramPath; the others are listed with
// EntryProblem::LeadsOutside and are never opened for the tree. Paths named by the user
// (outputs, header, footer) are not affected.
void ConfineTreeTo(std::string_view ProgramPath);

// Binds a directory's program path (as the scan built it) to the very host directory that a
// listing gave, replacing an earlier binding of the same path in any letter case; later
// resolutions of that path and of paths below it start there.
void BindDirectory(std::string_view ProgramPath, const HostFileLink& Link);

// The size of the very host file a listing gave: 2147483647 for 2 GiB or more, -1 when it
// cannot be read (gone since, or no longer a regular file).
std::int32_t LinkedFileSize(std::uint32_t Directory, std::string_view HostName) noexcept;

// Sizes read a bounded few entries ahead of their use, by a helper thread, between
// BeginSizeLookAhead and EndSizeLookAhead. SizeAhead asks for the size of the very host file a
// listing gave; SizeWhenDue gives it when it is due: read by the helper since it was asked for,
// or read now when the helper has not begun it, or when it was not asked for (*Size then holds
// SizeNotRead). Sizes are due in the order they were asked for; the name and *Size stay in place
// until then. The file HeldBack (one being written, say) is never read early: when an entry
// turns out to be that very file, SizeWhenDue gives SizeOfHeldBack and the caller sizes it as it
// stands. EndSizeLookAhead stops the helper.
inline constexpr std::int32_t SizeNotRead = INT32_MIN;
inline constexpr std::int32_t SizeOfHeldBack = INT32_MIN + 2;
void BeginSizeLookAhead(const File* HeldBack);
void SizeAhead(std::uint32_t Directory, std::string_view HostName, std::int32_t* Size) noexcept;
[[nodiscard]] std::int32_t SizeWhenDue(std::uint32_t Directory, std::string_view HostName, std::int32_t* Size) noexcept;
void EndSizeLookAhead();

// ---- Files ------------------------------------------------------------------------------------

struct File {
    int Descriptor = -1;
    std::int64_t ReadLimit = -1; // bytes that may still be read, -1 for no limit
};

enum class OpenMode : std::uint8_t {
    Read,             // an existing file of any kind the user named, from its start
    ReadTreeRegular,  // a regular file found in the tree: exact spelling first, then any case; never a
                      // link leading outside, never a FIFO or device; read up to its size at opening
    ReadOnly,         // an existing file, read access only (a read-only file opens too)
    CreateWrite,      // created or emptied, for writing; a new file takes the spelling the user typed
    ReadWriteExisting // an existing file, read and write, positioned at its start
};

// Opens the program path. False on every failure (missing, a directory, read-only for the
// writing modes, a name with "*", "?" or ":", ...); nothing is printed.
bool OpenFile(std::string_view ProgramPath, OpenMode Mode, File& F);
// Reads up to Count bytes: the number read, 0 at the end, -1 on error.
std::int64_t ReadFile(File& F, char* Buffer, std::size_t Count);
// Writes all Count bytes unless an error stops it: the number written, -1 on error.
std::int64_t WriteFile(File& F, const char* Data, std::size_t Count);
// The file's current length in bytes, or -1.
std::int64_t FileLength(const File& F);
bool SeekFile(File& F, std::int64_t Position);
bool TruncateFile(File& F, std::int64_t Length);
// Hands everything written to the file system; false on error.
bool FlushFile(File& F);
// False when the close reports an error (a write that failed late).
bool CloseFile(File& F);

// Attribute bits of a program path (read-only from the owner's write permission), false when it
// cannot be found. Setting maps read-only onto the owner's write permission and ignores the rest.
bool GetFileAttributes(std::string_view ProgramPath, std::uint8_t& Attr);
bool SetFileAttributes(std::string_view ProgramPath, std::uint8_t Attr);
// Last-write time of an open file, in nanoseconds since the epoch.
bool GetFileTime(const File& F, std::int64_t& Time);
bool SetFileTime(File& F, std::int64_t Time);
// True when both program paths lead to one host file (same device and inode).
bool SameFile(std::string_view ProgramPathA, std::string_view ProgramPathB);

} // namespace platform
