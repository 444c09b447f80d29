// Line blocks for the two writers: the name part of a catalogued path.
#include "catalogue_builder/line_block.h"

#include <cstring>

namespace catalogue_builder {

// The name part of a path: after the last separator, up to its last dot.
std::string_view NamePart(std::string_view Path) noexcept
{
    if (Path.empty()) return Path;
    // Paths hold many backslashes and seldom a colon, so the colon is looked for after them.
    const char* Start = Path.data();
    const char* End = Path.data() + Path.size();
    if (const void* Separator = memrchr(Start, '\\', Path.size())) Start = static_cast<const char*>(Separator) + 1;
    if (const void* Colon = memrchr(Start, ':', static_cast<std::size_t>(End - Start))) Start = static_cast<const char*>(Colon) + 1;
    if (const void* Dot = memrchr(Start, '.', static_cast<std::size_t>(End - Start))) End = static_cast<const char*>(Dot);
    return {Start, static_cast<std::size_t>(End - Start)};
}

} // namespace catalogue_builder
