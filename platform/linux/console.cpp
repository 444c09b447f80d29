// Console output on standard output, unbuffered, errors ignored.
#include "platform/platform.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

void ConsoleWrite(std::string_view Bytes) noexcept
{
    const char* Next = Bytes.data();
    std::size_t Left = Bytes.size();
    while (Left > 0) {
        ssize_t Written = ::write(STDOUT_FILENO, Next, Left);
        if (Written < 0 && errno == EINTR) continue;
        // A closed or full console changes nothing: the rest of the text is dropped.
        if (Written <= 0) return;
        Next += Written;
        Left -= static_cast<std::size_t>(Written);
    }
}

} // namespace platform
