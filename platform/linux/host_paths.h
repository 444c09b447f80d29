// The DOS file namespace over the host: program paths resolved to host paths (exact spelling
// first, then any letter case), the host directories the layer knows by id, directory bindings,
// the confined tree, and the malloc-backed storage those long-lived tables use.
#pragma once

#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/letter_case.h"
#include "platform/common/text_limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>

namespace platform::linux_host {

// ---- Storage kept out of the program's heap measure -------------------------------------------

// A growable array of plain values on malloc, so the layer's tables never count as the program's
// heap and a failed allocation is a result, not a stop.
template <class T>
class RawVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    constexpr RawVector() noexcept = default;
    RawVector(const RawVector&) = delete;
    RawVector& operator=(const RawVector&) = delete;
    ~RawVector() { std::free(Items); }

    [[nodiscard]] std::size_t Size() const noexcept { return Count; }
    [[nodiscard]] T* Data() noexcept { return Items; }
    [[nodiscard]] const T* Data() const noexcept { return Items; }
    T& operator[](std::size_t Index) noexcept { return Items[Index]; }
    const T& operator[](std::size_t Index) const noexcept { return Items[Index]; }
    void Clear() noexcept { Count = 0; }

    // False when the memory cannot be had; the contents are then unchanged.
    bool Reserve(std::size_t Wanted) noexcept
    {
        if (Wanted <= Room) return true;
        std::size_t NewRoom = Room < 8 ? 8 : Room * 2;
        if (NewRoom < Wanted) NewRoom = Wanted;
        void* Grown = std::realloc(Items, NewRoom * sizeof(T));
        if (Grown == nullptr) return false;
        Items = static_cast<T*>(Grown);
        Room = NewRoom;
        return true;
    }
    bool Push(const T& Item) noexcept
    {
        if (!Reserve(Count + 1)) return false;
        Items[Count++] = Item;
        return true;
    }
    // Appends Length values; false when the memory cannot be had.
    bool Append(const T* First, std::size_t Length) noexcept
    {
        if (!Reserve(Count + Length)) return false;
        if (Length > 0) std::memcpy(static_cast<void*>(Items + Count), First, Length * sizeof(T));
        Count += Length;
        return true;
    }
    // Sets every one of Length values to Fill.
    bool Assign(std::size_t Length, const T& Fill) noexcept
    {
        if (!Reserve(Length)) return false;
        for (std::size_t I = 0; I < Length; ++I) Items[I] = Fill;
        Count = Length;
        return true;
    }
    void Swap(RawVector& Other) noexcept
    {
        T* Items0 = Items;
        std::size_t Count0 = Count;
        std::size_t Room0 = Room;
        Items = Other.Items;
        Count = Other.Count;
        Room = Other.Room;
        Other.Items = Items0;
        Other.Count = Count0;
        Other.Room = Room0;
    }

private:
    T* Items = nullptr;
    std::size_t Count = 0;
    std::size_t Room = 0;
};

// A table that lives as long as the process: never destroyed, so exit handlers and late static
// destructors may still use it.
template <class T>
T& Forever() noexcept
{
    alignas(T) static unsigned char Storage[sizeof(T)];
    static T* Object = new (Storage) T();
    return *Object;
}

// ---- Host paths --------------------------------------------------------------------------------

// Program paths hold at most 255 characters and each becomes at most three UTF-8 bytes, so a
// host path built from one, below a bound directory, fits with room to spare.
constexpr std::size_t MaxHostPath = 4096;
constexpr std::size_t MaxHostName = 255;
// Directories are read in batches of this many bytes of entries.
constexpr std::size_t ListingBatchBytes = 32768;

// A host path being built, always ended by a NUL.
class HostPath {
public:
    HostPath() noexcept { Text[0] = '\0'; }
    [[nodiscard]] const char* CStr() const noexcept { return Text; }
    [[nodiscard]] std::string_view View() const noexcept { return {Text, Length}; }
    [[nodiscard]] std::size_t Size() const noexcept { return Length; }
    bool Assign(std::string_view Path) noexcept;
    // Adds one name below the path ("." followed by a name is the name alone). False when the
    // result would not fit.
    bool Append(std::string_view Name) noexcept;

private:
    char Text[MaxHostPath + 1];
    std::size_t Length = 0;
};

// ---- Names -------------------------------------------------------------------------------------

// The DOS name rules, the code page and the length limit are the same on every host; the units
// of this layer use them by their plain names.
using common::Cp866ToUtf8;
using common::HashByte;
using common::HashStart;
using common::MaxTextLength;
using common::ProgramForm;
using common::SameUpperName;
using common::UpCase866;
using common::UpperNameHash;

// Sizes as the program sees them: 2 GiB or more reads as 2147483647.
[[nodiscard]] std::int32_t ProgramSize(off_t Size) noexcept;
// Read-only as the program sees it: the owner may not write.
[[nodiscard]] inline bool OwnerMayNotWrite(const struct stat& Info) noexcept
{
    return (Info.st_mode & S_IWUSR) == 0;
}

// ---- Host directories --------------------------------------------------------------------------

// The id of the host directory at Path (the same text always gets the same id); 0 when the
// table cannot grow. Ids live as long as the process.
std::uint32_t InternDirectory(std::string_view Path) noexcept;
// The host path of a directory id; empty for an unknown id.
[[nodiscard]] std::string_view DirectoryPath(std::uint32_t Id) noexcept;

// ---- Directory indexes -------------------------------------------------------------------------

