// Console output on standard output: WriteFile, errors ignored. A real console is switched to code
// page 866 for the run, so that the program's text shows as written, and gets its progress rows
// fitted to its width; a pipe or a file gets the bytes unchanged.
#include "platform/platform.h"
#include "platform/common/terminal_text.h"
#include "platform/windows/internal.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace platform {

namespace {

UINT FormerCodePage = 0;
// Set once at start, before any text is written.
bool OnConsole = false;
common::TerminalText Terminal;  // its encoding, and the cursor's row as it shows it

// Writes every byte, or as many as the handle takes.
void WriteAll(std::string_view Bytes) noexcept
{
    HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (Out == nullptr || Out == INVALID_HANDLE_VALUE) return;
    const char* Next = Bytes.data();
    std::size_t Left = Bytes.size();
    while (Left > 0) {
        DWORD Chunk = Left > 0x10000 ? 0x10000 : static_cast<DWORD>(Left);
        DWORD Written = 0;
        // A closed or full console changes nothing: the rest of the text is dropped.
        if (!::WriteFile(Out, Next, Chunk, &Written, nullptr) || Written == 0) return;
        Next += Written;
        Left -= Written;
    }
}

void WritePiece(void*, std::string_view Piece) noexcept
{
    WriteAll(Piece);
}

// The console's columns now: the width of its buffer, where its rows wrap. 0 when it does not say.
std::size_t ConsoleWidth() noexcept
{
    CONSOLE_SCREEN_BUFFER_INFO Info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &Info) || Info.dwSize.X <= 0) return 0;
    return static_cast<std::size_t>(Info.dwSize.X);
}

} // namespace

void windows_host::UseConsoleCodePage() noexcept
{
    HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD Mode = 0;
    // Only a console has a mode; a pipe or a file takes the bytes as they are.
    if (Out == nullptr || Out == INVALID_HANDLE_VALUE || !::GetConsoleMode(Out, &Mode)) return;
    OnConsole = true;
    UINT Former = ::GetConsoleOutputCP();
    if (Former != 866 && ::SetConsoleOutputCP(866)) FormerCodePage = Former;
}

void windows_host::RestoreConsoleCodePage() noexcept
{
    if (FormerCodePage != 0) ::SetConsoleOutputCP(FormerCodePage);
    FormerCodePage = 0;
}

void ConsoleWrite(std::string_view Bytes) noexcept
{
    if (!OnConsole) return WriteAll(Bytes);
    common::ShowOnTerminal(Terminal, Bytes, ConsoleWidth(), WritePiece, nullptr);
}

} // namespace platform
