// Directory tree scan: walks the tree below RootDir depth first, puts every accepted file into the
// catalogue and has each directory's descriptions read before its sub-directories are entered.
#include "catalogue_builder/tree_scan.h"

#include "catalogue_builder/description_reader.h"
#include "catalogue_builder/kind_tags.h"
#include "catalogue_builder/memory_reserve.h"
#include "platform/common/letter_case.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/file_helpers.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

namespace catalogue_builder {

namespace {

using support::ShortString;

// A warning keeps its line end: its text is at most this long.
constexpr std::size_t WarningTextLimit = 244;

// One directory of the current path: its identity when its parent was listed, and its path.
struct PathStep {
    platform::HostIdentity Identity;
    ShortString Dir;
};

struct Scan {
    FileCatalogue& Catalogue;
    ShortString RootDir;
    ScanCounts Counts;
    // The directories on the current path, root first: a directory met again among them is a loop.
    std::vector<PathStep> CurrentPath;
    // The full path of the file being taken: the directory part stays while a file pass runs.
    ShortString FullPath;
};

// "Skipped " + Dir + Name + Reason, with the path part cut to end in "..." where the whole would
// pass the limit, and the text itself cut where even that cannot make it fit.
void WarnSkipped(const ShortString& Dir, std::string_view Name, std::string_view Reason)
{
    constexpr std::string_view Lead = "Skipped ";
    constexpr std::string_view Ellipsis = "...";
    std::string PathPart(Dir.View());
    // A directory path of 255 characters has no room left for its backslash.
    if (!PathPart.ends_with('\\')) PathPart += '\\';
    PathPart += Name;
    if (Lead.size() + PathPart.size() + Reason.size() > WarningTextLimit) {
        std::size_t Room = WarningTextLimit - Lead.size() - std::min(Reason.size(), WarningTextLimit - Lead.size());
        PathPart.resize(Room > Ellipsis.size() ? Room - Ellipsis.size() : 0);
        PathPart += Ellipsis;
    }
    std::string Text(Lead);
    Text += PathPart;
    Text += Reason;
    if (Text.size() > WarningTextLimit) Text.resize(WarningTextLimit);
    support::Warn(ShortString(Text));
}

std::string ListingPattern(const ShortString& Dir)
{
    // Built outside a ShortString so a long directory path never loses its wildcard, nor its
    // backslash when it has 255 characters.
    std::string Pattern(Dir.View());
    if (!Pattern.ends_with('\\')) Pattern += '\\';
    Pattern += "*.*";
    return Pattern;
}

bool IsDescriptionFileName(std::string_view Name)
{
    return platform::common::LowerNameAmong(Name, DescriptionFileNames);
}

// Why an entry the passes would take is left out, or the empty text when it is taken.
std::string_view HostProblem(const platform::ListedEntry& Entry)
{
    switch (Entry.Problem) {
    case platform::EntryProblem::BadName:
        return ": name can't be listed";
    case platform::EntryProblem::LeadsOutside:
        return ": link leads outside ";
    case platform::EntryProblem::None:
        break;
    }
    return {};
}

void WarnProblem(const Scan& State, const ShortString& Dir, const platform::ListedEntry& Entry)
{
    std::string Reason(HostProblem(Entry));
    if (Entry.Problem == platform::EntryProblem::LeadsOutside) Reason += State.RootDir.View();
    WarnSkipped(Dir, Entry.Name, Reason);
}

void TakeFile(Scan& State, const ShortString& Dir, const platform::ListedEntry& Entry)
{
    constexpr std::uint8_t NotCatalogued = platform::AttrHidden | platform::AttrVolumeLabel | platform::AttrDirectory;
    if ((Entry.Attr & NotCatalogued) != 0) return;
    if (Entry.Problem != platform::EntryProblem::None) {
        WarnProblem(State, Dir, Entry);
        return;
    }
    // A description file is not catalogued; one whose path is too long cannot be read either,
    // and the user learns that its descriptions are lost.
    bool TooLong = Dir.Length() + Entry.Name.size() > ShortString::MaxLength;
    if (TooLong) WarnSkipped(Dir, Entry.Name, ": path too long");
    if (TooLong || IsDescriptionFileName(Entry.Name)) return;
    ++State.Counts.FileCount;
    // Dir is upper-cased already: only the name is.
    ShortString& FullPath = State.FullPath;
    FullPath.Truncate(Dir.Length());
    FullPath.Append(Entry.Name);
    for (std::size_t I = Dir.Length(); I < FullPath.Length(); ++I) FullPath.Set(I, platform::common::UpperCase866[FullPath[I]]);
    // Only a file whose tag depends on its size needs its way back to the host file: the size
    // is read through it when the topics line is made.
    bool KeepLink = KindRuleOf(FullPath.View()) == KindRule::SizeDecides;
    State.Catalogue.Insert(FullPath, ShortString(), KeepLink ? Entry.Link.Directory : 0,
                           KeepLink ? Entry.Link.HostName : std::string_view());
    if (LowMemory()) support::Fatal("Out of memory !");
}

// The identity of the directory at a path (ending in a backslash) as it is now, looked at
// through its "." entry; false when it cannot be had.
bool IdentityNow(std::string_view DirPath, platform::HostIdentity& Identity)
{
    std::string Pattern(DirPath);
    Pattern += '.';
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    if (platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry) != 0) return false;
    bool Found = (Entry.Attr & platform::AttrDirectory) != 0;
    Identity = Entry.Identity;
    platform::FindClose(Handle);
    return Found;
}

// The directory of the current path that the listing gave this identity, if any.
const PathStep* StepWithIdentity(const Scan& State, const platform::HostIdentity& Identity)
{
    for (const PathStep& Visited : State.CurrentPath) {
        if (Visited.Identity == Identity) return &Visited;
    }
    return nullptr;
}

// An entry is judged by the identity its listing gave: a path built from its name again could
// lead elsewhere, to a sibling whose name differs only in letter case, say, bound to that path
// when it was entered. Each directory of the current path was looked at when its parent was
// listed, which may be a while ago; in a tree that changes meanwhile, it may have been removed
// and its identity given to a directory made since. So the directory the entry seems to be is
// looked at again, and only when it still has that identity is the entry a loop.
bool OnCurrentPath(const Scan& State, const platform::HostIdentity& Identity)
{
    const PathStep* Visited = StepWithIdentity(State, Identity);
    platform::HostIdentity VisitedNow;
    return Visited != nullptr && IdentityNow(Visited->Dir.View(), VisitedNow) && VisitedNow == Identity;
}

void ScanDirectory(Scan& State, ShortString Dir, const platform::HostIdentity* Identity, platform::WalkPlace Place);

// A directory whose name begins with "." is never entered.
bool ForSubDirectoryPass(const platform::ListedEntry& Entry)
{
    return (Entry.Attr & platform::AttrDirectory) != 0 && !Entry.Name.empty() && Entry.Name.front() != '.';
}

// A sub-directory entry of the listing, kept for the sub-directory pass with copies of its texts.
struct KeptDirectory {
    platform::ListedEntry Entry;
    std::string Name;
    std::string HostName;
};

// A sub-directory's own path keeps its trailing backslash within the 255 characters.
bool SubDirectoryPathFits(const ShortString& Dir, std::string_view Name)
{
    return Dir.Length() + Name.size() + 1 <= ShortString::MaxLength;
}

// The description files read in a directory whose path (with its backslash) has DirLength
// characters: those after the last whose path would pass 255 characters, which counts as absent.
std::span<const std::string_view> DescriptionFilesRead(std::size_t DirLength)
{
    std::span<const std::string_view> Names = DescriptionFileNames;
    for (std::size_t I = Names.size(); I > 0; --I) {
        if (!DescriptionPathFits(DirLength, Names[I - 1])) return Names.subspan(I);
    }
    return Names;
}

// How many sub-directories of one listing are named ahead of the one being entered, at most.
constexpr std::size_t SubDirectoriesAhead = 32;

// Names the sub-directory kept at Index as listed soon, with the description files read right
// after its listing, unless its entry already shows that the sub-directory pass will not enter it:
// reading ahead must never touch what the scan itself leaves alone. False when the host has no
// room for it now.
bool ListAhead(const Scan& State, const ShortString& Dir, const KeptDirectory& Next, platform::WalkPlace Place)
{
    if (Next.Entry.Problem != platform::EntryProblem::None || Next.Entry.IsLink) return true;
    if (!SubDirectoryPathFits(Dir, Next.Name)) return true;
    // What seems a loop may be entered after all; it is then listed without the hint.
    if (StepWithIdentity(State, Next.Entry.Identity) != nullptr) return true;
    std::size_t PathLength = Dir.Length() + Next.Name.size() + 1;
    return platform::ListAhead(platform::HostFileLink{Next.Entry.Link.Directory, Next.HostName},
                               static_cast<std::uint32_t>(State.CurrentPath.size()), PathLength,
                               DescriptionFilesRead(PathLength), Place);
}

// Names the sub-directories from First (or after the last one named, when that is later) up to
// SubDirectoriesAhead of them, in order, until the host has no room; Named moves past each one
// named. The one at First, entered next, is named again first: a host may have let it go for
// directories the walk reaches sooner.
void ListAheadFrom(const Scan& State, const ShortString& Dir, const std::vector<KeptDirectory>& SubDirectories,
                   platform::WalkPlace Place, std::size_t First, std::size_t& Named)
{
    auto Name = [&](std::size_t Index) {
        return ListAhead(State, Dir, SubDirectories[Index], platform::SubDirectoryPlace(Place, Index, SubDirectories.size()));
    };
    if (First < Named && !Name(First)) return;
    Named = std::max(Named, First);
    std::size_t Last = std::min(SubDirectories.size(), First + SubDirectoriesAhead);
    while (Named < Last && Name(Named)) ++Named;
}

void EnterSubDirectory(Scan& State, const ShortString& Dir, const platform::ListedEntry& Entry, platform::WalkPlace Place)
{
    if (Entry.Problem == platform::EntryProblem::BadName) {
        WarnProblem(State, Dir, Entry);
        return;
    }
    if (OnCurrentPath(State, Entry.Identity)) {
        WarnSkipped(Dir, Entry.Name, ": directory loop");
        return;
    }
    if (Entry.Problem != platform::EntryProblem::None) {
        WarnProblem(State, Dir, Entry);
        return;
    }
    // Any other link to a directory leads inside the tree, where its directory is listed under
    // its own path: following it would list that directory twice, and links to links would
    // multiply the tree.
    if (Entry.IsLink) return;
    if (!SubDirectoryPathFits(Dir, Entry.Name)) {
        WarnSkipped(Dir, Entry.Name, ": path too long");
        return;
    }
    ShortString SubDir = Dir;
    SubDir.Append(Entry.Name);
    // The path is bound to the very directory listed, so siblings whose names differ only in
    // letter case are each entered as themselves.
    platform::BindDirectory(SubDir.View(), Entry.Link);
    platform::HostIdentity SubIdentity = Entry.Identity;
    ScanDirectory(State, SubDir, &SubIdentity, Place);
}

void ScanDirectory(Scan& State, ShortString Dir, const platform::HostIdentity* Identity, platform::WalkPlace Place)
{
    support::AddBackslashInPlace(Dir);
    support::UpperStrInPlace(Dir);
    ++State.Counts.DirCount;
    support::Say(support::PadRightBlank("    " + Dir, 79) + "\r");

    // One listing serves both passes: the sub-directories it gives wait, in its order, until
    // this directory's descriptions are read. Listing each directory twice would double the cost
    // of the walk.
    std::vector<KeptDirectory> SubDirectories;
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    int Status = platform::FindFirst(ListingPattern(Dir), platform::AttrAll, Handle, Entry);
    // The root's identity comes from its own listing; every other from its parent's entry.
    State.CurrentPath.push_back(PathStep{Identity != nullptr ? *Identity
                                         : Status == 0    ? platform::ListingIdentity(Handle)
                                                          : platform::HostIdentity{},
                                         Dir});
    State.FullPath = Dir;
    while (Status == 0) {
        if (ForSubDirectoryPass(Entry)) {
            SubDirectories.push_back(KeptDirectory{Entry, std::string(Entry.Name), std::string(Entry.Link.HostName)});
        } else {
            TakeFile(State, Dir, Entry);
        }
        Status = platform::FindNext(Handle, Entry);
    }
    if (Handle != nullptr) platform::FindClose(Handle);

    // Descriptions are read after this directory's files are in, before its sub-directories;
    // meanwhile the sub-directories may be read ahead, a window of them at a time, named again
    // as each is entered for as long as the host had no room for them.
    std::size_t Named = 0;
    ListAheadFrom(State, Dir, SubDirectories, Place, 0, Named);
    ReadDescriptions(Dir, State.Catalogue);

    for (std::size_t Index = 0; Index < SubDirectories.size(); ++Index) {
        ListAheadFrom(State, Dir, SubDirectories, Place, Index + 1, Named);
        const KeptDirectory& Kept = SubDirectories[Index];
        platform::ListedEntry SubEntry = Kept.Entry;
        SubEntry.Name = Kept.Name;
        SubEntry.Link.HostName = Kept.HostName;
        EnterSubDirectory(State, Dir, SubEntry, platform::SubDirectoryPlace(Place, Index, SubDirectories.size()));
    }
    State.CurrentPath.pop_back();
}

} // namespace

ScanCounts ScanTree(const ShortString& RootDir, FileCatalogue& Catalogue)
{
    support::SayLine(" \xFE Serching for files in " + RootDir + ":");
    // A scan that could be led outside its tree does not start.
    if (!platform::ConfineTreeTo(RootDir.View())) support::Fatal("Can't keep the scan inside " + RootDir);
    Scan State{Catalogue, RootDir, {}, {}, {}};
    // The whole walk shares out the places below the root.
    ScanDirectory(State, RootDir, nullptr, platform::WalkPlace{0, UINT64_MAX});
    platform::EndListingAhead();
    support::SayLine("\r\n \xFE\xFE\xFE " + support::GroupedInt(State.Counts.FileCount) + " files were found in " +
                     RootDir + " [" + support::GroupedInt(State.Counts.DirCount) + " subdirs]");
    return State.Counts;
}

} // namespace catalogue_builder
