// Directory listings through FindFirstFileExW (basic information, large fetches): entries shown
// as DOS entries with the native attribute bits and the sizes the listing itself gives, names in
// code page 866 matched by the program's own wildcard rules, bad names and links leading outside
// flagged; and the size look-ups through the compact links a listing hands out. A listing of every
// entry goes on from what was read ahead of it, when it was.
#include "platform/platform.h"
#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/letter_case.h"
#include "platform/common/listing_status.h"
#include "platform/common/text_limits.h"
#include "platform/common/wildcards.h"
#include "platform/windows/host_paths.h"
#include "platform/windows/listing_ahead.h"
#include "platform/windows/read_ahead.h"
#include "platform/windows/tree_paths.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

namespace {

using common::NoMoreFiles;
using common::PathNotFound;

// The DOS bits a Win32 attribute word carries over.
constexpr DWORD DosBits = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

} // namespace

struct Listing {
    bool Single = false;
    bool MatchAll = false;
    std::uint8_t Mask = 0;
    HANDLE Find = INVALID_HANDLE_VALUE;
    std::uint32_t DirectoryId = 0;
    HostIdentity Identity;
    bool IdentityKnown = false;
    windows_host::WidePath Directory;
    WIN32_FIND_DATAW Data{};
    // The entries read ahead, served before the search (Find) goes on.
    windows_host::ListingBatch Ahead;
    std::size_t AheadNext = 0;
    char Pattern[common::MaxTextLength + 1] = {};
    std::size_t PatternLength = 0;
    char HostName[windows_host::MaxNameBytes + 1] = {};
    std::size_t HostNameLength = 0;
    char Converted[windows_host::MaxNameBytes + 1] = {};
    char Shown[windows_host::MaxNameBytes + 1] = {};
    std::int32_t CurrentSize = 0;
};

