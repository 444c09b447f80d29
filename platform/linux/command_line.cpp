// The command line: each argument kept twice, as typed (for the spelling of new files) and in
// program form ("/" turned into "\", UTF-8 turned into code page 866 where it can be).
#include "platform/platform.h"
#include "platform/common/code_page.h"
#include "platform/linux/internal.h"
#include "platform/common/raw_tables.h"

namespace platform {

namespace {

struct KeptArgument {
    std::size_t OriginalOffset;
    std::size_t OriginalLength;
    std::size_t ProgramOffset;
    std::size_t ProgramLength;
};

struct CommandLine {
    common::RawVector<char> Texts;
    common::RawVector<KeptArgument> Arguments;
};

CommandLine& Kept() noexcept
{
    return common::Forever<CommandLine>();
}

} // namespace

void linux_host::KeepCommandLine(int Argc, char** Argv)
{
    CommandLine& Line = Kept();
    Line.Texts.Clear();
    Line.Arguments.Clear();
    common::RawVector<char> Converted;
    for (int Index = 1; Index < Argc; ++Index) {
        std::string_view Original = Argv[Index] != nullptr ? std::string_view(Argv[Index]) : std::string_view{};
        // The conversion never lengthens the text.
        if (!Converted.Reserve(Original.size() + 1)) return;
        std::string_view Program = common::ProgramForm(Original, Converted.Data());
        KeptArgument Argument{Line.Texts.Size(), Original.size(), Line.Texts.Size() + Original.size(), Program.size()};
        if (!Line.Texts.Append(Original.data(), Original.size()) || !Line.Texts.Append(Program.data(), Program.size())) return;
        for (std::size_t I = 0; I < Argument.ProgramLength; ++I) {
            char& Ch = Line.Texts[Argument.ProgramOffset + I];
            if (Ch == '/') Ch = '\\';
        }
        if (!Line.Arguments.Push(Argument)) return;
    }
}

int ArgCount() noexcept
{
    return static_cast<int>(Kept().Arguments.Size());
}

std::string_view Arg(int Index) noexcept
{
    if (Index < 1 || Index > ArgCount()) return {};
    const CommandLine& Line = Kept();
    const KeptArgument& Argument = Line.Arguments[static_cast<std::size_t>(Index - 1)];
    return {Line.Texts.Data() + Argument.ProgramOffset, Argument.ProgramLength};
}

std::string_view linux_host::OriginalArg(int Index) noexcept
{
    if (Index < 1 || Index > ArgCount()) return {};
    const CommandLine& Line = Kept();
    const KeptArgument& Argument = Line.Arguments[static_cast<std::size_t>(Index - 1)];
    return {Line.Texts.Data() + Argument.OriginalOffset, Argument.OriginalLength};
}

} // namespace platform
