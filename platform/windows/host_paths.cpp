// Program paths and host paths on Win32: code page 866 components to wide text and back, the
// directory table the listings hand ids out of, identities, and the confined tree.
#include "platform/windows/host_paths.h"

#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/raw_tables.h"
#include "platform/windows/tree_paths.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace platform::windows_host {

using common::TextIds;

bool WidePath::Assign(std::wstring_view Path) noexcept
{
    if (Path.size() > MaxWidePath) return false;
    std::wmemcpy(Text, Path.data(), Path.size());
    Length = Path.size();
    Text[Length] = L'\0';
    return true;
}

bool WidePath::Append(std::wstring_view Name) noexcept
{
    bool Separator = Length > 0 && Text[Length - 1] != L'\\' && Text[Length - 1] != L'/';
    std::size_t Needed = Length + (Separator ? 1 : 0) + Name.size();
    if (Needed > MaxWidePath) return false;
    if (Separator) Text[Length++] = L'\\';
    std::wmemcpy(Text + Length, Name.data(), Name.size());
    Length = Needed;
    Text[Length] = L'\0';
    return true;
}

bool WidePath::AppendUtf8(std::string_view Name) noexcept
{
    wchar_t Wide[MaxNameBytes + 1];
    if (Name.empty()) return Append({});
    int Got = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name.data(), static_cast<int>(Name.size()), Wide,
                                    static_cast<int>(MaxNameBytes));
    if (Got <= 0) return false;
    return Append(std::wstring_view(Wide, static_cast<std::size_t>(Got)));
}

bool ComponentToWide(std::string_view Component, wchar_t* Out, std::size_t Room, std::size_t& Length) noexcept
{
    // A component kept in UTF-8 on the way in is strict UTF-8 that the code page cannot hold.
    char Probe[MaxNameBytes];
    std::size_t ProbeLength = 0;
    bool KeptUtf8 = Component.size() <= sizeof Probe && !common::Utf8ToCp866(Component, Probe, ProbeLength);
    if (KeptUtf8 && !Component.empty()) {
        int Got = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Component.data(), static_cast<int>(Component.size()),
                                        Out, static_cast<int>(Room));
        if (Got > 0) {
            Length = static_cast<std::size_t>(Got);
            return true;
        }
    }
    if (Component.size() > Room) return false;
    for (std::size_t I = 0; I < Component.size(); ++I) {
        Out[I] = static_cast<wchar_t>(common::UnicodeOf866(static_cast<unsigned char>(Component[I])));
    }
    Length = Component.size();
    return true;
}

namespace {

// The full path of a program path as the Win32 path rules make it (into Full, MaxWidePath + 1
// wide characters); a path given with "\\?\" is taken as it stands.
bool FullHostPath(std::string_view ProgramPath, wchar_t* Full, std::size_t& FullLength) noexcept
{
    if (ProgramPath.empty()) return false;
    wchar_t Relative[MaxWidePath + 1];
    std::size_t Length = 0;
    while (!ProgramPath.empty()) {
        std::size_t Cut = ProgramPath.find_first_of("\\/");
        std::string_view Component = ProgramPath.substr(0, Cut);
        std::size_t Made = 0;
        if (!ComponentToWide(Component, Relative + Length, MaxWidePath - Length, Made)) return false;
        Length += Made;
        if (Cut == std::string_view::npos) break;
        if (Length >= MaxWidePath) return false;
        Relative[Length++] = L'\\';
        ProgramPath.remove_prefix(Cut + 1);
    }
    Relative[Length] = L'\0';
    if (std::wstring_view(Relative, Length).starts_with(L"\\\\?\\")) {
        std::wmemcpy(Full, Relative, Length + 1);
        FullLength = Length;
        return true;
    }
    DWORD Got = ::GetFullPathNameW(Relative, MaxWidePath, Full, nullptr);
    if (Got == 0 || Got >= MaxWidePath) return false;
    // GetFullPathNameW drops a trailing "\"; a program path ending in one names a directory.
    if (Length > 0 && Relative[Length - 1] == L'\\' && Full[Got - 1] != L'\\') {
        Full[Got++] = L'\\';
        Full[Got] = L'\0';
    }
    FullLength = Got;
    return true;
}

// A full path in the form that reaches the file system unparsed.
bool Verbatim(std::wstring_view Full, WidePath& Out) noexcept
{
    // Already unparsed, or a device the path rules made of the name.
    if (Full.starts_with(L"\\\\?\\") || Full.starts_with(L"\\\\.\\")) return Out.Assign(Full);
    if (Full.starts_with(L"\\\\")) return Out.Assign(L"\\\\?\\UNC\\") && Out.Append(Full.substr(2));
    return Out.Assign(L"\\\\?\\") && Out.Append(Full);
}

} // namespace