namespace {

Listing* NewListing() noexcept
{
    void* Room = std::malloc(sizeof(Listing));
    return Room == nullptr ? nullptr : new (Room) Listing();
}

void DeleteListing(Listing* Handle) noexcept
{
    if (Handle == nullptr) return;
    if (Handle->Find != INVALID_HANDLE_VALUE) windows_host::Sys.FindClose(Handle->Find);
    Handle->Ahead.Clear();
    Handle->~Listing();
    std::free(Handle);
}

std::uint64_t SizeOf(DWORD High, DWORD Low) noexcept
{
    return (static_cast<std::uint64_t>(High) << 32) | Low;
}

// Symbolic links and junctions; Wine shows a link with no tag at all.
bool IsLinkEntry(const WIN32_FIND_DATAW& Data) noexcept
{
    return (Data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (Data.dwReserved0 == IO_REPARSE_TAG_SYMLINK || Data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT || Data.dwReserved0 == 0);
}

// What a link leads to: its attributes, size and identity, and whether it stays in the tree.
// False when it leads to nothing that can be opened (a dangling link is left out).
bool FollowLink(const wchar_t* Path, DWORD& Attributes, std::uint64_t& Size, HostIdentity& Identity, bool& Inside) noexcept
{
    HANDLE Target = windows_host::OpenForLook(Path);
    if (Target == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION Info;
    bool Known = windows_host::IdentityOf(Target, Identity, &Info);
    Inside = Known && windows_host::InsideTree(Target, Path);
    windows_host::Sys.CloseHandle(Target);
    if (!Known) return false;
    Attributes = Info.dwFileAttributes;
    Size = SizeOf(Info.nFileSizeHigh, Info.nFileSizeLow);
    return true;
}

// Fills Entry from the listing's current find data, or false when the entry is not listed: a
// device, a dangling link, gone, or of a kind the mask leaves out.
bool FillEntry(Listing& L, std::string_view ProgramName, bool NameOk, ListedEntry& Entry) noexcept
{
    const WIN32_FIND_DATAW& Data = L.Data;
    if ((Data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return false;
    DWORD Attributes = Data.dwFileAttributes;
    std::uint64_t Size = SizeOf(Data.nFileSizeHigh, Data.nFileSizeLow);
    std::wstring_view Name(Data.cFileName);
    bool Dot = Name == L"." || Name == L"..";
    Entry = ListedEntry{};
    bool Inside = true;
    if (!Dot && (IsLinkEntry(Data) || (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
        windows_host::WidePath Full;
        if (!Full.Assign(L.Directory.View()) || !Full.Append(Name)) return false;
        Entry.IsLink = IsLinkEntry(Data);
        DWORD Followed = 0;
        if (!FollowLink(Full.CStr(), Followed, Size, Entry.Identity, Inside)) return false;
        if (Entry.IsLink) Attributes = (Followed & ~DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}) | (Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        // A directory that lies outside the tree although no link shows (a link the listing does
        // not mark) counts as a link leading outside.
        if (!Inside) Entry.IsLink = true;
    }
    bool IsDirectory = (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // As on DOS: a directory, hidden or system entry is listed only when the mask asks for it.
    std::uint8_t Dos = static_cast<std::uint8_t>(Attributes & DosBits);
    if ((Dos & (AttrHidden | AttrSystem | AttrDirectory) & ~L.Mask) != 0) return false;
    Entry.Attr = static_cast<std::uint8_t>((Dos & (AttrHidden | AttrSystem)) | (IsDirectory ? AttrDirectory : AttrArchive));
    if (!IsDirectory) {
        if ((Dos & AttrReadOnly) != 0) Entry.Attr |= AttrReadOnly;
        Entry.Size = windows_host::ProgramSize(Size);
    }
    L.CurrentSize = Entry.Size;
    Entry.Link = HostFileLink{L.DirectoryId, std::string_view(L.HostName, L.HostNameLength)};
    if (!NameOk || common::IsBadName(ProgramName)) {
        Entry.Problem = EntryProblem::BadName;
        Entry.Name = common::ShownBadName(ProgramName, L.Shown);
        return true;
    }
    Entry.Name = ProgramName;
    if (!Inside) Entry.Problem = EntryProblem::LeadsOutside;
    return true;
}

// Takes the current find data's name: its UTF-8 host name and its program form. False (with a
// stand-in shown as "?") when the name has no UTF-8 form.
bool TakeName(Listing& L, std::string_view& ProgramName) noexcept
{
    std::wstring_view Name(L.Data.cFileName);
    if (windows_host::WideToUtf8(Name, L.HostName, L.HostNameLength)) {
        ProgramName = common::ProgramForm(std::string_view(L.HostName, L.HostNameLength), L.Converted);
        return true;
    }
    // Each UTF-16 unit that cannot be carried over is shown as one "?".
    std::size_t Length = Name.size() < common::MaxTextLength ? Name.size() : common::MaxTextLength;
    for (std::size_t I = 0; I < Length; ++I) L.Converted[I] = Name[I] < 0x80 ? static_cast<char>(Name[I]) : '?';
    L.HostNameLength = 0;
    ProgramName = std::string_view(L.Converted, Length);
    return false;
}

// The next entry's find data: one read ahead, else the search's next.
bool NextData(Listing& L) noexcept
{
    if (L.AheadNext < L.Ahead.Count) {
        L.Ahead.Fill(L.AheadNext++, L.Data);
        return true;
    }
    return L.Find != INVALID_HANDLE_VALUE && windows_host::Sys.FindNextFile(L.Find, &L.Data);
}

int Advance(Listing& L, ListedEntry& Entry, bool First) noexcept
{
    for (;;) {
        if (!First && !NextData(L)) return NoMoreFiles;
        First = false;
        std::string_view ProgramName;
        bool NameOk = TakeName(L, ProgramName);
        if (!L.MatchAll && !common::WildcardMatch(std::string_view(L.Pattern, L.PatternLength), ProgramName)) continue;
        if (FillEntry(L, ProgramName, NameOk, Entry)) return 0;
    }
}

int OpenWildcard(Listing& L, ListedEntry& Entry) noexcept
{
    windows_host::WidePath Search;
    if (!Search.Assign(L.Directory.View()) || !Search.Append(L"*")) return PathNotFound;
    // A listing of every entry may have been read ahead; it goes on as this one would have.
    if (L.MatchAll && windows_host::TakeListingAhead(L.Directory.View(), L.Ahead)) {
        L.Find = L.Ahead.Find;
        L.Ahead.Find = INVALID_HANDLE_VALUE;
        if (L.Ahead.Count == 0) return NoMoreFiles;
        L.Ahead.Fill(0, L.Data);
        L.AheadNext = 1;
        return Advance(L, Entry, true);
    }
    L.Find = windows_host::Sys.FindFirstFile(Search.CStr(), &L.Data);
    if (L.Find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND ? NoMoreFiles : PathNotFound;
    return Advance(L, Entry, true);
}

// "." and "..": the directory itself or its parent, looked at through a handle. The listing's
// path is unparsed, so ".." is taken off it here.
int OpenDotEntry(Listing& L, std::string_view Name, ListedEntry& Entry) noexcept
{
    windows_host::WidePath Path;
    if (!Path.Assign(L.Directory.View())) return PathNotFound;
    if (Name == "..") Path.StepUp();
    HANDLE Handle = windows_host::OpenForLook(Path.CStr());
    if (Handle == INVALID_HANDLE_VALUE) return PathNotFound;
    BY_HANDLE_FILE_INFORMATION Info;
    Entry = ListedEntry{};
    bool Known = windows_host::IdentityOf(Handle, Entry.Identity, &Info);
    windows_host::Sys.CloseHandle(Handle);
    if (!Known || (Info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (L.Mask & AttrDirectory) == 0) return NoMoreFiles;
    std::memcpy(L.HostName, Name.data(), Name.size());
    L.HostNameLength = Name.size();
    Entry.Name = std::string_view(L.HostName, L.HostNameLength);
    Entry.Attr = AttrDirectory;
    Entry.Link = HostFileLink{L.DirectoryId, Entry.Name};
    return 0;
}

// Case-blind, as the file system compares names.
bool SameName(std::wstring_view A, std::wstring_view B) noexcept
{
    return ::CompareStringOrdinal(A.data(), static_cast<int>(A.size()), B.data(), static_cast<int>(B.size()), TRUE) == CSTR_EQUAL;
}

// Looks through the whole listing for the entry Name; true with its find data in L.Data.
bool FindAmongAll(Listing& L, std::wstring_view Name) noexcept
{
    windows_host::WidePath Search;
    if (!Search.Assign(L.Directory.View()) || !Search.Append(L"*")) return false;
    HANDLE Find = windows_host::Sys.FindFirstFile(Search.CStr(), &L.Data);
    if (Find == INVALID_HANDLE_VALUE) return false;
    bool Found = SameName(L.Data.cFileName, Name);
    while (!Found && windows_host::Sys.FindNextFile(Find, &L.Data)) Found = SameName(L.Data.cFileName, Name);
    windows_host::Sys.FindClose(Find);
    return Found;
}

int OpenSingle(Listing& L, ListedEntry& Entry) noexcept
{
    std::string_view Name(L.Pattern, L.PatternLength);
    if (Name == "." || Name == "..") return OpenDotEntry(L, Name, Entry);
    // A stream name or a drive is never an entry of a directory.
    if (Name.find(':') != std::string_view::npos) return NoMoreFiles;
    wchar_t Wide[windows_host::MaxNameBytes];
    std::size_t Length = 0;
    windows_host::WidePath Path;
    if (!windows_host::ComponentToWide(Name, Wide, windows_host::MaxNameBytes, Length) || !Path.Assign(L.Directory.View()) ||
        !Path.Append(std::wstring_view(Wide, Length))) {
        return NoMoreFiles;
    }
    HANDLE Find = windows_host::Sys.FindFirstFile(Path.CStr(), &L.Data);
    if (Find == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_PATH_NOT_FOUND ? PathNotFound : NoMoreFiles;
    windows_host::Sys.FindClose(Find);
    // Wine reads a name that ends in "." as a pattern that also matches the name without it, and
    // may answer with that one ("A.TXT." giving "a.txt"); the entry is then looked for among all.
    if (!SameName(L.Data.cFileName, {Wide, Length}) && !FindAmongAll(L, {Wide, Length})) return NoMoreFiles;
    std::string_view ProgramName;
    bool NameOk = TakeName(L, ProgramName);
    return FillEntry(L, ProgramName, NameOk, Entry) ? 0 : NoMoreFiles;
}

} // namespace

namespace windows_host {

std::int32_t SizeOfHostFile(const wchar_t* Path) noexcept
{
    WIN32_FILE_ATTRIBUTE_DATA Data;
    if (!Sys.GetFileAttributesEx(Path, &Data)) return -1;
    DWORD Attributes = Data.dwFileAttributes;
    std::uint64_t Size = SizeOf(Data.nFileSizeHigh, Data.nFileSizeLow);
    if ((Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        HostIdentity Identity;
        bool Inside = false;
        if (!FollowLink(Path, Attributes, Size, Identity, Inside) || !Inside) return -1;
    }
    if ((Attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return -1;
    return ProgramSize(Size);
}

} // namespace windows_host

int FindFirst(std::string_view Pattern, std::uint8_t Mask, Listing*& Handle, ListedEntry& Entry)
{
    Handle = nullptr;
    Entry = ListedEntry{};
    std::size_t Cut = Pattern.find_last_of("\\/");
    std::string_view DirectoryPart = Cut == std::string_view::npos ? std::string_view(".") : Pattern.substr(0, Cut + 1);
    std::string_view Last = Cut == std::string_view::npos ? Pattern : Pattern.substr(Cut + 1);
    if (Last.empty() || Last.size() > common::MaxTextLength) return NoMoreFiles;
    Listing* L = NewListing();
    if (L == nullptr) return PathNotFound;
    if (!windows_host::ToTreeHostPath(DirectoryPart, L->Directory) || (L->DirectoryId = windows_host::InternDirectory(L->Directory.View())) == 0) {
        DeleteListing(L);
        return PathNotFound;
    }
    L->Mask = Mask;
    for (std::size_t I = 0; I < Last.size(); ++I) {
        L->Pattern[I] = static_cast<char>(common::UpCase866(static_cast<unsigned char>(Last[I])));
    }
    L->PatternLength = Last.size();
    std::string_view Upper(L->Pattern, L->PatternLength);
    L->Single = Upper.find_first_of("*?") == std::string_view::npos;
    L->MatchAll = Upper == "*" || Upper == "*.*";
    if (L->Single) std::memcpy(L->Pattern, Last.data(), Last.size());
    int Status = L->Single ? OpenSingle(*L, Entry) : OpenWildcard(*L, Entry);
    if (Status != 0) {
        Entry = ListedEntry{};
        DeleteListing(L);
        return Status;
    }
    Handle = L;
    return 0;
}

int FindNext(Listing* Handle, ListedEntry& Entry)
{
    if (Handle == nullptr || Handle->Single) return NoMoreFiles;
    return Advance(*Handle, Entry, false);
}

void FindClose(Listing* Handle)
{
    DeleteListing(Handle);
}

HostIdentity ListingIdentity(const Listing* Handle)
{
    if (Handle == nullptr) return {};
    Listing& L = const_cast<Listing&>(*Handle);
    if (!L.IdentityKnown) {
        HANDLE Directory = windows_host::OpenForLook(L.Directory.CStr());
        if (Directory == INVALID_HANDLE_VALUE) return {};
        L.IdentityKnown = windows_host::IdentityOf(Directory, L.Identity);
        windows_host::Sys.CloseHandle(Directory);
        if (!L.IdentityKnown) return {};
    }
    return L.Identity;
}

// A worker that reads ahead and meets a shortage drops its request, which the program then
// performs itself; a listing or an open that fails for want of handles or memory reports it as
// its ordinary failure.
void OnShortage(ShortageHandler) {}

std::int32_t LinkedFileSize(std::uint32_t Directory, std::string_view HostName) noexcept
{
    windows_host::WidePath Path;
    if (HostName.empty() || !Path.Assign(windows_host::DirectoryPath(Directory)) || Path.Size() == 0 || !Path.AppendUtf8(HostName)) {
        return -1;
    }
    return windows_host::SizeOfHostFile(Path.CStr());
}

} // namespace platform
