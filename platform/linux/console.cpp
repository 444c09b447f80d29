// Console output on standard output, unbuffered, errors ignored. On a terminal the text is shown
// in the terminal's encoding and the progress rows are fitted to its width; anything else gets the
// bytes unchanged.
#include "platform/platform.h"
#include "platform/common/terminal_text.h"
#include "platform/linux/internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace platform {

namespace {

// Set once at start, before any text is written; read by every write after.
bool OnTerminal = false;
common::TerminalText Terminal;  // its encoding, and the cursor's row as it shows it

// Writes every byte, or as many as the descriptor takes.
void WriteAll(std::string_view Bytes) noexcept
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

void WritePiece(void*, std::string_view Piece) noexcept
{
    WriteAll(Piece);
}

// The terminal's columns now (it may be resized during the run), or 0 when it does not say.
std::size_t TerminalWidth() noexcept
{
    winsize Size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &Size) != 0) return 0;
    return Size.ws_col;
}

bool NamesUtf8(const char* Name) noexcept
{
    if (Name == nullptr) return false;
    return ::strcasestr(Name, "UTF-8") != nullptr || ::strcasestr(Name, "UTF8") != nullptr;
}

// Whether the user's locale encodes characters in UTF-8. The locale is only looked at: the
// process keeps the C locale, so no library routine changes its ways for the user's settings.
bool LocaleIsUtf8() noexcept
{
    locale_t User = ::newlocale(LC_CTYPE_MASK, "", locale_t{});
    if (User != locale_t{}) {
        bool Utf8 = NamesUtf8(::nl_langinfo_l(CODESET, User));
        ::freelocale(User);
        return Utf8;
    }
    // A locale that is named but not installed still tells what the terminal expects; the first
    // of these that is set and not empty names it.
    for (const char* Variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* Value = std::getenv(Variable);
        if (Value != nullptr && *Value != '\0') return NamesUtf8(Value);
    }
    return false;
}

} // namespace

void linux_host::PrepareConsole() noexcept
{
    OnTerminal = ::isatty(STDOUT_FILENO) == 1;
    if (OnTerminal) Terminal.Utf8 = LocaleIsUtf8();
}

void ConsoleWrite(std::string_view Bytes) noexcept
{
    if (!OnTerminal) return WriteAll(Bytes);
    common::ShowOnTerminal(Terminal, Bytes, TerminalWidth(), WritePiece, nullptr);
}

} // namespace platform
