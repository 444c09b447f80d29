// Resolution of program paths to host paths: bindings, the host directory table, the per-directory
// name indexes that keep case-insensitive look-ups from listing a directory again, the confined
// tree and the spelling of new files.
#include "platform/linux/host_paths.h"

#include "platform/common/decimal.h"
#include "platform/platform.h"
#include "platform/linux/syscalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform::linux_host {

namespace {

bool IsDotName(std::string_view Name) noexcept
{
    return Name == "." || Name == "..";
}

// ---- A map from texts to numbers, on malloc ---------------------------------------------------

class TextMap {
public:
    // The value stored for Key, or null.
    std::uint32_t* Find(std::string_view Key, std::uint32_t Hash) noexcept
    {
        if (Slots.Size() == 0) return nullptr;
        std::size_t Mask = Slots.Size() - 1;
        for (std::size_t Slot = Hash & Mask;; Slot = (Slot + 1) & Mask) {
            std::uint32_t Held = Slots[Slot];
            if (Held == 0) return nullptr;
            Record& Found = Records[Held - 1];
            if (Found.Hash == Hash && KeyOf(Found) == Key) return &Found.Value;
        }
    }
    // Adds Key (not yet present) and gives its record number, or -1 when memory ran out.
    std::int64_t Insert(std::string_view Key, std::uint32_t Hash, std::uint32_t Value) noexcept
    {
        if ((Records.Size() + 1) * 2 > Slots.Size() && !Grow()) return -1;
        std::size_t Offset = Texts.Size();
        if (Offset > UINT32_MAX - Key.size() || !Texts.Append(Key.data(), Key.size())) return -1;
        if (!Records.Push(Record{static_cast<std::uint32_t>(Offset), static_cast<std::uint32_t>(Key.size()), Hash, Value})) {
            return -1;
        }
        Place(static_cast<std::uint32_t>(Records.Size()));
        return static_cast<std::int64_t>(Records.Size() - 1);
    }
    [[nodiscard]] std::size_t Count() const noexcept { return Records.Size(); }
    [[nodiscard]] std::string_view KeyAt(std::size_t Number) const noexcept
    {
        return Number < Records.Size() ? KeyOf(Records[Number]) : std::string_view{};
    }

private:
    struct Record {
        std::uint32_t Offset;
        std::uint32_t Length;
        std::uint32_t Hash;
        std::uint32_t Value;
    };

    [[nodiscard]] std::string_view KeyOf(const Record& Held) const noexcept
    {
        return {Texts.Data() + Held.Offset, Held.Length};
    }
    void Place(std::uint32_t Number) noexcept
    {
        std::size_t Mask = Slots.Size() - 1;
        std::size_t Slot = Records[Number - 1].Hash & Mask;
        while (Slots[Slot] != 0) Slot = (Slot + 1) & Mask;
        Slots[Slot] = Number;
    }
    bool Grow() noexcept
    {
        std::size_t NewSize = Slots.Size() == 0 ? 64 : Slots.Size() * 2;
        if (!Slots.Assign(NewSize, 0)) return false;
        for (std::size_t Number = 1; Number <= Records.Size(); ++Number) Place(static_cast<std::uint32_t>(Number));
        return true;
    }