// What a listing saw of one entry: its host name and the kind the directory reported (DT_*).
struct IndexEntry {
    std::uint32_t NameOffset;
    std::uint16_t NameLength;
    unsigned char Kind;
    std::uint32_t Hash;  // UpperNameHash of the program form
};

// Collects the entries of one complete reading of a directory, so that look-ups in any letter
// case need not list it again.
class IndexBuilder {
public:
    // DirectoryAtStart: the directory's state taken before its entries were read, which lets a
    // later look-up check the index against the directory as it is then; null when a listing
    // collects the index and only its snapshot will be used.
    void Start(const struct stat* DirectoryAtStart) noexcept;
    void Add(std::string_view HostName, std::string_view ProgramName, unsigned char Kind) noexcept;
    // Hands the entries over as the directory's index, when nothing was lost while collecting.
    // From a listing, the index is also the snapshot that tree reads use until the program's
    // next step.
    void Publish(std::uint32_t DirectoryId, bool FromListing) noexcept;
    // Borrows storage left by earlier listings, and gives it back, so that listing after listing
    // does not grow its tables from nothing.
    void Borrow() noexcept;
    void GiveBack() noexcept;

    RawVector<IndexEntry> Entries;
    RawVector<char> Names;
    struct stat AtStart {};
    bool HasState = false;
    struct timespec ClockAtStart {};
    bool Lost = false;
};

// Marks the start of a new step of the program (a listing opened, a file opened other than for a
// tree read, attributes set): the snapshots that listings left behind no longer stand for their
// directories.
void NoteProgramStep() noexcept;

// ---- Resolution --------------------------------------------------------------------------------

// A program path resolved up to its last component.
struct ResolvedParent {
    HostPath Directory;            // host path of the directory that holds the last component
    std::uint32_t DirectoryId = 0;
    std::string_view Last;         // the last component, program form, as written (empty when
                                   // the path ends in "\")
};

// Resolves every component of ProgramPath but the last, starting from the longest bound
// directory above it. False when the path is empty, holds ":", or a directory on the way cannot
// be found.
bool ResolveParent(std::string_view ProgramPath, ResolvedParent& Out) noexcept;

// The host names a program-form component may stand for in one directory, in the order
// resolution tries them: the exact spellings first (tried straight on the host, or taken from
// the directory's index), then every other entry whose name matches ignoring case, in listing
// order. "." and ".." stand only for themselves.
class EntryFinder {
public:
    enum class Order : std::uint8_t {
        ExactFirst,  // exact spellings without listing the directory; the index only after them
        TreeRead,    // everything from the directory's index, with the kinds the listing saw;
                     // the snapshot of a listing made in this very step of the program serves
    };
    EntryFinder(const ResolvedParent& Parent, std::string_view Component, Order How) noexcept;
    // The next host name and the kind the listing saw (DT_UNKNOWN when not known); false when
    // none is left. The name stays valid until the next call.
    bool Next(std::string_view& HostName, unsigned char& Kind) noexcept;

private:
    void TakeFromIndex() noexcept;

    static constexpr std::size_t MaxCandidates = 16;
    const ResolvedParent& Parent;
    std::string_view Component;
    Order How;
    std::uint8_t Stage = 0;
    char Exact[2][MaxHostName * 3 + 1];
    std::size_t ExactLength[2] = {0, 0};
    std::size_t ExactCount = 0;
    char Candidates[MaxCandidates][MaxHostName + 1];
    std::uint16_t NameLength[MaxCandidates] = {};
    unsigned char Kinds[MaxCandidates] = {};
    std::size_t Count = 0;
    std::size_t Taken = 0;
};

// The full host path of HostName in the resolved directory; false when it would not fit.
bool JoinHostPath(const ResolvedParent& Parent, std::string_view HostName, HostPath& Out) noexcept;

// ---- The confined tree -------------------------------------------------------------------------

// True when ConfineTreeTo has been called and the link at Path leads to nothing that can be
// opened without leaving that tree: it leads outside, dangles, or cannot be placed.
[[nodiscard]] bool LeadsOutsideTree(const char* Path) noexcept;
// Where the link at Path leads, told by the texts of real paths: Inside, with Target holding the
// real path of what it leads to; Outside the confined tree, or nowhere; Unknown where a text
// cannot be had (a path passes PATH_MAX), when only OpenInsideTree can place it.
enum class LinkPlace : std::uint8_t { Inside, Outside, Unknown };
LinkPlace PlaceLinkByText(const char* Path, HostPath& Target) noexcept;
// Opens the host path Path with Flags (no O_CREAT) and checks, when ConfineTreeTo has been called,
// that what it opened lies inside that tree, by the kernel from the tree's handle where it can,
// else by the opened path's text or, where that has none, by the identities of the directories
// above it: -1 when it cannot be opened, errno EXDEV when it lies outside or cannot be placed.
[[nodiscard]] int OpenInsideTree(const char* Path, int Flags) noexcept;
// True when the process may hold enough descriptors (256 or more) that a few kept open for
// speed never leave an open short of one.
[[nodiscard]] bool ManyDescriptors() noexcept;

// ---- New files ---------------------------------------------------------------------------------

// The argument as it was given, bytes unchanged (1-based; empty beyond the count).
[[nodiscard]] std::string_view OriginalArg(int Index) noexcept;
// The host name a new file at ProgramPath is created with: the last component as the user typed
// it in the argument the path came from, else the component's program form in UTF-8. Out needs
// MaxHostName * 3 + 1 bytes; the length comes back, 0 when there is no usable name.
std::size_t NewFileName(std::string_view ProgramPath, std::string_view Component, char* Out) noexcept;

} // namespace platform::linux_host
