// Paths in the scanned tree on Win32: the bindings of program paths to the host directories the
// listings gave, and the host paths built from them.
#include "platform/windows/tree_paths.h"

#include "platform/common/letter_case.h"
#include "platform/common/raw_tables.h"
#include "platform/common/text_limits.h"

namespace platform::windows_host {

using common::ReserveRoom;
using common::TextIds;

namespace {

// A listing's pattern may pass the 255 characters of a program path by its wildcard.
constexpr std::size_t MaxKeyLength = common::MaxTextLength + 8;

// Upper-cased program path of a directory -> the id of the host directory it is bound to. Kept
// on malloc, outside the program's heap measure.
struct BindingTable {
    TextIds<char> Keys;
    std::uint32_t* Directories = nullptr;  // by key id - 1
    std::size_t Room = 0;
};

BindingTable Bindings;

// The program path upper-cased, "/" taken as "\" (into Key, MaxKeyLength bytes); 0 when it
// would not fit.
std::size_t UpperPath(std::string_view ProgramPath, char* Key) noexcept
{
    if (ProgramPath.size() > MaxKeyLength) return 0;
    for (std::size_t I = 0; I < ProgramPath.size(); ++I) {
        char Ch = ProgramPath[I];
        Key[I] = Ch == '/' ? '\\' : static_cast<char>(common::UpCase866(static_cast<unsigned char>(Ch)));
    }
    return ProgramPath.size();
}

// The key a directory's path is bound by: its trailing separators dropped, though the root of a
// drive ("\") keeps its one.
std::string_view KeyOf(std::string_view UpperPath) noexcept
{
    while (UpperPath.size() > 1 && UpperPath.back() == '\\') UpperPath.remove_suffix(1);
    return UpperPath;
}

void Bind(std::string_view ProgramPath, std::wstring_view HostPath) noexcept
{
    char Key[MaxKeyLength];
    std::size_t Length = UpperPath(ProgramPath, Key);
    if (Length == 0 || !ReserveRoom(Bindings.Directories, Bindings.Room, Bindings.Keys.Size() + 1)) return;
    std::uint32_t Directory = InternDirectory(HostPath);
    std::uint32_t KeyId = Bindings.Keys.Intern(KeyOf({Key, Length}));
    if (Directory == 0 || KeyId == 0) return;
    Bindings.Directories[KeyId - 1] = Directory;
}

// The host directory bound to the longest directory of ProgramPath (one that a separator ends),
// and in Rest where the components below it begin; 0 when none is bound.
std::uint32_t BoundAbove(std::string_view ProgramPath, std::size_t& Rest) noexcept
{
    if (Bindings.Keys.Size() == 0) return 0;
    char Upper[MaxKeyLength];
    std::size_t Length = UpperPath(ProgramPath, Upper);
    std::string_view Path(Upper, Length);
    std::size_t End = Path.size();
    while (End > 0) {
        End = Path.rfind('\\', End - 1);
        if (End == std::string_view::npos) break;
        std::uint32_t KeyId = Bindings.Keys.Find(KeyOf(Path.substr(0, End + 1)));
        if (KeyId == 0) continue;
        Rest = End + 1;
        return Bindings.Directories[KeyId - 1];
    }
    return 0;
}

} // namespace

void StartTreeBindings(std::string_view RootProgramPath, std::wstring_view RootHostPath) noexcept
{
    Bindings.Keys.Clear();
    if (!RootHostPath.empty()) Bind(RootProgramPath, RootHostPath);
}

bool ToTreeHostPath(std::string_view ProgramPath, WidePath& Out) noexcept
{
    if (ProgramPath.empty()) return false;
    std::size_t Rest = 0;
    std::uint32_t Directory = BoundAbove(ProgramPath, Rest);
    if (Directory == 0) return ToVerbatimHostPath(ProgramPath, Out);
    if (!Out.Assign(DirectoryPath(Directory))) return false;
    std::string_view Below = ProgramPath.substr(Rest);
    while (!Below.empty()) {
        std::size_t Cut = Below.find_first_of("\\/");
        std::string_view Component = Below.substr(0, Cut);
        Below.remove_prefix(Cut == std::string_view::npos ? Below.size() : Cut + 1);
        // Doubled separators name nothing, as in any Win32 path.
        if (Component.empty() || Component == ".") continue;
        if (Component == "..") {
            Out.StepUp();
            continue;
        }
        wchar_t Wide[MaxNameBytes];
        std::size_t Length = 0;
        if (!ComponentToWide(Component, Wide, MaxNameBytes, Length) || !Out.Append({Wide, Length})) return false;
    }
    return true;
}

} // namespace platform::windows_host

namespace platform {

void BindDirectory(std::string_view ProgramPath, const HostFileLink& Link)
{
    windows_host::WidePath Directory;
    if (Link.HostName.empty() || !Directory.Assign(windows_host::DirectoryPath(Link.Directory)) || Directory.Size() == 0) return;
    if (Link.HostName == "..") {
        Directory.StepUp();
    } else if (Link.HostName != "." && !Directory.AppendUtf8(Link.HostName)) {
        return;
    }
    windows_host::Bind(ProgramPath, Directory.View());
}

} // namespace platform
