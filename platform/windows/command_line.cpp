// The command line: GetCommandLineW split as the C runtime splits it, each argument kept in UTF-8
// (platform/common/command_line.h keeps it as typed and in program form), and the spelling a new
// file takes from the argument it came from.
#include "platform/platform.h"
#include "platform/common/command_line.h"
#include "platform/common/dos_names.h"
#include "platform/windows/internal.h"
#include "platform/windows/new_file_names.h"
#include "platform/windows/path_resolution.h"

#include <cstdlib>
#include <cwchar>

namespace platform {

namespace {

// Skips the program's name: up to the first blank, or the closing quote of a quoted stretch;
// backslashes have no special meaning in it.
const wchar_t* SkipProgramName(const wchar_t* Next) noexcept
{
    bool Quoted = false;
    while (*Next != L'\0' && (Quoted || (*Next != L' ' && *Next != L'\t'))) {
        if (*Next == L'"') Quoted = !Quoted;
        ++Next;
    }
    return Next;
}

// The next argument into Out (room for the rest of the line): 2n backslashes before a quote give
// n and the quote opens or closes a quoted stretch, 2n+1 give n and a literal quote; two quotes in
// a quoted stretch give one. False when no argument is left.
bool NextArgument(const wchar_t*& Next, wchar_t* Out, std::size_t& Length) noexcept
{
    while (*Next == L' ' || *Next == L'\t') ++Next;
    if (*Next == L'\0') return false;
    Length = 0;
    bool Quoted = false;
    while (*Next != L'\0' && (Quoted || (*Next != L' ' && *Next != L'\t'))) {
        if (*Next == L'\\') {
            std::size_t Backslashes = 0;
            while (*Next == L'\\') {
                ++Backslashes;
                ++Next;
            }
            if (*Next != L'"') {
                for (std::size_t I = 0; I < Backslashes; ++I) Out[Length++] = L'\\';
                continue;
            }
            for (std::size_t I = 0; I < Backslashes / 2; ++I) Out[Length++] = L'\\';
            if (Backslashes % 2 == 1) {
                Out[Length++] = L'"';
                ++Next;
                continue;
            }
        }
        if (*Next == L'"') {
            if (Quoted && Next[1] == L'"') {
                Out[Length++] = L'"';
                Next += 2;
                continue;
            }
            Quoted = !Quoted;
            ++Next;
            continue;
        }
        Out[Length++] = *Next++;
    }
    return true;
}

} // namespace

void windows_host::KeepCommandLine() noexcept
{
    const wchar_t* Line = ::GetCommandLineW();
    common::ForgetArguments();
    if (Line == nullptr) return;
    std::size_t Room = std::wcslen(Line) + 1;
    auto* Wide = static_cast<wchar_t*>(std::malloc(Room * sizeof(wchar_t)));
    auto* Utf8 = static_cast<char*>(std::malloc(Room * 3 + 1));
    if (Wide != nullptr && Utf8 != nullptr) {
        const wchar_t* Next = SkipProgramName(Line);
        std::size_t Length = 0;
        while (NextArgument(Next, Wide, Length)) {
            // An unpaired surrogate has no UTF-8 form: it becomes U+FFFD, which no name holds.
            int Got = Length == 0 ? 0
                                  : ::WideCharToMultiByte(CP_UTF8, 0, Wide, static_cast<int>(Length), Utf8,
                                                          static_cast<int>(Room * 3), nullptr, nullptr);
            if (!common::KeepArgument(std::string_view(Utf8, Got > 0 ? static_cast<std::size_t>(Got) : 0))) break;
        }
    }
    std::free(Wide);
    std::free(Utf8);
}

bool windows_host::NewFileName(std::string_view ProgramPath, std::string_view Component, wchar_t* Out, std::size_t Room,
                          std::size_t& Length) noexcept
{
    // The argument the path came from ends in the same name, ignoring case.
    for (int Index = 1; Index <= ArgCount(); ++Index) {
        std::string_view Given = Arg(Index);
        std::size_t Cut = Given.find_last_of('\\');
        std::string_view GivenLast = Cut == std::string_view::npos ? Given : Given.substr(Cut + 1);
        if (Given.size() > ProgramPath.size() || !common::SameUpperName(GivenLast, Component)) continue;
        if (!common::SameUpperName(Given, ProgramPath.substr(ProgramPath.size() - Given.size()))) continue;
        return ComponentToWide(GivenLast, Out, Room, Length);
    }
    return ComponentToWide(Component, Out, Room, Length);
}

} // namespace platform
