// The spelling of new files, taken from the command line as it was typed.
#include "platform/linux/new_file_names.h"

#include "platform/common/code_page.h"
#include "platform/common/dos_names.h"
#include "platform/common/text_limits.h"
#include "platform/linux/host_directories.h"
#include "platform/linux/internal.h"
#include "platform/platform.h"

#include <cstring>

namespace platform::linux_host {

std::size_t NewFileName(std::string_view ProgramPath, std::string_view Component, char* Out) noexcept
{
    if (Component.size() > MaxHostName) return 0;
    for (int Index = 1; Index <= ArgCount(); ++Index) {
        std::string_view Given = Arg(Index);
        // An argument cut to 255 characters no longer ends in the name it was typed with.
        if (Given.size() > common::MaxTextLength || !common::SameUpperName(Given, ProgramPath)) continue;
        std::string_view Original = OriginalArg(Index);
        std::size_t Separator = Original.find_last_of("/\\");
        std::string_view Typed = Separator == std::string_view::npos ? Original : Original.substr(Separator + 1);
        if (Typed.empty() || Typed.size() > MaxHostName) continue;
        std::memcpy(Out, Typed.data(), Typed.size());
        return Typed.size();
    }
    return common::Cp866ToUtf8(Component, Out);
}

} // namespace platform::linux_host
