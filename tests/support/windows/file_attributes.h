// DOS attributes of test files, set so that they hold under Windows and under Wine for any user.
#pragma once

#include "tests/support/windows/wide_text.h"

#include <string>

namespace testing_support {

// Sets the attributes of a host file; false when the host refuses. Wine keeps every attribute
// but read-only in an extended attribute of the file, which a user other than root may write
// only while the file is writable: the others are set first, read-only last.
inline bool SetFileAttributesOf(const std::string& HostFile, DWORD Attributes)
{
    const std::wstring Path = Wide(HostFile);
    const DWORD Others = Attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (Others != Attributes && !::SetFileAttributesW(Path.c_str(), Others == 0 ? FILE_ATTRIBUTE_NORMAL : Others)) {
        return false;
    }
    return ::SetFileAttributesW(Path.c_str(), Attributes) != 0;
}

} // namespace testing_support
