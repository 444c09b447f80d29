// Resolution of program paths to host paths: the spellings a component may have in a directory
// (exact first, then any letter case from the directory's index), the walk from the longest
// bound directory, and the bindings the scan makes.
#include "platform/linux/path_resolution.h"

#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/letter_case.h"
#include "platform/common/raw_tables.h"
#include "platform/common/text_limits.h"
#include "platform/linux/directory_index.h"
#include "platform/linux/syscalls.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>

namespace platform::linux_host {

using common::Forever;
using common::TextHash;
using common::TextMap;

namespace {

// Upper-cased program path of a directory -> the id of the host directory it is bound to.
struct BindingTable {
    TextMap Paths;
};

// The binding key of a directory's program path: upper-cased, trailing backslashes dropped.
std::size_t BindingKey(std::string_view ProgramPath, char* Key) noexcept
{
    while (!ProgramPath.empty() && ProgramPath.back() == '\\') ProgramPath.remove_suffix(1);
    std::size_t Length = std::min(ProgramPath.size(), common::MaxTextLength);
    for (std::size_t I = 0; I < Length; ++I) {
        Key[I] = static_cast<char>(common::UpCase866(static_cast<unsigned char>(ProgramPath[I])));
    }
    return Length;
}

// Where the walk of DirectoryPart starts: the longest bound directory above it (Out then holds
// that directory and its id, and the length of the key it was bound by comes back), else the
// host's root or the current directory (0 comes back). -1 when the bound path does not fit.
std::int64_t StartOfWalk(std::string_view DirectoryPart, ResolvedParent& Out) noexcept
{
    char Key[common::MaxTextLength];
    std::size_t KeyLength = BindingKey(DirectoryPart, Key);
    std::string_view Whole(Key, KeyLength);
    std::size_t End = KeyLength;
    while (End > 0) {
        std::string_view Prefix = Whole.substr(0, End);
        while (!Prefix.empty() && Prefix.back() == '\\') Prefix.remove_suffix(1);
        if (Prefix.empty()) break;
        if (std::uint32_t* Id = Forever<BindingTable>().Paths.Find(Prefix, TextHash(Prefix))) {
            if (!Out.Directory.Assign(DirectoryPath(*Id))) return -1;
            Out.DirectoryId = *Id;
            return static_cast<std::int64_t>(Prefix.size());
        }
        std::size_t Separator = Prefix.rfind('\\');
        End = Separator == std::string_view::npos ? 0 : Separator;
    }
    bool FromRoot = !DirectoryPart.empty() && DirectoryPart.front() == '\\';
    Out.Directory.Assign(FromRoot ? "/" : ".");
    return 0;
}

} // namespace

EntryFinder::EntryFinder(const ResolvedParent& Parent, std::string_view Component, Order How) noexcept
    : Parent(Parent), Component(Component), How(How)
{
    if (Component.empty() || Component.size() > MaxHostName) {
        At = Stage::Done;
        return;
    }
    if (IsDotName(Component)) {
        std::memcpy(Exact[0], Component.data(), Component.size());
        ExactLength[0] = Component.size();
        ExactCount = 1;
        this->How = Order::ExactFirst;
        At = Stage::Start;
        return;
    }
    // A host name whose program form is the component byte for byte: its UTF-8 form, or its raw
    // bytes where those are not UTF-8 the code page could show.
    ExactLength[0] = common::Cp866ToUtf8(Component, Exact[0]);
    // No host name is longer than 255 bytes: a spelling beyond that names nothing.
    ExactCount = ExactLength[0] <= MaxHostName ? 1 : 0;
    char Converted[MaxHostName * 3 + 1];
    if (common::ProgramForm(Component, Converted) == Component && Component != std::string_view(Exact[0], ExactLength[0])) {
        std::memcpy(Exact[ExactCount], Component.data(), Component.size());
        ExactLength[ExactCount] = Component.size();
        ++ExactCount;
    }
}

std::uint32_t EntryFinder::ParentId() const noexcept
{
    return Parent.DirectoryId != 0 ? Parent.DirectoryId : InternDirectory(Parent.Directory.View());
}

void EntryFinder::TakeFromIndex() noexcept
{
    std::uint32_t Id = ParentId();
    const DirectoryIndex* Index = CurrentIndex(Id, Parent.Directory.CStr(), How == Order::TreeRead);
    if (Index != nullptr) TakeCandidates(*Index, How == Order::ExactFirst);
}

void EntryFinder::TakeCandidates(const DirectoryIndex& Index, bool ExactTried) noexcept
{
    constexpr std::size_t MaxMatches = 64;
    std::uint32_t Matches[MaxMatches];
    std::size_t MatchCount = Index.EntriesHashed(common::UpperNameHash(Component), Matches, MaxMatches);
    // Listing order decides among the names that match in another case.
    std::sort(Matches, Matches + MatchCount);
    auto Add = [&](const IndexEntry& Entry, std::string_view Name) {
        std::memcpy(Candidates[Count], Name.data(), Name.size());
        NameLength[Count] = static_cast<std::uint16_t>(Name.size());
        Kinds[Count] = Entry.Kind;
        ++Count;
    };
    auto IsExactSpelling = [&](std::string_view Name) {
        for (std::size_t E = 0; E < ExactCount; ++E) {
            if (Name == std::string_view(Exact[E], ExactLength[E])) return true;
        }
        return false;
    };
    // Exact spellings not tried on the host are answered by the index, in the order they would
    // have been tried.
    for (std::size_t E = 0; E < ExactCount && !ExactTried && How == Order::ExactFirst; ++E) {
        for (std::size_t I = 0; I < MatchCount && Count < MaxCandidates; ++I) {
            const IndexEntry& Entry = Index.Entries[Matches[I]];
            if (Index.HostName(Entry) == std::string_view(Exact[E], ExactLength[E])) Add(Entry, Index.HostName(Entry));
        }
    }
    char Converted[MaxHostName + 1];
    for (int Pass = 0; Pass < 2; ++Pass) {
        bool WantExact = Pass == 0;
        for (std::size_t I = 0; I < MatchCount && Count < MaxCandidates; ++I) {
            const IndexEntry& Entry = Index.Entries[Matches[I]];
            std::string_view Name = Index.HostName(Entry);
            std::string_view Program = common::ProgramForm(Name, Converted);
            if (!common::SameUpperName(Program, Component)) continue;
            if ((Program == Component) != WantExact) continue;
            // Exact spellings already given are not given again.
            if (How == Order::ExactFirst && IsExactSpelling(Name)) continue;
            Add(Entry, Name);
        }
    }
}

bool EntryFinder::Next(std::string_view& HostName, unsigned char& Kind) noexcept
{
    if (At == Stage::Start && How == Order::ExactFirst && Taken == 0 && !IsDotName(Component)) {
        // A kept index that shows the directory as it is answers for the exact spellings too,
        // sparing the host a look-up of each (on a share, one round trip for each spelling
        // that is not there).
        if (const DirectoryIndex* Index = KeptIndex(ParentId(), Parent.Directory.CStr())) {
            TakeCandidates(*Index, false);
            At = Stage::FromIndex;
        }
    }
    if (At == Stage::Start && How == Order::ExactFirst) {
        if (Taken < ExactCount) {
            HostName = std::string_view(Exact[Taken], ExactLength[Taken]);
            Kind = DT_UNKNOWN;
            ++Taken;
            return true;
        }
        if (IsDotName(Component)) return false;
        At = Stage::IndexDue;
        Taken = 0;
    }
    if (At == Stage::Start || At == Stage::IndexDue) {
        TakeFromIndex();
        At = Stage::FromIndex;
        Taken = 0;
    }
    if (At == Stage::FromIndex && Taken < Count) {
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

bool IsDirectoryEntry(const char* Path, unsigned char Kind) noexcept
{
    if (Kind == DT_DIR) return true;
    if (Kind != DT_LNK && Kind != DT_UNKNOWN) return false;
    struct stat Info;
    return Sys.FstatAt(AT_FDCWD, Path, &Info, 0) == 0 && S_ISDIR(Info.st_mode);
}

bool ResolveParent(std::string_view ProgramPath, ResolvedParent& Out) noexcept
{
    if (ProgramPath.empty() || ProgramPath.find(':') != std::string_view::npos) return false;
    std::size_t LastSeparator = ProgramPath.rfind('\\');
    std::string_view DirectoryPart = LastSeparator == std::string_view::npos ? std::string_view{} : ProgramPath.substr(0, LastSeparator + 1);
    Out.Last = ProgramPath.substr(DirectoryPart.size());
    Out.DirectoryId = 0;

    std::int64_t WalkFrom = StartOfWalk(DirectoryPart, Out);
    if (WalkFrom < 0) return false;
    std::size_t Position = static_cast<std::size_t>(WalkFrom);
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
        HostPath Trial;
        bool Found = ForEachSpelling(Out, Component, EntryFinder::Order::ExactFirst, Trial,
                                     [&](std::string_view, unsigned char Kind) { return IsDirectoryEntry(Trial.CStr(), Kind); });
        if (!Found) return false;
        Out.Directory.Assign(Trial.View());
        Out.DirectoryId = 0;
    }
    if (Out.DirectoryId == 0) Out.DirectoryId = InternDirectory(Out.Directory.View());
    return Out.DirectoryId != 0;
}

bool ResolveExisting(std::string_view ProgramPath, HostPath& Out) noexcept
{
    ResolvedParent Parent;
    if (!ResolveParent(ProgramPath, Parent)) return false;
    if (Parent.Last.empty()) return Out.Assign(Parent.Directory.View());
    return ForEachSpelling(Parent, Parent.Last, EntryFinder::Order::ExactFirst, Out, [&](std::string_view, unsigned char) {
        struct stat Info;
        return Sys.FstatAt(AT_FDCWD, Out.CStr(), &Info, AT_SYMLINK_NOFOLLOW) == 0;
    });
}

} // namespace platform::linux_host

namespace platform {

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
    std::uint32_t Hash = common::TextHash(KeyText);
    common::TextMap& Bindings = common::Forever<linux_host::BindingTable>().Paths;
    if (std::uint32_t* Known = Bindings.Find(KeyText, Hash)) {
        *Known = Id;
        return;
    }
    Bindings.Insert(KeyText, Hash, Id);
}

} // namespace platform