bool ToHostPath(std::string_view ProgramPath, WidePath& Out) noexcept
{
    wchar_t Full[MaxWidePath + 1];
    std::size_t Length = 0;
    if (!FullHostPath(ProgramPath, Full, Length)) return false;
    std::wstring_view FullView(Full, Length);
    if (FullView.size() < MAX_PATH - 12 && !FullView.starts_with(L"\\\\?\\")) return Out.Assign(FullView);
    // Long paths go to the file system unparsed.
    return Verbatim(FullView, Out);
}

bool ToVerbatimHostPath(std::string_view ProgramPath, WidePath& Out) noexcept
{
    wchar_t Full[MaxWidePath + 1];
    std::size_t Length = 0;
    return FullHostPath(ProgramPath, Full, Length) && Verbatim({Full, Length}, Out);
}

namespace {

// Where the volume part of an unparsed path ends: after "\\?\C:\", "\\?\UNC\server\share\" or
// "\\?\Volume{...}\"; 0 for a path of any other form.
std::size_t VolumeLength(std::wstring_view Path) noexcept
{
    if (!Path.starts_with(L"\\\\?\\") && !Path.starts_with(L"\\\\.\\")) return 0;
    std::size_t At = 4;
    int Components = Path.substr(At).starts_with(L"UNC\\") ? 3 : 1;
    for (; Components > 0; --Components) {
        std::size_t Separator = Path.find(L'\\', At);
        if (Separator == std::wstring_view::npos) return Path.size();
        At = Separator + 1;
    }
    return At;
}

} // namespace

void WidePath::StepUp() noexcept
{
    std::size_t Volume = VolumeLength(View());
    while (Length > Volume && Text[Length - 1] == L'\\') --Length;
    while (Length > Volume && Text[Length - 1] != L'\\') --Length;
    Text[Length] = L'\0';
}

bool WideToUtf8(std::wstring_view Name, char* Out, std::size_t& Length) noexcept
{
    if (Name.empty()) {
        Length = 0;
        return true;
    }
    int Got = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Name.data(), static_cast<int>(Name.size()), Out,
                                    static_cast<int>(MaxNameBytes), nullptr, nullptr);
    if (Got <= 0) return false;
    Length = static_cast<std::size_t>(Got);
    return true;
}

std::int32_t ProgramSize(std::uint64_t Size) noexcept
{
    return Size >= 2147483647ULL ? 2147483647 : static_cast<std::int32_t>(Size);
}

bool IdentityOf(HANDLE Handle, HostIdentity& Identity, BY_HANDLE_FILE_INFORMATION* Info) noexcept
{
    BY_HANDLE_FILE_INFORMATION Own;
    BY_HANDLE_FILE_INFORMATION& Use = Info != nullptr ? *Info : Own;
    if (!Sys.GetFileInformation(Handle, &Use)) return false;
    Identity.Device = Use.dwVolumeSerialNumber;
    Identity.Inode = (static_cast<std::uint64_t>(Use.nFileIndexHigh) << 32) | Use.nFileIndexLow;
    return true;
}

