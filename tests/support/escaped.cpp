// Bytes shown for failure messages, the same on every host.
#include "tests/support/child_process.h"

#include <cstdio>

namespace testing_support {

std::string Escaped(const std::string& Bytes)
{
    std::string Text;
    for (unsigned char Ch : Bytes) {
        if (Ch == '\r') {
            Text += "\\r";
        } else if (Ch == '\n') {
            Text += "\\n\n";
        } else if (Ch >= 32 && Ch < 127 && Ch != '\\') {
            Text += static_cast<char>(Ch);
        } else {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02X", Ch);
            Text += Hex;
        }
    }
    return Text;
}

} // namespace testing_support
