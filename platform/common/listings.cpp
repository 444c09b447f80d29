// The name pattern of a directory listing.
#include "platform/common/listings.h"

#include "platform/common/letter_case.h"
#include "platform/common/wildcards.h"

namespace platform::common {

bool ListingPattern::Take(std::string_view Name) noexcept
{
    if (Name.empty() || Name.size() > MaxTextLength) return false;
    for (std::size_t I = 0; I < Name.size(); ++I) Text[I] = static_cast<char>(UpCase866(static_cast<unsigned char>(Name[I])));
    // Length has to be set before the two flags, since both read the pattern through View(), which
    // spans Text only up to Length.
    Length = Name.size();
    IsSingle = View().find_first_of("*?") == std::string_view::npos;
    // Only the whole pattern counts: "*.*" makes Matches accept even a name without a dot, while
    // "*.TXT" is left to WildcardMatch.
    IsMatchAll = View() == "*" || View() == "*.*";
    return true;
}

bool ListingPattern::Matches(std::string_view ProgramName) const noexcept
{
    return IsMatchAll || WildcardMatch(View(), ProgramName);
}

} // namespace platform::common
