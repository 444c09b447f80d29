// Fuzz target: the shared text-line reader over a real file, read as a footer (every byte is
// data) or as a description file (opened as a tree file, byte order mark skipped), with reads cut
// short so that line ends and marks fall across refills. The lines must be exactly those of an
// independent model.
//
// Input: one control byte, then the file. Bit 0 of the control picks the description-file way;
// bits 1-7 give the most bytes one read may return (0: no limit).
#include "support/file_helpers.h"
#include "support/text_file.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using fuzz_support::Check;
    if (Size == 0) return 0;
    const bool DescriptionFile = (Data[0] & 1) != 0;
    const std::size_t ReadChunk = Data[0] >> 1;
    std::string_view Bytes = fuzz_support::AsText(Data + 1, Size - 1);

    const fuzz_support::ScratchFile& File = fuzz_support::ScratchFile::Named("text.txt");
    File.Write(Bytes);

    support::TextFile Reader;
    bool Opened = DescriptionFile ? support::OpenTreeTextRead(Reader, File.ProgramPath())
                                  : support::OpenTextRead(Reader, File.ProgramPath());
    Check(Opened, "an existing regular file opens for reading");
    fuzz_support::LimitReads(ReadChunk);
    if (DescriptionFile) Reader.SkipByteOrderMark();

    std::vector<std::string> Lines;
    support::ShortString Line;
    // A line holds at least one byte of the file or ends at a line end, so there are never more
    // lines than bytes; the bound turns a reader that never ends into a finding.
    while (Reader.ReadLine(Line)) {
        Check(Lines.size() < Bytes.size(), "the reader ends");
        std::string_view Text = Line.View();
        Check(Text.size() <= support::ShortString::MaxLength, "a line holds at most 255 characters");
        Check(Text.find_first_of("\r\n") == std::string_view::npos, "no CR or LF inside a line");
        Check(Text.find('\x1A') == std::string_view::npos, "nothing from a Ctrl-Z on is data");
        Lines.emplace_back(Text);
    }
    Check(Line.Empty(), "no line leaves the line buffer filled");
    Check(!Reader.ReadLine(Line) && Line.Empty(), "the end stays the end");
    fuzz_support::LimitReads(0);
    Check(Reader.Close(), "closing a reader succeeds");

    const std::vector<std::string> Expected = fuzz_support::ModelLines(Bytes, DescriptionFile);
    std::string Joined;
    std::string ExpectedJoined;
    for (const std::string& Text : Lines) Joined += Text;
    for (const std::string& Text : Expected) ExpectedJoined += Text;
    Check(Joined == ExpectedJoined, "the lines together hold the model's text");
    Check(Lines == Expected, "the lines are the model's lines");
    return 0;
}
