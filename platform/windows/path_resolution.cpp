// Program paths resolved to host paths on Win32: code page 866 components to wide text, made
// absolute, and given "\\?\" where they must reach the file system unparsed.
#include "platform/windows/path_resolution.h"

#include "platform/common/code_page.h"

#include <cwchar>

namespace platform::windows_host {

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

} // namespace platform::windows_host