    RawVector<char> Texts;
    RawVector<Record> Records;
    RawVector<std::uint32_t> Slots;
};

// ---- Directory indexes --------------------------------------------------------------------------

struct DirectoryIndex {
    std::uint32_t DirectoryId = 0;
    // Whether the directory's state, looked at again later, shows that nothing changed since:
    // only when that state was taken before the entries were read, and any later change must
    // leave a different time stamp.
    bool Trusted = false;
    // The program step a listing left it in (0: none); within that step it is the directory.
    std::uint64_t SnapshotStep = 0;
    std::uint64_t LastUse = 0;
    struct stat AtStart {};
    RawVector<IndexEntry> Entries;
    RawVector<char> Names;
    RawVector<std::uint32_t> Slots;  // entry number + 1, open addressing by hash
};

// A few directories are enough: look-ups follow the listing of their directory closely.
constexpr std::size_t IndexCount = 4;

struct IndexCache {
    DirectoryIndex Slots[IndexCount];
    std::uint64_t Uses = 0;
    std::uint64_t Step = 1;
    // Storage a finished listing left, for the next one to collect into.
    RawVector<IndexEntry> SpareEntries;
    RawVector<char> SpareNames;
};

bool SameState(const struct stat& A, const struct stat& B) noexcept
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size && A.st_nlink == B.st_nlink &&
           A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec &&
           A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// A change made after the listing must leave a different time stamp. It does when the stamp the
// directory had lies before the clock the kernel stamps with by more than the file system's
// granularity: up to 10 ms where stamps carry nanoseconds, two seconds where they look whole.
bool SafelyBefore(const struct timespec& Stamp, const struct timespec& Clock) noexcept
{
    std::int64_t StampNs = static_cast<std::int64_t>(Stamp.tv_sec) * 1000000000 + Stamp.tv_nsec;
    std::int64_t ClockNs = static_cast<std::int64_t>(Clock.tv_sec) * 1000000000 + Clock.tv_nsec;
    std::int64_t Margin = Stamp.tv_nsec == 0 ? std::int64_t{2100000000} : std::int64_t{10000000};
    return StampNs + Margin < ClockNs;
}

DirectoryIndex* FindIndex(std::uint32_t Id) noexcept
{
    IndexCache& Cache = Forever<IndexCache>();
    for (DirectoryIndex& Index : Cache.Slots) {
        if (Index.DirectoryId == Id && Id != 0) return &Index;
    }
    return nullptr;
}

struct ListingScratch {
    RawVector<char> Buffer;
};

// Lists the directory once and publishes what it saw; null when it cannot be listed.
DirectoryIndex* BuildIndex(std::uint32_t Id, const char* Path) noexcept
{
    int Descriptor = Sys.OpenAt(AT_FDCWD, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (Descriptor < 0) return nullptr;
    IndexBuilder& Builder = Forever<IndexBuilder>();
    struct stat Info;
    if (Sys.Fstat(Descriptor, &Info) != 0) {
        Sys.Close(Descriptor);
        return nullptr;
    }
    Builder.Start(&Info);
    RawVector<char>& Buffer = Forever<ListingScratch>().Buffer;
    bool Complete = Buffer.Reserve(ListingBatchBytes);
    char NameBuffer[MaxHostName + 1];
    while (Complete) {
        ssize_t Got = Sys.GetDents(Descriptor, Buffer.Data(), ListingBatchBytes);
        if (Got == 0) break;
        if (Got < 0) {
            Complete = false;
            break;
        }
        for (ssize_t Offset = 0; Offset < Got;) {
            const auto* Entry = reinterpret_cast<const struct dirent64*>(Buffer.Data() + Offset);
            Offset += Entry->d_reclen;
            std::string_view Name(Entry->d_name);
            if (IsDotName(Name)) continue;
            Builder.Add(Name, ProgramForm(Name, NameBuffer), Entry->d_type);
        }
    }
    Sys.Close(Descriptor);
    if (!Complete || Builder.Lost) return nullptr;
    Builder.Publish(Id, false);
    DirectoryIndex* Index = FindIndex(Id);
    if (Index != nullptr) Index->LastUse = ++Forever<IndexCache>().Uses;
    return Index;
}

// The index of a directory as it is now: the snapshot of a listing made in this step (where
// that serves), the published index when the directory has not changed since, else a fresh
// reading of the directory.
const DirectoryIndex* CurrentIndex(std::uint32_t Id, const char* Path, bool SnapshotServes) noexcept
{
    if (Id == 0) return nullptr;
    DirectoryIndex* Index = FindIndex(Id);
    if (Index != nullptr && SnapshotServes && Index->SnapshotStep == Forever<IndexCache>().Step) {
        Index->LastUse = ++Forever<IndexCache>().Uses;
        return Index;
    }
    if (Index != nullptr && Index->Trusted) {
        struct stat Now;
        if (Sys.FstatAt(AT_FDCWD, Path, &Now, 0) == 0 && SameState(Now, Index->AtStart)) {
            Index->LastUse = ++Forever<IndexCache>().Uses;
            return Index;
        }
    }
    return BuildIndex(Id, Path);
}

// ---- Bindings and the confined tree -------------------------------------------------------------

struct Namespace {
    TextMap Directories;  // host path -> id (the record number + 1)
    TextMap Bindings;     // upper-cased program path of a directory -> id
    bool Confined = false;
    RawVector<char> TreeRoot;  // the real path of the confined tree; empty when it has no text
    RawVector<char> RootHost;  // the tree's host path as paths below it begin ("" for ".")
    int RootDescriptor = -1;   // the tree's directory, for opens that cannot leave it
    bool RootKnown = false;    // RootIdentity holds the tree directory's device and inode
    struct stat RootIdentity {};
};

Namespace& Names() noexcept
{
    return Forever<Namespace>();
}

std::uint32_t TextHash(std::string_view Text) noexcept
{
    std::uint32_t Hash = HashStart;
    for (char Ch : Text) Hash = HashByte(Hash, static_cast<unsigned char>(Ch));
    return Hash;
}

// The binding key of a directory's program path: upper-cased, trailing backslashes dropped.
std::size_t BindingKey(std::string_view ProgramPath, char* Key) noexcept
{
    while (!ProgramPath.empty() && ProgramPath.back() == '\\') ProgramPath.remove_suffix(1);
    std::size_t Length = std::min(ProgramPath.size(), MaxTextLength);
    for (std::size_t I = 0; I < Length; ++I) {
        Key[I] = static_cast<char>(UpCase866(static_cast<unsigned char>(ProgramPath[I])));
    }
    return Length;
}

bool InsideTree(std::string_view RealPath) noexcept
{
    const Namespace& Space = Names();
    std::string_view Root(Space.TreeRoot.Data(), Space.TreeRoot.Size());
    if (Root.empty()) return false;
    if (Root == "/") return true;
    if (RealPath.substr(0, Root.size()) != Root) return false;
    return RealPath.size() == Root.size() || RealPath[Root.size()] == '/';
}

bool IsDirectoryEntry(const char* Path, unsigned char Kind) noexcept
{
    if (Kind == DT_DIR) return true;
    if (Kind != DT_LNK && Kind != DT_UNKNOWN) return false;
    struct stat Info;
    return Sys.FstatAt(AT_FDCWD, Path, &Info, 0) == 0 && S_ISDIR(Info.st_mode);
}

} // namespace

// ---- Host paths ---------------------------------------------------------------------------------

bool HostPath::Assign(std::string_view Path) noexcept
{
    if (Path.size() > MaxHostPath) return false;
    std::memcpy(Text, Path.data(), Path.size());
    Length = Path.size();
    Text[Length] = '\0';
    return true;
}

bool HostPath::Append(std::string_view Name) noexcept
{
    if (Length == 1 && Text[0] == '.') Length = 0;
    bool Separator = Length > 0 && Text[Length - 1] != '/';
    if (Length + (Separator ? 1 : 0) + Name.size() > MaxHostPath) return false;
    if (Separator) Text[Length++] = '/';
    std::memcpy(Text + Length, Name.data(), Name.size());
    Length += Name.size();
    Text[Length] = '\0';
    return true;
}

// ---- Names --------------------------------------------------------------------------------------

std::int32_t ProgramSize(off_t Size) noexcept
{
    if (Size < 0) return 0;
    if (Size >= off_t{2147483647}) return 2147483647;
    return static_cast<std::int32_t>(Size);
}

// ---- Host directories ---------------------------------------------------------------------------

std::uint32_t InternDirectory(std::string_view Path) noexcept
{
    TextMap& Directories = Names().Directories;
    std::uint32_t Hash = TextHash(Path);
    if (std::uint32_t* Known = Directories.Find(Path, Hash)) return *Known;
    // The id is the record number + 1, so DirectoryPath finds the text by the id alone.
    if (Directories.Count() >= INT32_MAX) return 0;
    std::uint32_t Id = static_cast<std::uint32_t>(Directories.Count() + 1);
    return Directories.Insert(Path, Hash, Id) < 0 ? 0 : Id;
}

std::string_view DirectoryPath(std::uint32_t Id) noexcept
{
    if (Id == 0) return {};
    return Names().Directories.KeyAt(Id - 1);
}

// ---- Directory indexes --------------------------------------------------------------------------

void IndexBuilder::Start(const struct stat* DirectoryAtStart) noexcept
{
    Entries.Clear();
    Names.Clear();
    Lost = false;
    HasState = DirectoryAtStart != nullptr;
    if (!HasState) return;
    AtStart = *DirectoryAtStart;
    // Without a clock nothing can be shown to predate a later change: the index is then used
    // once and never trusted.
    if (Sys.ClockGetTime(CLOCK_REALTIME_COARSE, &ClockAtStart) != 0) ClockAtStart = timespec{};
}

void IndexBuilder::Add(std::string_view HostName, std::string_view ProgramName, unsigned char Kind) noexcept
{
    if (Lost) return;
    std::size_t Offset = Names.Size();
    if (Offset > UINT32_MAX - HostName.size() || !Names.Append(HostName.data(), HostName.size()) ||
        !Entries.Push(IndexEntry{static_cast<std::uint32_t>(Offset), static_cast<std::uint16_t>(HostName.size()), Kind,
                                 UpperNameHash(ProgramName)})) {
        Lost = true;
    }
}

void IndexBuilder::Publish(std::uint32_t DirectoryId, bool FromListing) noexcept
{
    if (Lost || DirectoryId == 0) return;
    IndexCache& Cache = Forever<IndexCache>();
    DirectoryIndex* Target = FindIndex(DirectoryId);
    if (Target == nullptr) {
        Target = &Cache.Slots[0];
        for (DirectoryIndex& Index : Cache.Slots) {
            if (Index.LastUse < Target->LastUse) Target = &Index;
        }
    }
    std::size_t SlotCount = 16;
    while (SlotCount < Entries.Size() * 2) SlotCount *= 2;
    if (!Target->Slots.Assign(SlotCount, 0)) {
        Target->DirectoryId = 0;
        return;
    }
    // The builder keeps the old index's storage for its next collection.
    Target->Entries.Swap(Entries);
    Target->Names.Swap(Names);
    Target->DirectoryId = DirectoryId;
    Target->AtStart = AtStart;
    Target->Trusted = HasState && SafelyBefore(AtStart.st_mtim, ClockAtStart) && SafelyBefore(AtStart.st_ctim, ClockAtStart);
    Target->SnapshotStep = FromListing ? Cache.Step : 0;
    Target->LastUse = ++Cache.Uses;
    std::size_t Mask = SlotCount - 1;
    for (std::size_t Number = 0; Number < Target->Entries.Size(); ++Number) {
        std::size_t Slot = Target->Entries[Number].Hash & Mask;
        while (Target->Slots[Slot] != 0) Slot = (Slot + 1) & Mask;
        Target->Slots[Slot] = static_cast<std::uint32_t>(Number + 1);
    }
}

void IndexBuilder::Borrow() noexcept
{
    IndexCache& Cache = Forever<IndexCache>();
    Entries.Swap(Cache.SpareEntries);
    Names.Swap(Cache.SpareNames);
}

void IndexBuilder::GiveBack() noexcept
{
    IndexCache& Cache = Forever<IndexCache>();
    Entries.Swap(Cache.SpareEntries);
    Names.Swap(Cache.SpareNames);
}

void NoteProgramStep() noexcept
{
    ++Forever<IndexCache>().Step;
}

// ---- Resolution ---------------------------------------------------------------------------------

EntryFinder::EntryFinder(const ResolvedParent& Parent, std::string_view Component, Order How) noexcept
    : Parent(Parent), Component(Component), How(How)
{
    if (Component.empty() || Component.size() > MaxHostName) {
        Stage = 3;
        return;
    }
    if (IsDotName(Component)) {
        std::memcpy(Exact[0], Component.data(), Component.size());
        ExactLength[0] = Component.size();
        ExactCount = 1;
        this->How = Order::ExactFirst;
        Stage = 0;
        return;
    }
    // A host name whose program form is the component byte for byte: its UTF-8 form, or its raw
    // bytes where those are not UTF-8 the code page could show.
    ExactLength[0] = Cp866ToUtf8(Component, Exact[0]);
    // No host name is longer than 255 bytes: a spelling beyond that names nothing.
    ExactCount = ExactLength[0] <= MaxHostName ? 1 : 0;
    char Converted[MaxHostName * 3 + 1];
    if (ProgramForm(Component, Converted) == Component && Component != std::string_view(Exact[0], ExactLength[0])) {
        std::memcpy(Exact[ExactCount], Component.data(), Component.size());
        ExactLength[ExactCount] = Component.size();
        ++ExactCount;
    }
}

void EntryFinder::TakeFromIndex() noexcept
{
    std::uint32_t Id = Parent.DirectoryId != 0 ? Parent.DirectoryId : InternDirectory(Parent.Directory.View());
    const DirectoryIndex* Index = CurrentIndex(Id, Parent.Directory.CStr(), How == Order::TreeRead);
    if (Index == nullptr || Index->Slots.Size() == 0) return;
    std::uint32_t Hash = UpperNameHash(Component);
    constexpr std::size_t MaxMatches = 64;
    std::uint32_t Matches[MaxMatches];
    std::size_t MatchCount = 0;
    std::size_t Mask = Index->Slots.Size() - 1;
    for (std::size_t Slot = Hash & Mask; Index->Slots[Slot] != 0 && MatchCount < MaxMatches; Slot = (Slot + 1) & Mask) {
        std::uint32_t Number = Index->Slots[Slot] - 1;
        if (Index->Entries[Number].Hash == Hash) Matches[MatchCount++] = Number;
    }
    // Listing order decides among the names that match in another case.
    std::sort(Matches, Matches + MatchCount);
    char Converted[MaxHostName + 1];
    for (int Pass = 0; Pass < 2; ++Pass) {
        bool WantExact = Pass == 0;
        for (std::size_t I = 0; I < MatchCount && Count < MaxCandidates; ++I) {
            const IndexEntry& Entry = Index->Entries[Matches[I]];
            std::string_view Name(Index->Names.Data() + Entry.NameOffset, Entry.NameLength);
            std::string_view Program = ProgramForm(Name, Converted);
            if (!SameUpperName(Program, Component)) continue;
            if ((Program == Component) != WantExact) continue;
            // Exact spellings already tried on the host are not tried again.
            bool Tried = false;
            for (std::size_t E = 0; E < ExactCount && How == Order::ExactFirst; ++E) {
                if (Name == std::string_view(Exact[E], ExactLength[E])) Tried = true;
            }
            if (Tried) continue;
            std::memcpy(Candidates[Count], Name.data(), Name.size());
            NameLength[Count] = static_cast<std::uint16_t>(Name.size());
            Kinds[Count] = Entry.Kind;
            ++Count;
        }
    }
}

bool EntryFinder::Next(std::string_view& HostName, unsigned char& Kind) noexcept
{
    if (Stage == 0 && How == Order::ExactFirst) {
        if (Taken < ExactCount) {
            HostName = std::string_view(Exact[Taken], ExactLength[Taken]);
            Kind = DT_UNKNOWN;
            ++Taken;
            return true;
        }
        if (IsDotName(Component)) return false;
        Stage = 1;
        Taken = 0;
    }
    if (Stage == 0 || Stage == 1) {
        TakeFromIndex();
        Stage = 2;
        Taken = 0;
    }
    if (Stage == 2 && Taken < Count) {
        HostName = std::string_view(Candidates[Taken], NameLength[Taken]);
        Kind = Kinds[Taken];
        ++Taken;
        return true;
    }
    return false;
}

bool JoinHostPath(const ResolvedParent& Parent, std::string_view HostName, HostPath& Out) noexcept
{
    return Out.Assign(Parent.Directory.View()) && Out.Append(HostName);
}

bool ResolveParent(std::string_view ProgramPath, ResolvedParent& Out) noexcept
{
    if (ProgramPath.empty() || ProgramPath.find(':') != std::string_view::npos) return false;
    std::size_t LastSeparator = ProgramPath.rfind('\\');
    std::string_view DirectoryPart = LastSeparator == std::string_view::npos ? std::string_view{} : ProgramPath.substr(0, LastSeparator + 1);
    Out.Last = ProgramPath.substr(DirectoryPart.size());
    Out.DirectoryId = 0;

    // The longest bound directory above the last component is where the walk starts.
    std::size_t WalkFrom = 0;
    bool Bound = false;
    {
        char Key[MaxTextLength];
        std::size_t KeyLength = BindingKey(DirectoryPart, Key);
        std::string_view Whole(Key, KeyLength);
        std::size_t End = KeyLength;
        while (End > 0) {
            std::string_view Prefix = Whole.substr(0, End);
            while (!Prefix.empty() && Prefix.back() == '\\') Prefix.remove_suffix(1);
            if (Prefix.empty()) break;
            if (std::uint32_t* Id = Names().Bindings.Find(Prefix, TextHash(Prefix))) {
                if (!Out.Directory.Assign(DirectoryPath(*Id))) return false;
                Out.DirectoryId = *Id;
                WalkFrom = Prefix.size();
                Bound = true;
                break;
            }
            std::size_t Separator = Prefix.rfind('\\');
            End = Separator == std::string_view::npos ? 0 : Separator;
        }
    }
    if (!Bound) {
        bool FromRoot = !DirectoryPart.empty() && DirectoryPart.front() == '\\';
        Out.Directory.Assign(FromRoot ? "/" : ".");
    }

    std::size_t Position = WalkFrom;
    while (Position < DirectoryPart.size()) {
        std::size_t End = DirectoryPart.find('\\', Position);
        std::string_view Component = DirectoryPart.substr(Position, End - Position);
        Position = End + 1;
        // Doubled separators name nothing, as on the host.
        if (Component.empty()) continue;
        if (IsDotName(Component)) {
            if (!Out.Directory.Append(Component)) return false;
            Out.DirectoryId = 0;
            continue;
        }
        EntryFinder Finder(Out, Component, EntryFinder::Order::ExactFirst);
        HostPath Trial;
        bool Found = false;
        std::string_view HostName;
        unsigned char Kind = DT_UNKNOWN;
        while (!Found && Finder.Next(HostName, Kind)) {
            Found = JoinHostPath(Out, HostName, Trial) && IsDirectoryEntry(Trial.CStr(), Kind);
        }
        if (!Found) return false;
        Out.Directory.Assign(Trial.View());
        Out.DirectoryId = 0;
    }
    if (Out.DirectoryId == 0) Out.DirectoryId = InternDirectory(Out.Directory.View());
    return Out.DirectoryId != 0;
}

// ---- The confined tree -------------------------------------------------------------------------

namespace {

// The path the host reached an open descriptor by, links resolved, through "/proc/self/fd/<n>":
// one call, where resolving the path again could meet another swap. Its length, or -1 when the
// host cannot name it or the name does not fit.
ssize_t DescriptorPath(int Descriptor, char (&Real)[PATH_MAX]) noexcept
{
    char Link[32] = "/proc/self/fd/";
    std::size_t Length = std::strlen(Link);
    Length += common::FormatDecimal(Descriptor, Link + Length);
    Link[Length] = '\0';
    ssize_t Got = Sys.ReadLink(Link, Real, sizeof Real);
    if (Got >= static_cast<ssize_t>(sizeof Real)) return -1;
    return Got;
}

// Path as it lies below the tree's directory, when it begins with the tree's host path.
bool BelowTreeRoot(const char* Path, const char*& Rest) noexcept
{
    const Namespace& Space = Names();
    std::string_view Root(Space.RootHost.Data(), Space.RootHost.Size());
    std::string_view Whole(Path);
    if (Root.empty()) {
        if (Whole.empty() || Whole.front() == '/') return false;
        Rest = Path;
        return true;
    }
    if (Whole.substr(0, Root.size()) != Root) return false;
    if (Whole.size() == Root.size()) {
        Rest = ".";
        return true;
    }
    if (Whole[Root.size()] != '/') return false;
    Rest = Path + Root.size() + 1;
    return true;
}

bool SameEntry(const struct stat& A, const struct stat& B) noexcept
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// Directories climbed at most from an opened directory towards the tree's root: deeper than any
// tree a path of the program can name from the root, and a bound on a chain of mount points.
constexpr int MaxClimb = 4096;

// True when the open directory Descriptor is the tree's root or lies below it, told by the
// identity of every directory above it, climbed through "..": no path text is needed, however
// long the real path is. False for anything else, and whenever it cannot be told.
bool DirectoryInsideByIdentity(int Descriptor) noexcept
{
    const Namespace& Space = Names();
    if (!Space.RootKnown) return false;
    struct stat Here;
    if (Sys.Fstat(Descriptor, &Here) != 0 || !S_ISDIR(Here.st_mode)) return false;
    int Current = -1;  // the directory climbed to; Descriptor itself stays the caller's
    bool Inside = false;
    for (int Step = 0; Step < MaxClimb; ++Step) {
        if (SameEntry(Here, Space.RootIdentity)) {
            Inside = true;
            break;
        }
        int Parent = Sys.OpenAt(Current >= 0 ? Current : Descriptor, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
        if (Parent < 0) break;
        if (Current >= 0) Sys.Close(Current);
        Current = Parent;
        struct stat Above;
        // The host's root is its own parent: the climb ends there without meeting the tree.
        if (Sys.Fstat(Current, &Above) != 0 || SameEntry(Above, Here)) break;
        Here = Above;
    }
    if (Current >= 0) Sys.Close(Current);
    return Inside;
}

// True when what the open Descriptor reads lies inside the confined tree: by the path the host
// gives it where the tree's root has a text and that path fits, else by identity, climbing from
// the directory itself. A file whose path has no text cannot be placed this way and counts as
// outside.
bool OpenedInsideTree(int Descriptor) noexcept
{
    const Namespace& Space = Names();
    if (Space.TreeRoot.Size() != 0) {
        char Real[PATH_MAX];
        ssize_t Got = DescriptorPath(Descriptor, Real);
        if (Got >= 0) return InsideTree(std::string_view(Real, static_cast<std::size_t>(Got)));
    }
    return DirectoryInsideByIdentity(Descriptor);
}

// Opens Path the long way, when the open beneath the tree's handle cannot settle it (a link to
// an absolute path, a kernel without that open): opened as it stands and then placed. A file
// that is not to be followed is opened from its directory, once that directory is placed, so
// that only the directory needs placing.
int OpenAndPlace(const char* Path, int Flags) noexcept
{
    std::string_view Whole(Path);
    std::size_t Slash = Whole.rfind('/');
    bool FromDirectory = Names().TreeRoot.Size() == 0 && (Flags & O_NOFOLLOW) != 0 && (Flags & O_DIRECTORY) == 0 &&
                         Slash != std::string_view::npos && Slash > 0 && Slash + 1 < Whole.size();
    if (FromDirectory) {
        HostPath Directory;
        if (!Directory.Assign(Whole.substr(0, Slash))) return -1;
        int At = OpenInsideTree(Directory.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (At < 0) return -1;
        int Descriptor = Sys.OpenAt(At, Path + Slash + 1, Flags, 0);
        int Saved = errno;
        Sys.Close(At);
        errno = Saved;
        return Descriptor;
    }
    // What a link leads to is placed through a handle that opens nothing (no device or pipe
    // wakes), and only then opened, through that very handle.
    bool Follows = (Flags & (O_NOFOLLOW | O_DIRECTORY | O_PATH)) == 0;
    int Descriptor = Sys.OpenAt(AT_FDCWD, Path, Follows ? O_PATH | O_CLOEXEC : Flags, 0);
    if (Descriptor < 0) return -1;
    if (!OpenedInsideTree(Descriptor)) {
        Sys.Close(Descriptor);
        errno = EXDEV;
        return -1;
    }
    if (!Follows) return Descriptor;
    char Held[32];
    std::snprintf(Held, sizeof Held, "/proc/self/fd/%d", Descriptor);
    int Opened = Sys.OpenAt(AT_FDCWD, Held, Flags, 0);
    int Saved = errno;
    Sys.Close(Descriptor);
    errno = Saved;
    return Opened;
}

} // namespace

LinkPlace PlaceLinkByText(const char* Path, HostPath& Target) noexcept
{
    char Real[PATH_MAX];
    if (Sys.RealPath(Path, Real) == nullptr) return errno == ENAMETOOLONG ? LinkPlace::Unknown : LinkPlace::Outside;
    const Namespace& Space = Names();
    // A tree whose root has no text lies wholly beyond PATH_MAX: a target with a text is outside.
    if (Space.Confined && !InsideTree(Real)) return LinkPlace::Outside;
    return Target.Assign(Real) ? LinkPlace::Inside : LinkPlace::Outside;
}

bool LeadsOutsideTree(const char* Path) noexcept
{
    if (!Names().Confined) return false;
    HostPath Target;
    LinkPlace Place = PlaceLinkByText(Path, Target);
    if (Place != LinkPlace::Unknown) return Place == LinkPlace::Outside;
    // Without texts, a link stays inside exactly when what it leads to can be opened without
    // leaving the tree.
    int Descriptor = OpenInsideTree(Path, O_PATH | O_CLOEXEC);
    if (Descriptor < 0) return true;
    Sys.Close(Descriptor);
    return false;
}

int OpenInsideTree(const char* Path, int Flags) noexcept
{
    const Namespace& Space = Names();
    std::string_view Root(Space.TreeRoot.Data(), Space.TreeRoot.Size());
    // Nothing lies outside a tree that is the whole file system.
    if (!Space.Confined || Root == "/") return Sys.OpenAt(AT_FDCWD, Path, Flags, 0);
    // A path below the tree's own directory, opened without leaving it, needs no further check;
    // whatever that open cannot settle takes the long way.
    const char* Rest = nullptr;
    if (Space.RootDescriptor >= 0 && BelowTreeRoot(Path, Rest)) {
        int Descriptor = Sys.OpenBeneath(Space.RootDescriptor, Rest, Flags);
        if (Descriptor >= 0) return Descriptor;
    }
    return OpenAndPlace(Path, Flags);
}

bool ManyDescriptors() noexcept
{
    constexpr rlim_t Many = 256;
    struct rlimit Limit;
    if (::getrlimit(RLIMIT_NOFILE, &Limit) != 0) return false;
    return Limit.rlim_cur == RLIM_INFINITY || Limit.rlim_cur >= Many;
}

// ---- New files ----------------------------------------------------------------------------------

std::size_t NewFileName(std::string_view ProgramPath, std::string_view Component, char* Out) noexcept
{
    if (Component.size() > MaxHostName) return 0;
    for (int Index = 1; Index <= ArgCount(); ++Index) {
        std::string_view Given = Arg(Index);
        // An argument cut to 255 characters no longer ends in the name it was typed with.
        if (Given.size() > MaxTextLength || !SameUpperName(Given, ProgramPath)) continue;
        std::string_view Original = OriginalArg(Index);
        std::size_t Separator = Original.find_last_of("/\\");
        std::string_view Typed = Separator == std::string_view::npos ? Original : Original.substr(Separator + 1);
        if (Typed.empty() || Typed.size() > MaxHostName) continue;
        std::memcpy(Out, Typed.data(), Typed.size());
        return Typed.size();
    }
    return Cp866ToUtf8(Component, Out);
}

} // namespace platform::linux_host

namespace platform {

bool ConfineTreeTo(std::string_view ProgramPath)
{
    linux_host::Namespace& Space = linux_host::Names();
    Space.Confined = true;
    Space.TreeRoot.Clear();
    Space.RootHost.Clear();
    Space.RootKnown = false;
    if (Space.RootDescriptor >= 0) linux_host::Sys.Close(Space.RootDescriptor);
    Space.RootDescriptor = -1;
    // A root that cannot be found confines to nothing: every open for the tree is refused.
    linux_host::ResolvedParent Parent;
    if (!linux_host::ResolveParent(ProgramPath, Parent)) return true;
    linux_host::HostPath Root;
    if (Parent.Last.empty()) {
        Root.Assign(Parent.Directory.View());
    } else {
        linux_host::EntryFinder Finder(Parent, Parent.Last, linux_host::EntryFinder::Order::ExactFirst);
        std::string_view HostName;
        unsigned char Kind = DT_UNKNOWN;
        bool Found = false;
        while (!Found && Finder.Next(HostName, Kind)) {
            Found = linux_host::JoinHostPath(Parent, HostName, Root) && linux_host::IsDirectoryEntry(Root.CStr(), Kind);
        }
        if (!Found) return true;
    }
    std::string_view Host = Root.View();
    while (Host.size() > 1 && Host.back() == '/') Host.remove_suffix(1);
    if (Host == ".") Host = {};
    if (!Host.empty() && !Space.RootHost.Append(Host.data(), Host.size())) return false;

    // The real path is the tree's text where it has one; a root reached through links into a
    // deep tree may have none (it passes PATH_MAX), and the tree is then held by its handle and
    // its identity alone.
    char Real[PATH_MAX];
    std::string_view RealView;
    if (linux_host::Sys.RealPath(Root.CStr(), Real) != nullptr) {
        RealView = Real;
        if (RealView == "/") return Space.TreeRoot.Append(RealView.data(), RealView.size());
    }
    int Descriptor = linux_host::Sys.OpenAt(AT_FDCWD, Root.CStr(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (Descriptor >= 0 && linux_host::Sys.Fstat(Descriptor, &Space.RootIdentity) == 0) Space.RootKnown = true;
    if (!RealView.empty()) {
        // The directory held must be the one whose real path was taken.
        struct stat AtText;
        bool Same = Space.RootKnown && linux_host::Sys.FstatAt(AT_FDCWD, Real, &AtText, 0) == 0 &&
                    linux_host::SameEntry(AtText, Space.RootIdentity);
        if (!Same) Space.RootKnown = false;
        if (!Space.TreeRoot.Append(RealView.data(), RealView.size())) return false;
        // With a text, the handle is only a short cut: a process with few descriptors keeps them all.
        if (Same && linux_host::ManyDescriptors()) {
            Space.RootDescriptor = Descriptor;
            return true;
        }
        if (Descriptor >= 0) linux_host::Sys.Close(Descriptor);
        return true;
    }
    // Without a text the handle is the only sure way to keep opens inside.
    if (!Space.RootKnown) {
        if (Descriptor >= 0) linux_host::Sys.Close(Descriptor);
        return false;
    }
    Space.RootDescriptor = Descriptor;
    return true;
}

void BindDirectory(std::string_view ProgramPath, const HostFileLink& Link)
{
    if (ProgramPath.find(':') != std::string_view::npos) return;
    char Key[common::MaxTextLength];
    std::size_t KeyLength = linux_host::BindingKey(ProgramPath, Key);
    if (KeyLength == 0) return;
    std::string_view Parent = linux_host::DirectoryPath(Link.Directory);
    linux_host::HostPath Directory;
    if (Parent.empty() || Link.HostName.empty() || !Directory.Assign(Parent) || !Directory.Append(Link.HostName)) return;
    std::uint32_t Id = linux_host::InternDirectory(Directory.View());
    if (Id == 0) return;
    std::string_view KeyText(Key, KeyLength);
    std::uint32_t Hash = linux_host::TextHash(KeyText);
    linux_host::TextMap& Bindings = linux_host::Names().Bindings;
    if (std::uint32_t* Known = Bindings.Find(KeyText, Hash)) {
        *Known = Id;
        return;
    }
    Bindings.Insert(KeyText, Hash, Id);
}

} // namespace platform
