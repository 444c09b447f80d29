// Line blocks for the two writers: the name part of a catalogued path.
#include "catalogue_builder/line_block.h"

namespace catalogue_builder {

// The name part of a path: after the last separator, up to its last dot.
std::string_view NamePart(std::string_view Path) noexcept
{
    // Paths hold many backslashes and seldom a colon, so the colon is looked for after them.
    std::string_view Name = Path;
    if (std::size_t Separator = Name.rfind('\\'); Separator != std::string_view::npos) Name.remove_prefix(Separator + 1);
    if (std::size_t Colon = Name.rfind(':'); Colon != std::string_view::npos) Name.remove_prefix(Colon + 1);
    if (std::size_t Dot = Name.rfind('.'); Dot != std::string_view::npos) Name.remove_suffix(Name.size() - Dot);
    return Name;
}

} // namespace catalogue_builder
