// The confined tree on Win32: the root found once (its final path, and its path as named, stored
// spellings taken), and the check that an open handle lies inside it.
#include "platform/windows/confined_tree.h"

#include "platform/windows/path_resolution.h"
#include "platform/windows/tree_paths.h"

#include <cwchar>

namespace platform::windows_host {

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
