// DOS wildcards over code page 866 names.
#include "platform/common/wildcards.h"

#include "platform/common/letter_case.h"

namespace platform::common {

namespace {

// Walks both texts once, remembering only the latest star: on a mismatch that star takes one more
// character and matching resumes behind it. "*AB" against "AAB" fails at the second A, then
// restarts from there and matches.
bool MatchesFrom(std::string_view Pattern, std::string_view Name) noexcept
{
    std::size_t P = 0;
    std::size_t N = 0;
    std::size_t StarAt = std::string_view::npos;
    std::size_t ResumeAt = 0;
    while (N < Name.size()) {
        unsigned char Ch = UpCase866(static_cast<unsigned char>(Name[N]));
        // Tested before the literal comparison, or a "*" in Name would use up the pattern's star
        // as an ordinary character.
        if (P < Pattern.size() && Pattern[P] == '*') {
            StarAt = P++;
            ResumeAt = N;
        } else if (P < Pattern.size() && (Pattern[P] == '?' || static_cast<unsigned char>(Pattern[P]) == Ch)) {
            ++P;
            ++N;
        } else if (StarAt != std::string_view::npos) {
            P = StarAt + 1;
            N = ++ResumeAt;
        } else {
            return false;
        }
    }
    while (P < Pattern.size() && Pattern[P] == '*') ++P;
    return P == Pattern.size();
}

} // namespace

bool WildcardMatch(std::string_view Pattern, std::string_view Name) noexcept
{
    if (MatchesFrom(Pattern, Name)) return true;
    // "README.*" fails on "README" above because the dot stays unmatched; without its last two
    // characters the pattern matches.
    if (Pattern.size() >= 2 && Pattern.substr(Pattern.size() - 2) == ".*" && Name.find('.') == std::string_view::npos) {
        return MatchesFrom(Pattern.substr(0, Pattern.size() - 2), Name);
    }
    return false;
}

} // namespace platform::common
