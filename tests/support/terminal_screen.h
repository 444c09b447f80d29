// A small model of what a terminal shows: characters of one column each (UTF-8, or single bytes
// that begin none), CR, LF and the wrap at the right margin as common terminals do it (a character
// in the last column leaves the cursor waiting there; the next character goes to a new row). Every
// row ever written is kept, so that rows left behind by the scroll show too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TerminalScreen {
public:
    explicit TerminalScreen(std::size_t Width) : Width(Width), Rows(1) {}

    void Show(std::string_view Bytes)
    {
        for (std::size_t I = 0; I < Bytes.size();) {
            unsigned char Lead = static_cast<unsigned char>(Bytes[I]);
            if (Lead == '\r') {
                Column = 0;
                Waiting = false;
                ++I;
                continue;
            }
            if (Lead == '\n') {
                // The terminal's line discipline turns a line feed into CR LF.
                NewRow();
                ++I;
                continue;
            }
            std::size_t Length = CharacterLength(Bytes.substr(I));
            Put(std::string(Bytes.substr(I, Length)));
            I += Length;
        }
    }

    // Every row written, each without its trailing blanks.
    [[nodiscard]] std::vector<std::string> Text() const
    {
        std::vector<std::string> Shown;
        for (const std::vector<std::string>& Row : Rows) {
            std::string Line;
            for (const std::string& Cell : Row) Line += Cell.empty() ? " " : Cell;
            Line.erase(Line.find_last_not_of(' ') + 1);
            Shown.push_back(Line);
        }
        while (!Shown.empty() && Shown.back().empty()) Shown.pop_back();
        return Shown;
    }

private:
    // A UTF-8 character takes one cell; so does any byte that does not begin one.
    static std::size_t CharacterLength(std::string_view Bytes)
    {
        unsigned char Lead = static_cast<unsigned char>(Bytes[0]);
        std::size_t Length = Lead >= 0xC2 && Lead <= 0xDF ? 2 : Lead >= 0xE0 && Lead <= 0xEF ? 3
                           : Lead >= 0xF0 && Lead <= 0xF4                                  ? 4
                                                                                          : 1;
        if (Bytes.size() < Length) return 1;
        for (std::size_t I = 1; I < Length; ++I) {
            if ((static_cast<unsigned char>(Bytes[I]) & 0xC0) != 0x80) return 1;
        }
        return Length;
    }

    void NewRow()
    {
        ++Row;
        Column = 0;
        Waiting = false;
        if (Row == Rows.size()) Rows.emplace_back();
    }

    void Put(std::string Character)
    {
        if (Waiting) NewRow();
        std::vector<std::string>& Cells = Rows[Row];
        if (Cells.size() <= Column) Cells.resize(Column + 1);
        Cells[Column] = std::move(Character);
        if (Column + 1 == Width) {
            Waiting = true;
        } else {
            ++Column;
        }
    }

    std::size_t Width;
    std::vector<std::vector<std::string>> Rows;
    std::size_t Row = 0;
    std::size_t Column = 0;
    bool Waiting = false;  // a character stands in the last column; the next one wraps
};

} // namespace testing_support
