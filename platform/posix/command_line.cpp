// Placeholder command line until the full mapping lands: "/" becomes "\" and nothing more.
#include "platform/platform.h"
#include "platform/posix/internal.h"

#include <string>
#include <vector>

namespace platform {

namespace {
std::vector<std::string>& Arguments()
{
    // Built on the first call, so it is ready whichever function here runs first.
    static std::vector<std::string> Kept;
    return Kept;
}
} // namespace

void posix::KeepCommandLine(int Argc, char** Argv)
{
    // Starting past Argv[0] puts Argv[1] at index 0, hence the Index - 1 in Arg.
    for (int I = 1; I < Argc; ++I) {
        std::string Text = Argv[I];
        for (char& Ch : Text) {
            if (Ch == '/') Ch = '\\';
        }
        Arguments().push_back(Text);
    }
}

int ArgCount() noexcept
{
    return static_cast<int>(Arguments().size());
}

std::string_view Arg(int Index) noexcept
{
    if (Index < 1 || Index > ArgCount()) return {};
    // The view borrows the kept string, so the list must not grow afterwards.
    return Arguments()[static_cast<std::size_t>(Index - 1)];
}

} // namespace platform
