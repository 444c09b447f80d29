// The command line: GetCommandLineW split as the C runtime splits it, each argument kept twice, as
// typed in UTF-8 (for the spelling of new files) and in program form ("/" turned into "\", code
// page 866 where every character exists there, else its UTF-8 bytes, as the Linux host does).
#include "platform/platform.h"
#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/windows/internal.h"
#include "platform/windows/new_file_names.h"
#include "platform/windows/path_resolution.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

struct KeptArgument {
    std::size_t OriginalOffset;
    std::size_t OriginalLength;
    std::size_t ProgramOffset;
    std::size_t ProgramLength;
};

// On malloc, out of the program's heap measure; kept for the life of the process.
struct CommandLine {
    char* Texts = nullptr;
    std::size_t TextsUsed = 0;
    KeptArgument* Arguments = nullptr;
    std::size_t Count = 0;
};

CommandLine Kept;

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

bool Keep(std::string_view Original) noexcept
{
    // The program form never lengthens the text.
    void* Texts = std::realloc(Kept.Texts, Kept.TextsUsed + 2 * Original.size() + 1);
    void* Arguments = std::realloc(Kept.Arguments, (Kept.Count + 1) * sizeof(KeptArgument));
    if (Texts != nullptr) Kept.Texts = static_cast<char*>(Texts);
    if (Arguments != nullptr) Kept.Arguments = static_cast<KeptArgument*>(Arguments);
    if (Texts == nullptr || Arguments == nullptr) return false;
    char* Base = Kept.Texts + Kept.TextsUsed;
    std::memcpy(Base, Original.data(), Original.size());
    std::string_view Program = common::ProgramForm(Original, Base + Original.size());
    if (Program.data() != Base + Original.size()) std::memcpy(Base + Original.size(), Program.data(), Program.size());
    for (std::size_t I = 0; I < Program.size(); ++I) {
        if (Base[Original.size() + I] == '/') Base[Original.size() + I] = '\\';
    }
    Kept.Arguments[Kept.Count++] = KeptArgument{Kept.TextsUsed, Original.size(), Kept.TextsUsed + Original.size(), Program.size()};
    Kept.TextsUsed += Original.size() + Program.size();
    return true;
}

} // namespace

void windows_host::KeepCommandLine() noexcept
{
    const wchar_t* Line = ::GetCommandLineW();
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
            if (!Keep(std::string_view(Utf8, Got > 0 ? static_cast<std::size_t>(Got) : 0))) break;
        }
    }
    std::free(Wide);
    std::free(Utf8);
}

int ArgCount() noexcept
{
    return static_cast<int>(Kept.Count);
}

std::string_view Arg(int Index) noexcept
{
    if (Index < 1 || Index > ArgCount()) return {};
    const KeptArgument& Argument = Kept.Arguments[Index - 1];
    return {Kept.Texts + Argument.ProgramOffset, Argument.ProgramLength};
}

std::string_view windows_host::OriginalArg(int Index) noexcept
{
    if (Index < 1 || Index > ArgCount()) return {};
    const KeptArgument& Argument = Kept.Arguments[Index - 1];
    return {Kept.Texts + Argument.OriginalOffset, Argument.OriginalLength};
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
