// Text and byte files: a buffered line reader shared by the description reader and the footer
// copy, and a buffered writer whose failures are remembered rather than stopping anything.
#pragma once

#include "platform/platform.h"
#include "support/short_string.h"

#include <cstddef>
#include <memory>

namespace support {

// A text file open for reading or for writing; the open routines of file_helpers.h bind it.
class TextFile {
public:
    TextFile() = default;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    ~TextFile();

    // Reading. A line ends at CR LF, at a lone CR or at a lone LF; a Ctrl-Z ends the data (a
    // Ctrl-Z at the start of a line adds no line); the end of the data ends the last line; a line
    // keeps its first 255 characters and the rest of it is skipped. Gives false when no line is
    // left; a read error counts as the end.
    bool ReadLine(ShortString& Line);
    // The same for a file of UTF-8 text: the line is taken whole and, when it is strict UTF-8,
    // converted to code page 866 (a character the code page lacks becomes "?") before it keeps
    // its first 255 characters; a line that is not UTF-8 keeps its bytes, as ReadLine gives them.
    bool ReadUtf8Line(ShortString& Line);
    // Drops a UTF-8 byte order mark at the very start of the data and tells whether there was
    // one; call before the first line.
    bool SkipByteOrderMark();
    // True when the lines ended on a read error rather than at the end of the data.
    [[nodiscard]] bool ReadFailed() const noexcept { return ReadError; }

    // Writing. Bytes are buffered in large blocks; once a write has failed nothing more reaches
    // the file and Failed() stays true.
    void Write(std::string_view Bytes);
    // The text followed by CR LF.
    void WriteLine(std::string_view Text);
    // Hands every byte written so far to the file system; false when any write has failed.
    bool Flush();
    // Flushes and closes; false when any write, the flush or the close failed. Safe to call twice.
    bool Close();
    [[nodiscard]] bool Failed() const noexcept { return WriteFailed; }
    [[nodiscard]] bool IsOpen() const noexcept { return Host.Handle != platform::NoFileHandle; }
    [[nodiscard]] const platform::File& HostFile() const noexcept { return Host; }

    // Binds an open host file (used by the open routines). The buffer stays with the object
    // after Close and serves the next open of the same kind, reading or writing.
    void Attach(const platform::File& Opened, bool ForWriting);

private:
    // Reads one line, handing its characters to Take piece by piece; false when no line is left.
    template <class Sink>
    bool ReadLinePieces(Sink&& Take);
    bool Refill();
    bool PeekByte(unsigned char& Ch);

    platform::File Host;
    bool Writing = false;
    bool WriteFailed = false;
    bool ReadError = false;
    bool AtEnd = false;
    bool ReadBegun = false;      // reading: a line has been asked for, so the start is behind us
    std::unique_ptr<char[]> Buffer;
    std::size_t BufferSize = 0;  // of Buffer, which is kept from one open to the next
    std::size_t BufferUsed = 0;  // writing: bytes waiting; reading: bytes held
    std::size_t BufferPos = 0;   // reading: next byte
};

// A byte file, read and written in blocks.
class ByteFile {
public:
    ByteFile() = default;
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;
    ~ByteFile();

    // Bytes read, 0 at the end, -1 on error.
    std::int64_t Read(char* Buffer, std::size_t Count);
    // Bytes written, -1 on error.
    std::int64_t Write(const char* Data, std::size_t Count);
    bool Close();
    [[nodiscard]] bool IsOpen() const noexcept { return Host.Handle != platform::NoFileHandle; }
    platform::File& HostFile() noexcept { return Host; }

private:
    platform::File Host;
};

} // namespace support
