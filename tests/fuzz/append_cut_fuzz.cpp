// Fuzz target: opening a header copy for appending. The file holds the input; after the open
// and one appended line it must hold the input cut at the first Ctrl-Z among its last 128 bytes
// (all of them when it is shorter), followed by that line.
#include "support/file_helpers.h"
#include "support/text_file.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    using fuzz_support::Check;
    constexpr std::size_t Window = 128;
    constexpr std::string_view Appended = "list line";
    std::string_view Header = fuzz_support::AsText(Data, Size);

    const fuzz_support::ScratchFile& File = fuzz_support::ScratchFile::Named("header.lst");
    File.Write(Header);

    // The file must stay exactly the input, so the read size comes from its length: the window is
    // then read in pieces for most lengths.
    fuzz_support::LimitReads(Size % 8);
    // One writer serves every input: it keeps its buffer from one open to the next, so the
    // input costs no buffer of its own.
    static support::TextFile List;
    bool Opened = support::OpenTextAppend(List, File.ProgramPath());
    fuzz_support::LimitReads(0);
    Check(Opened, "an existing writable file opens for appending");
    List.WriteLine(Appended);
    Check(List.Close(), "the appended line is written");

    std::size_t WindowStart = Size > Window ? Size - Window : 0;
    std::size_t Mark = Header.find('\x1A', WindowStart);
    std::string Expected(Header.substr(0, Mark));
    Expected += Appended;
    Expected += "\r\n";
    const std::string Result = File.Read();
    Check(Result.size() <= Size + Appended.size() + 2, "the append never adds more than its line");
    Check(Result == Expected, "the file is cut at the first Ctrl-Z of its last 128 bytes, then appended to");
    return 0;
}
