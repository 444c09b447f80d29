// The command line: the arguments the process was given, kept as typed and in program form
// (platform/common/command_line.h).
#include "platform/common/command_line.h"
#include "platform/linux/internal.h"

namespace platform::linux_host {

void KeepCommandLine(int Argc, char** Argv)
{
    common::ForgetArguments();
    for (int Index = 1; Index < Argc; ++Index) {
        std::string_view Original = Argv[Index] != nullptr ? std::string_view(Argv[Index]) : std::string_view{};
        if (!common::KeepArgument(Original)) return;
    }
}

} // namespace platform::linux_host
