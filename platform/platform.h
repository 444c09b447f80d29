// Host services: the whole contract between Dorevo and the machine it runs on. The rest of the
// program sees DOS-form paths ("\" and ":" separators) and code page 866 bytes only; everything
// host-shaped (host paths and name encodings, permission bits, signals, error codes) is mapped
// behind this header. Each host folder implements every service below; the comment at each says
// what a host must guarantee and whether it may do nothing. Test hooks are in platform/testing.h.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <source_location>
#include <span>
#include <string_view>

namespace platform {

// ---- Start-up --------------------------------------------------------------------------------

// Called first by the program entry, before any other service. The host keeps the command line
// and readies the process so that a write the host refuses (a closed pipe, a size limit) comes
// back as a failed write instead of ending the process, the standard input, output and error
// exist (opened on an empty device when the process was started without them), and a fault
// (a bad memory access, a division by zero, a stack overflow) becomes a run-time error.
void Start(int Argc, char** Argv);

// ---- Console -----------------------------------------------------------------------------------

// Writes the bytes to standard output at once; errors are ignored. A pipe, a file or anything else
// that is not a terminal gets them unchanged, with no conversion of line ends or code page. A
// terminal gets them as that host shows text: in its encoding, control characters as "?", and
// with a row that a lone CR gives up to overwriting fitted to the terminal's width. Safe inside a
// fault handler (no heap, no locks).
void ConsoleWrite(std::string_view Bytes) noexcept;

// ---- Command line ------------------------------------------------------------------------------

// The number of arguments, the program's own name left out.
int ArgCount() noexcept;
// Argument Index (1-based) in program form: every "/" turned into "\", and converted to code
// page 866 where it is valid UTF-8 whose every character exists there (else its bytes pass
// unchanged). The empty text beyond the count. Valid until the process ends.
std::string_view Arg(int Index) noexcept;

// ---- Heap ---------------------------------------------------------------------------------------

// The host measures the program's own heap: every block taken through operator new counts, and
// the host layer's own tables (kept elsewhere) never do.
// Bytes the program holds on its heap now; returns to its former value when everything taken
// since has been released.
std::int64_t HeapInUse() noexcept;
// The size of the largest block the heap can hand out now, but not more than Limit. A host that
// cannot tell may answer Limit; it must never answer more than it could hand out.
std::size_t LargestFreeBlock(std::size_t Limit) noexcept;

// ---- End of program and run-time errors ---------------------------------------------------------

using ExitHandler = void (*)();

// Handlers run newest first at every end of the program: the normal end, Exit, a run-time error
// and a fault. After a fault they run inside the host's fault handler, so they must use nothing
// but the services marked safe there. No host may skip them.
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

struct File;

// ---- Descriptors and memory of the host ---------------------------------------------------------

// A listing, an open or a size look-up that fails for want of file descriptors or memory (the
// process's or the system's) says nothing about the entry it was for. The host first has its own
// helpers give back whatever they hold and tries once more; failing so again, it calls the handler
// set here, which must not return: the run stops rather than take the entry for absent. Without a
// handler such a failure comes back as the service's ordinary failure. A host that cannot tell
// such failures from others may never call it.
enum class Shortage : std::uint8_t { Descriptors, Memory };
using ShortageHandler = void (*)(Shortage What);
void OnShortage(ShortageHandler Handler);

// ---- Directory listing --------------------------------------------------------------------------

// Attribute bits as the directory search gives them. A host maps its own file kinds and
// permissions onto these; the program never sees the host's.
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

// Identity of a host directory or file: two names of one file (links, other spellings) give equal
// identities, two different files never do, for as long as both exist.
struct HostIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

// A compact link to one host file: the host directory it was listed in and its name on the host.
struct HostFileLink {
    std::uint32_t Directory = 0;  // an id that the platform keeps for the process's life
    std::string_view HostName;    // valid until the next call on the listing that gave it
};

// A listing whose pattern holds a wildcard costs no stat per regular file: it leaves Size at 0
// and AttrReadOnly clear. A pattern that names one entry fills both.
struct ListedEntry {
    std::string_view Name;        // program form, code page 866; valid until the next call
    std::uint8_t Attr = 0;        // AttrDirectory or AttrArchive, AttrReadOnly when the file may not be written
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
// (outputs, header, footer) are not affected. False when the tree cannot be held so (its real
// path has no text and no handle on it can be had): the scan must not go on. A host whose file
// system has no links that can lead out of a directory may do nothing here and return true.
bool ConfineTreeTo(std::string_view ProgramPath);

// Binds a directory's program path (as the scan built it) to the very host directory that a
// listing gave, replacing an earlier binding of the same path in any letter case; later
// resolutions of that path and of paths below it for the tree (listings, OpenMode::ReadTreeRegular)
// start there. Where several host directories share one upper-cased path (a host whose names are
// case-sensitive), or where the host's own path rules would take the listed name for another (a
// trailing dot or blank cut off, a device name), this is what keeps the scan in the one it
// listed. A host with neither may do nothing; one that resolves the paths the user named
// (outputs, header, footer) without the bindings must say so.
void BindDirectory(std::string_view ProgramPath, const HostFileLink& Link);

// Listings read ahead. ListAhead tells the host that the listing of every entry ("*.*") of the
// directory Directory names (a sub-directory entry of a listing), Depth levels below the root, its
// program path PathLength characters long with its backslash, will soon be asked for; the host
// may begin reading it on other threads. The scan goes depth first, so the deeper of two
// directories is listed sooner, and of one depth the one named first. The listing asked for then
// gives what it would have given without the hint, read no earlier than the hint was given.
// FilesToo names (as the tree read will write them) files that a tree read
// (OpenMode::ReadTreeRegular) will soon ask for right after that listing: the host may read them
// too, and such a read, while nothing else came between (as OpenMode::ReadTreeRegular says), then
// gives what was read, never earlier than the hint; the names stay in place until EndListingAhead. The host reads ahead nothing that the
// program would not read itself: only directories it will list and, of each name, only the
// spelling its tree read will take. So the program names only what it will read by its own rules
// (no directory it will pass over, no name whose path it will not open). A host may also name on
// its own the sub-directories of a listing it read ahead, as the program would when it lists that
// directory: an entry the listing gives as a directory (never a link) whose name does not begin
// with "." and holds none of the bytes a name may not hold, and whose path keeps its backslash
// within 255 characters; with FilesToo only where every one of them fits within 255 characters
// below it. (Such a directory may still turn out to be one on the current path, which the program
// then passes over as a loop: it lies inside the tree.) ListAhead is false when the host has no
// room for the hint now: the program may name the directory again later, and names none after it
// of the same listing meanwhile. EndListingAhead drops what was read ahead and not asked for, and
// never waits long for a worker. Both are for speed only: a host may read nothing ahead
// (ListAhead then true).
//
// Place says when the scan will reach the directory: its walk reaches it at First and every
// directory below it before First + Span, so a host can read ahead in the order the scan will
// ask. Span 0: not known (the host then goes by Depth).
struct WalkPlace {
    std::uint64_t First = 0;
    std::uint64_t Span = 0;
};
[[nodiscard]] bool ListAhead(const HostFileLink& Directory, std::uint32_t Depth, std::size_t PathLength,
                             std::span<const std::string_view> FilesToo = {}, WalkPlace Place = {}) noexcept;
// The place of the sub-directory at Index of the Count that a directory at Place lists, in that
// order: the directory comes first, then each sub-directory with an equal share of the rest. Span
// 0 when Place has none; where Place is too narrow to share out, places are shared.
[[nodiscard]] constexpr WalkPlace SubDirectoryPlace(WalkPlace Place, std::size_t Index, std::size_t Count) noexcept
{
    if (Place.Span == 0 || Index >= Count) return {};
    // Too deep to share out: what lies below shares what is left, then the directory's own place.
    if (Place.Span == 1) return Place;
    std::uint64_t Share = (Place.Span - 1) / Count;
    if (Share == 0) return WalkPlace{Place.First + 1 + std::min<std::uint64_t>(Index, Place.Span - 2), 1};
    return WalkPlace{Place.First + 1 + Share * Index, Share};
}
void EndListingAhead() noexcept;

// The size of the very host file a listing gave: 2147483647 for 2 GiB or more, -1 when it
// cannot be read (gone since, or no longer a regular file).
std::int32_t LinkedFileSize(std::uint32_t Directory, std::string_view HostName) noexcept;

// Sizes read a bounded window ahead of their use, by other threads, between BeginSizeLookAhead and
// EndSizeLookAhead. SizeAhead asks for the size of the very host file a listing gave and returns
// a ticket for it; SizeWhenDue gives that size when it is due: read since it was asked for, or
// read now (NoSizeTicket, or a ticket whose reading had not begun). Tickets are due in the order
// they were asked for, each at most once; the name stays in place until then. A ticket not taken
// is dropped by EndSizeLookAhead. The file HeldBack (one being written, say) is never read early:
// when an entry turns out to be that very file, SizeWhenDue gives SizeOfHeldBack and the caller
// sizes it as it stands. EndSizeLookAhead stops the reading. It is for speed only: a host may
// give NoSizeTicket for every size and read each when it is due.
using SizeTicket = std::uint32_t;
inline constexpr SizeTicket NoSizeTicket = 0;
inline constexpr std::int32_t SizeOfHeldBack = INT32_MIN + 2;
void BeginSizeLookAhead(const File* HeldBack);
[[nodiscard]] SizeTicket SizeAhead(std::uint32_t Directory, std::string_view HostName) noexcept;
[[nodiscard]] std::int32_t SizeWhenDue(SizeTicket Ticket, std::uint32_t Directory, std::string_view HostName) noexcept;
void EndSizeLookAhead();

// ---- Files ------------------------------------------------------------------------------------

// An open file. Its members belong to the host: the program only hands the value to the calls
// below, and a default one stands for no file. ReadLimit is the bytes that may still be read,
// -1 for no limit.
using FileHandle = std::intptr_t;          // the host's handle; NoFileHandle when closed
inline constexpr FileHandle NoFileHandle = -1;
struct File { FileHandle Handle = NoFileHandle; std::int64_t ReadLimit = -1; };

enum class OpenMode : std::uint8_t {
    Read,             // an existing file of any kind the user named, from its start
    ReadTreeRegular,  // a regular file found in the tree: exact spelling first, then any case; never a
                      // link leading outside, never a FIFO or device; read up to its size at opening.
                      // Its name may be matched against what the latest listing of its directory
                      // saw, while nothing else came between: FindFirst, an open in any other mode
                      // and a change of attributes all make the host look at the directory again
                      // (a host may always look afresh)
    ReadOnly,         // an existing file, read access only (a read-only file opens too)
    CreateWrite,      // created or emptied, for writing; a new file takes the spelling the user typed
    ReadWriteExisting // an existing file, read and write, positioned at its start
};

// Opens the program path. False on every failure (missing, a directory, read-only for the
// writing modes, a name with "*", "?" or ":", ...); nothing is printed.
bool OpenFile(std::string_view ProgramPath, OpenMode Mode, File& F);
// Reads up to Count bytes: the number read, 0 at the end, -1 on error.
std::int64_t ReadFile(File& F, char* Buffer, std::size_t Count);
// When the read position lies in a hole (a stretch the file system keeps no data for, which reads
// as NUL bytes), moves it to the end of the hole, or to the read limit, and gives the number of
// bytes passed over; 0 when it is not in a hole, or where the host cannot tell (the file is then
// read through as it is).
std::int64_t SkipHole(File& F);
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

// Attribute bits of a program path (read-only when the file may not be written), false when it
// cannot be found. Setting maps read-only onto the host's write permission and ignores the rest.
bool GetFileAttributes(std::string_view ProgramPath, std::uint8_t& Attr);
bool SetFileAttributes(std::string_view ProgramPath, std::uint8_t Attr);
// For attributes changed for a moment (a read-only file made writable while it is copied):
// SetFileAttributesForNow sets them as SetFileAttributes does and, until RestoreFileAttributes
// gives the file back the very mode it had, SIGINT, SIGTERM or SIGHUP first do that and then end
// the process as the signal would. One such file at a time. RestoreFileAttributes is false when
// the mode could not be set back.
bool SetFileAttributesForNow(std::string_view ProgramPath, std::uint8_t Attr);
bool RestoreFileAttributes();
// Last-write time of an open file, in nanoseconds since the epoch.
bool GetFileTime(const File& F, std::int64_t& Time);
bool SetFileTime(File& F, std::int64_t Time);
// True when both program paths lead to one host file (equal identities).
bool SameFile(std::string_view ProgramPathA, std::string_view ProgramPathB);
// True when the program path leads to a character device (the null device, a terminal), links
// followed; false for every other kind and when nothing is found there.
bool IsCharacterDevice(std::string_view ProgramPath);

} // namespace platform
