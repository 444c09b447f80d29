// Shared by the fuzz targets: the stop on a broken rule, an independent model of the text-line
// rules, a scratch file in a per-process temp dir, and short reads through the system-call table.
#pragma once

#include "support/short_string.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

// Prints what broke and the input's size to stderr and aborts, so the fuzzer keeps the input.
[[noreturn]] void Violation(const char* Rule);
inline void Check(bool Holds, const char* Rule)
{
    if (!Holds) Violation(Rule);
}

[[nodiscard]] inline std::string_view AsText(const std::uint8_t* Data, std::size_t Size) noexcept
{
    return {reinterpret_cast<const char*>(Data), Size};
}

// The lines a text file holding Bytes gives, worked out byte by byte without the reader: CR LF,
// a lone CR or a lone LF ends a line, a Ctrl-Z ends the data (adding no line at a line start),
// the end of the data ends the last line, a line keeps its first Keep bytes (255 unless told).
// With SkipMark a UTF-8 byte order mark at the very start is not data.
[[nodiscard]] std::vector<std::string> ModelLines(std::string_view Bytes, bool SkipMark, std::size_t Keep = 255);

// One file in a directory made for this process and removed at its end. Under the fuzzer its
// content lives in memory: the file exists on disk (empty) so that paths resolve and opens
// succeed as on any file, but what the program reads, writes, seeks, cuts and measures through
// an open of it is served from memory by the host-call table, at no file-system cost. The corpus
// replay keeps the content on disk (see ContentOnDisk), so the real round trip stays checked.
class ScratchFile {
public:
    // The file of this name in the process's directory, created empty on first use.
    static ScratchFile& Named(const char* Name);

    // Replaces the content (on disk: in place, same inode, the directory itself unchanged).
    void Write(std::string_view Bytes) const;
    [[nodiscard]] std::string Read() const;
    // The path in program form: every "/" turned into "\".
    [[nodiscard]] const support::ShortString& ProgramPath() const noexcept { return Program; }

private:
    explicit ScratchFile(std::string HostPath);
    void WriteOnDisk(std::string_view Bytes) const;
    [[nodiscard]] std::string ReadOnDisk() const;

    std::string Host;
    support::ShortString Program;
};

// Makes every read of the platform layer return at most Chunk bytes (0: no limit), so that line
// ends, marks and the Ctrl-Z fall across the reader's refills as they do in large files.
void LimitReads(std::size_t Chunk) noexcept;

// Keeps the content of every scratch file on disk, written and read through the host; the
// corpus replay calls it first.
void ContentOnDisk() noexcept;

} // namespace fuzz_support