HANDLE OpenForLook(const wchar_t* Path) noexcept
{
    return Sys.CreateFile(Path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

// ---- Host directories --------------------------------------------------------------------------

namespace {

TextIds<wchar_t> Directories;

} // namespace

std::uint32_t InternDirectory(std::wstring_view Path) noexcept
{
    return Directories.Intern(Path);
}

std::wstring_view DirectoryPath(std::uint32_t Id) noexcept
{
    return Directories.Text(Id);
}

// ---- The confined tree -------------------------------------------------------------------------

namespace {

struct Confinement {
    bool Confined = false;
    wchar_t Root[MaxWidePath + 1] = {};
    std::size_t RootLength = 0;  // 0 while confined: no root, so nothing lies inside
    wchar_t Named[MaxWidePath + 1] = {};
    std::size_t NamedLength = 0;
};

Confinement Tree;

bool FinalPath(HANDLE Handle, wchar_t* Out, std::size_t& Length) noexcept
{
    DWORD Got = Sys.GetFinalPath(Handle, Out, MaxWidePath);
    if (Got == 0 || Got >= MaxWidePath) return false;
    while (Got > 0 && Out[Got - 1] == L'\\') --Got;
    Out[Got] = L'\0';
    Length = Got;
    return true;
}

// The path without "\\?\" (a share's without "\\?\UNC\" or "\\") and without a trailing "\".
std::wstring_view Plain(std::wstring_view Path) noexcept
{
    if (Path.starts_with(L"\\\\?\\UNC\\")) {
        Path.remove_prefix(8);
    } else if (Path.starts_with(L"\\\\?\\")) {
        Path.remove_prefix(4);
    } else if (Path.starts_with(L"\\\\")) {
        Path.remove_prefix(2);
    }
    while (!Path.empty() && Path.back() == L'\\') Path.remove_suffix(1);
    return Path;
}

// Case-blind as the file system is: Root itself, or below it at a separator.
bool Below(std::wstring_view Path, std::wstring_view Root) noexcept
{
    if (Root.empty() || Path.size() < Root.size()) return false;
    if (::CompareStringOrdinal(Path.data(), static_cast<int>(Root.size()), Root.data(), static_cast<int>(Root.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    return Path.size() == Root.size() || Path[Root.size()] == L'\\';
}

// The components below the volume as the file system spells them, each looked up in its parent:
// every path built on it then names each component as it is stored. A file system that finds a
// name spelt otherwise only by reading its whole directory (Wine on a Unix one) would do that for
// every path below the root, over and over. A component whose look gives no name of the same
// letters (a short name, a wildcard) stays as written.
void TakeStoredSpelling(WidePath& Path) noexcept
{
    std::wstring_view Whole = Path.View();
    std::size_t At = VolumeLength(Whole);
    if (At == 0) return;
    WidePath Stored;
    if (!Stored.Assign(Whole.substr(0, At))) return;
    while (At < Whole.size()) {
        std::size_t End = Whole.find(L'\\', At);
        if (End == std::wstring_view::npos) End = Whole.size();
        std::wstring_view Component = Whole.substr(At, End - At);
        At = End + 1;
        if (Component.empty()) continue;
        WidePath Look;
        WIN32_FIND_DATAW Data;
        std::wstring_view Use = Component;
        HANDLE Find = Look.Assign(Stored.View()) && Look.Append(Component) ? Sys.FindFirstFile(Look.CStr(), &Data) : INVALID_HANDLE_VALUE;
        if (Find != INVALID_HANDLE_VALUE) {
            std::wstring_view Found(Data.cFileName);
            if (Component.find_first_of(L"*?") == std::wstring_view::npos && Found.size() == Component.size() &&
                ::CompareStringOrdinal(Found.data(), static_cast<int>(Found.size()), Component.data(), static_cast<int>(Component.size()), TRUE) == CSTR_EQUAL) {
                Use = Found;
            }
            Sys.FindClose(Find);
        }
        if (!Stored.Append(Use)) return;
    }
    Path.Assign(Stored.View());
}

} // namespace

bool InsideTree(HANDLE Handle, std::wstring_view OpenedPath) noexcept
{
    if (!Tree.Confined) return true;
    if (Tree.RootLength == 0) return false;
    wchar_t Path[MaxWidePath + 1];
    std::size_t Length = 0;
    if (FinalPath(Handle, Path, Length)) return Below({Path, Length}, {Tree.Root, Tree.RootLength});
    if (::GetLastError() != ERROR_MORE_DATA && ::GetLastError() != ERROR_NOT_ENOUGH_MEMORY) return false;
    return Below(Plain(OpenedPath), {Tree.Named, Tree.NamedLength});
}

} // namespace platform::windows_host

namespace platform {

bool ConfineTreeTo(std::string_view ProgramPath)
{
    windows_host::Confinement& T = windows_host::Tree;
    T.Confined = true;
    T.RootLength = 0;
    // A root that cannot be found confines to nothing: every open for the tree is refused. The
    // tree's paths start at the root's full path, found here once.
    windows_host::WidePath Root;
    bool Found = windows_host::ToVerbatimHostPath(ProgramPath, Root);
    if (Found) windows_host::TakeStoredSpelling(Root);
    windows_host::StartTreeBindings(ProgramPath, Found ? Root.View() : std::wstring_view());
    if (!Found) return true;
    HANDLE Handle = windows_host::OpenForLook(Root.CStr());
    if (Handle == INVALID_HANDLE_VALUE) return true;
    bool Known = windows_host::FinalPath(Handle, T.Root, T.RootLength);
    windows_host::Sys.CloseHandle(Handle);
    std::wstring_view Named = windows_host::Plain(Root.View());
    T.NamedLength = Named.size();
    std::wmemcpy(T.Named, Named.data(), Named.size());
    if (!Known) T.RootLength = 0;
    return Known;
}

} // namespace platform
