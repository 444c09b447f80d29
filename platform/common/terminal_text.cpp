// Console text as a terminal shows it: the encoding, the rows fitted to the width, and the rows
// written over former ones filled so that nothing of those stays.
#include "platform/common/terminal_text.h"

#include "platform/common/code_page.h"

#include <algorithm>

namespace platform::common {

namespace {

// What a row shortened in its middle shows in place of what it left out.
constexpr std::string_view Elision = "...";

// Gathers the shown bytes and hands them to the sink a buffer at a time.
class ShownBytes {
public:
    ShownBytes(bool Utf8, TerminalSink Sink, void* Context) noexcept : Utf8(Utf8), Sink(Sink), Context(Context) {}
    ShownBytes(const ShownBytes&) = delete;
    ShownBytes& operator=(const ShownBytes&) = delete;
    ~ShownBytes() { Flush(); }

    // Text of a row: one column for each byte.
    void PutText(std::string_view Text) noexcept
    {
        for (char Byte : Text) PutCharacter(static_cast<unsigned char>(Byte));
    }

    // Line ends, blanks and the elision: the same bytes in every encoding.
    void PutPlain(std::string_view Text) noexcept
    {
        for (char Byte : Text) Put(Byte);
    }

    void PutBlanks(std::size_t Count) noexcept
    {
        for (std::size_t I = 0; I < Count; ++I) Put(' ');
    }

    void Flush() noexcept
    {
        if (Length > 0) Sink(Context, {Buffer, Length});
        Length = 0;
    }

private:
    void PutCharacter(unsigned char Byte) noexcept
    {
        // A control character would move the cursor or start an escape sequence; the terminal
        // gets a mark in its place.
        if (Byte < 0x20 || Byte == 0x7F) return Put('?');
        if (!Utf8 || Byte < 0x80) return Put(static_cast<char>(Byte));
        if (Length + 3 > sizeof(Buffer)) Flush();
        char One = static_cast<char>(Byte);
        Length += Cp866ToUtf8({&One, 1}, Buffer + Length);
    }

    void Put(char Byte) noexcept
    {
        if (Length == sizeof(Buffer)) Flush();
        Buffer[Length++] = Byte;
    }

    bool Utf8;
    TerminalSink Sink;
    void* Context;
    char Buffer[512];
    std::size_t Length = 0;
};

// Shows a row that must fit into Limit columns and gives the columns it took: without its
// trailing blanks, and when still too wide, its start, the elision and its end.
std::size_t PutFitted(ShownBytes& Out, std::string_view Row, std::size_t Limit) noexcept
{
    while (!Row.empty() && Row.back() == ' ') Row.remove_suffix(1);
    if (Row.size() <= Limit) {
        Out.PutText(Row);
        return Row.size();
    }
    if (Limit <= Elision.size() + 1) {
        Out.PutText(Row.substr(0, Limit));
        return Limit;
    }
    std::size_t Head = (Limit - Elision.size()) / 2;
    std::size_t Tail = Limit - Elision.size() - Head;
    Out.PutText(Row.substr(0, Head));
    Out.PutPlain(Elision);
    Out.PutText(Row.substr(Row.size() - Tail));
    return Limit;
}

// Shows the text of one row that ends in this write, before its line end.
void ShowRow(TerminalText& Screen, ShownBytes& Out, std::string_view Row, bool LoneCr, std::size_t Width) noexcept
{
    // The last column stays free: a row that fills it leaves the cursor waiting to wrap on some
    // terminals and on the next row on others.
    std::size_t Limit = Width > 1 ? Width - 1 : 0;
    bool Fit = LoneCr && Limit > 0 && Screen.Column == 0 && Row.size() > Limit;
    if (Fit) {
        Screen.Column = PutFitted(Out, Row, Limit);
    } else {
        Out.PutText(Row);
        Screen.Column += Row.size();
    }
    if (Screen.Column > 0 && Screen.Column < Screen.Covered) {
        std::size_t Reach = Limit > 0 ? std::min(Screen.Covered, Limit) : Screen.Covered;
        if (Reach > Screen.Column) Out.PutBlanks(Reach - Screen.Column);
        Screen.Column = std::max(Screen.Column, Reach);
    }
}

} // namespace

void ShowOnTerminal(TerminalText& Screen, std::string_view Bytes, std::size_t Width, TerminalSink Sink,
                    void* Context) noexcept
{
    ShownBytes Out(Screen.Utf8, Sink, Context);
    std::size_t Start = 0;
    while (Start < Bytes.size()) {
        std::size_t End = Bytes.find_first_of("\r\n", Start);
        if (End == std::string_view::npos) {
            // The row goes on in a later write.
            Out.PutText(Bytes.substr(Start));
            Screen.Column += Bytes.size() - Start;
            return;
        }
        bool CrLf = Bytes[End] == '\r' && End + 1 < Bytes.size() && Bytes[End + 1] == '\n';
        bool LoneCr = Bytes[End] == '\r' && !CrLf;
        ShowRow(Screen, Out, Bytes.substr(Start, End - Start), LoneCr, Width);
        std::size_t EndLength = CrLf ? 2 : 1;
        Out.PutPlain(Bytes.substr(End, EndLength));
        // After a lone CR the row's text waits to be written over; after a line feed the cursor
        // stands on a fresh row.
        Screen.Covered = LoneCr ? std::max(Screen.Covered, Screen.Column) : 0;
        Screen.Column = 0;
        Start = End + EndLength;
    }
}

} // namespace platform::common
