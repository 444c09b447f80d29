// Host paths and host directories on Win32: the wide path being built, host names in UTF-8, the
// directory table the listings hand ids out of, identities and sizes.
#include "platform/windows/host_directories.h"

#include "platform/common/raw_tables.h"

#include <cwchar>

namespace platform::windows_host {

using common::TextIds;

bool WidePath::Assign(std::wstring_view Path) noexcept
{
    // Text has one unit more than MaxWidePath, so a path of exactly 4096 units still leaves room
    // for the NUL; a longer one leaves the old path as it was.
    if (Path.size() > MaxWidePath) return false;
    std::wmemcpy(Text, Path.data(), Path.size());
    Length = Path.size();
    Text[Length] = L'\0';
    return true;
}

bool WidePath::Append(std::wstring_view Name) noexcept
{
    bool Separator = Length > 0 && Text[Length - 1] != L'\\' && Text[Length - 1] != L'/';
    // The whole length is checked before anything is written, so a refusal changes nothing. "C:\a"
    // plus "b" needs 4 + 1 + 1 = 6 units.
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
    // MultiByteToWideChar fails on a length of zero, so an empty name goes round it; Append still
    // ends the path in a separator.
    if (Name.empty()) return Append({});
    int Got = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Name.data(), static_cast<int>(Name.size()), Wide,
                                    static_cast<int>(MaxNameBytes));
    if (Got <= 0) return false;
    return Append(std::wstring_view(Wide, static_cast<std::size_t>(Got)));
}

std::size_t VolumeLength(std::wstring_view Path) noexcept
{
    if (!Path.starts_with(L"\\\\?\\") && !Path.starts_with(L"\\\\.\\")) return 0;
    std::size_t At = 4;
    // "UNC", server and share make three components, any other volume one: "\\?\C:\dir" gives 7,
    // "\\?\UNC\srv\share\x" gives 18.
    int Components = Path.substr(At).starts_with(L"UNC\\") ? 3 : 1;
    for (; Components > 0; --Components) {
        std::size_t Separator = Path.find(L'\\', At);
        if (Separator == std::wstring_view::npos) return Path.size();
        At = Separator + 1;
    }
    return At;
}

void WidePath::StepUp() noexcept
{
    // The separator before the removed component stays: "\\?\C:\a\b" becomes "\\?\C:\a\". The next
    // call drops that separator first, then "a", and stops at the volume's end.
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
    // The length is passed explicitly, so Out gets no NUL; only Length tells where the name ends.
    int Got = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, Name.data(), static_cast<int>(Name.size()), Out,
                                    static_cast<int>(MaxNameBytes), nullptr, nullptr);
    if (Got <= 0) return false;
    Length = static_cast<std::size_t>(Got);
    return true;
}

std::int32_t ProgramSize(std::uint64_t Size) noexcept
{
    // Compared in 64 bits before narrowing; a plain cast would turn 4294967296 into 0.
    return Size >= 2147483647ULL ? 2147483647 : static_cast<std::int32_t>(Size);
}

bool IdentityOf(HANDLE Handle, HostIdentity& Identity, BY_HANDLE_FILE_INFORMATION* Info) noexcept
{
    BY_HANDLE_FILE_INFORMATION Own;
    // A caller that passes Info gets the full record from this one query.
    BY_HANDLE_FILE_INFORMATION& Use = Info != nullptr ? *Info : Own;
    if (!Sys.GetFileInformation(Handle, &Use)) return false;
    Identity.Device = Use.dwVolumeSerialNumber;
    // Widened before the shift, since a 32-bit value cannot be shifted by 32.
    Identity.Inode = (static_cast<std::uint64_t>(Use.nFileIndexHigh) << 32) | Use.nFileIndexLow;
    return true;
}

HANDLE OpenForLook(const wchar_t* Path) noexcept
{
    // CreateFileW opens a directory only with FILE_FLAG_BACKUP_SEMANTICS. The caller closes the
    // handle.
    return Sys.CreateFile(Path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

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

} // namespace platform::windows_host
