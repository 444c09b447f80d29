// The kept command line and the contract's ArgCount and Arg.
#include "platform/common/command_line.h"

#include "platform/common/code_page.h"
#include "platform/common/raw_tables.h"
#include "platform/platform.h"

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
    common::RawVector<char> Texts;
    common::RawVector<KeptArgument> Arguments;
};

CommandLine& Kept() noexcept
{
    return common::Forever<CommandLine>();
}

// Argument Index (1-based) as typed or in program form; empty beyond the count.
std::string_view KeptText(int Index, bool AsTyped) noexcept
{
    const CommandLine& Line = Kept();
    if (Index < 1 || static_cast<std::size_t>(Index) > Line.Arguments.Size()) return {};
    const KeptArgument& Argument = Line.Arguments[static_cast<std::size_t>(Index - 1)];
    if (AsTyped) return {Line.Texts.Data() + Argument.OriginalOffset, Argument.OriginalLength};
    return {Line.Texts.Data() + Argument.ProgramOffset, Argument.ProgramLength};
}

} // namespace

void common::ForgetArguments() noexcept
{
    Kept().Texts.Clear();
    Kept().Arguments.Clear();
}

bool common::KeepArgument(std::string_view Original) noexcept
{
    CommandLine& Line = Kept();
    RawVector<char> Converted;
    // The conversion never lengthens the text.
    if (!Converted.Reserve(Original.size() + 1)) return false;
    std::string_view Program = ProgramForm(Original, Converted.Data());
    KeptArgument Argument{Line.Texts.Size(), Original.size(), Line.Texts.Size() + Original.size(), Program.size()};
    if (!Line.Texts.Reserve(Argument.ProgramOffset + Program.size()) || !Line.Arguments.Reserve(Line.Arguments.Size() + 1)) {
        return false;
    }
    Line.Texts.Append(Original.data(), Original.size());
    Line.Texts.Append(Program.data(), Program.size());
    for (std::size_t I = 0; I < Argument.ProgramLength; ++I) {
        char& Ch = Line.Texts[Argument.ProgramOffset + I];
        if (Ch == '/') Ch = '\\';
    }
    Line.Arguments.Push(Argument);
    return true;
}

int ArgCount() noexcept
{
    return static_cast<int>(Kept().Arguments.Size());
}

std::string_view Arg(int Index) noexcept
{
    return KeptText(Index, false);
}

std::string_view common::OriginalArg(int Index) noexcept
{
    return KeptText(Index, true);
}

} // namespace platform
