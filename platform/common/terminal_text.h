// Console text as a terminal shows it: the code page 866 bytes in the terminal's encoding, and the
// rows that a lone CR lets the next text overwrite kept within the screen's width, so that each one
// really covers the one before. Only the picture changes; text that goes to a pipe or a file never
// passes through here. No heap, no locks: safe where the console is, inside a fault handler too.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::common {

// How the bytes reach the screen, and where the cursor's row stands between writes.
struct TerminalText {
    // Code page 866 converted to UTF-8; otherwise the bytes are shown as they are.
    bool Utf8 = false;
    // Columns of the cursor's row written since the row began.
    std::size_t Column = 0;
    // Columns of the cursor's row still showing text that a lone CR gave up to overwriting.
    std::size_t Covered = 0;
};

// Where the shown bytes go, a piece at a time.
using TerminalSink = void (*)(void* Context, std::string_view Piece) noexcept;

// Shows Bytes on a terminal of Width columns (0 when the width is unknown: nothing is fitted):
// - a row ended by a lone CR that is wider than Width - 1 columns loses its trailing blanks and,
//   when still too wide, its middle, which becomes "..."; so it never wraps and the next row
//   written over it starts where it started;
// - a row with text that is written over a former one is filled with blanks as far as the former
//   one reached, so that nothing of it stays beside the new text; an empty row leaves it standing;
// - a control character other than CR and LF shows as "?", so that every byte is one column.
// Rows are taken whole within one write; a row that an earlier write began is never cut.
void ShowOnTerminal(TerminalText& Screen, std::string_view Bytes, std::size_t Width, TerminalSink Sink,
                    void* Context) noexcept;

} // namespace platform::common
