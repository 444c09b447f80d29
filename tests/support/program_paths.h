// Host paths in the program's form, for tests that call the platform and support layers directly.
#pragma once

#include "support/short_string.h"

#include <algorithm>
#include <string>

namespace testing_support {

// Every "/" turned into "\".
inline std::string Backslashed(std::string Text)
{
    std::replace(Text.begin(), Text.end(), '/', '\\');
    return Text;
}

// Upper-cased by the code page 866 rules.
inline std::string Upper(std::string Text)
{
    for (char& Ch : Text) Ch = static_cast<char>(support::UpCase866(static_cast<unsigned char>(Ch)));
    return Text;
}

} // namespace testing_support
