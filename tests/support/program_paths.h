// Host paths in the program's form, for tests that call the platform and support layers directly.
#pragma once

#include "platform/platform.h"
#include "support/short_string.h"
#include "tests/support/host_calls.h"
#include "tests/support/temp_tree.h"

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

// A temp tree for tests that call the platform layer directly: the program form of its paths,
// and the system-call table and the tree confinement put back after each test.
class PlatformTree : public TempTree {
protected:
    void TearDown() override
    {
        RestoreHostCalls();
        // Every link counts as inside again for the tests that follow.
        platform::ConfineTreeTo("\\");
        TempTree::TearDown();
    }

    // The host path of a file in the tree with "\" separators, as typed.
    [[nodiscard]] support::ShortString ProgramPath(const std::string& Relative) const
    {
        return support::ShortString(Backslashed(HostPath(Relative)));
    }
};

} // namespace testing_support
