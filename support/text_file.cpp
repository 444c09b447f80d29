// Text and byte files: the buffered line reader, the buffered writer that remembers its first
// failure, and the plain block file.
#include "support/text_file.h"

#include "platform/common/code_page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace support {

namespace {

// Reading needs little: description files are small and a line keeps only 255 characters. The
// writers move up to a million lines, so they hand the file system large blocks.
constexpr std::size_t ReadBufferSize = 64 * 1024;
constexpr std::size_t WriteBufferSize = 256 * 1024;

constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';
constexpr char CtrlZ = '\x1A';

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// True for the bytes that stop the copying of a line's characters.
constexpr bool EndsLineText(char Ch) noexcept
{
    // Most bytes lie above all three, so one comparison settles them.
    return static_cast<unsigned char>(Ch) <= static_cast<unsigned char>(CtrlZ) &&
           (Ch == CarriageReturn || Ch == LineFeed || Ch == CtrlZ);
}

// The first byte in [Start, End) that stops a line's characters, or End. Eight bytes are looked at
// together: a word none of whose bytes lies below Ctrl-Z + 1 holds no line end and is passed over
// whole.
const char* FindLineTextEnd(const char* Start, const char* End) noexcept
{
    constexpr std::uint64_t Ones = 0x0101010101010101ULL;
    constexpr std::uint64_t Highs = 0x8080808080808080ULL;
    constexpr std::uint64_t Bound = Ones * (static_cast<unsigned char>(CtrlZ) + 1);
    const char* Stop = Start;
    while (End - Stop >= 8) {
        std::uint64_t Word;
        std::memcpy(&Word, Stop, sizeof Word);
        // Sets the high bit of some byte when a byte lies below Bound (exact for bounds <= 128).
        if (((Word - Bound) & ~Word & Highs) != 0) {
            // A tab or another low byte may have set it: only the three stop the line.
            for (int I = 0; I < 8; ++I) {
                if (EndsLineText(Stop[I])) return Stop + I;
            }
        }
        Stop += 8;
    }
    while (Stop != End && !EndsLineText(*Stop)) ++Stop;
    return Stop;
}

} // namespace

TextFile::~TextFile()
{
    (void)Close();
}

void TextFile::Attach(const platform::File& Opened, bool ForWriting)
{
    (void)Close();
    Host = Opened;
    Writing = ForWriting;
    WriteFailed = false;
    ReadError = false;
    AtEnd = false;
    ReadBegun = false;
    BufferUsed = 0;
    BufferPos = 0;
    std::size_t Size = ForWriting ? WriteBufferSize : ReadBufferSize;
    if (BufferSize == Size) return;
    // The buffer of the other kind goes before the new one is taken, so that two are never held.
    Buffer.reset();
    BufferSize = 0;
    Buffer = std::make_unique_for_overwrite<char[]>(Size);
    BufferSize = Size;
}

// ---- Reading ------------------------------------------------------------------------------------

bool TextFile::Refill()
{
    if (AtEnd || !IsOpen() || Writing) return false;
    // A hole reads as NUL bytes, which never end a line and of which a line keeps at most 255:
    // any hole longer than that gives the same lines as 256 NULs, so a sparse file of terabytes
    // is not read through. Only a buffer that ended in a NUL can have run into a hole.
    if (BufferUsed > 0 && Buffer[BufferUsed - 1] == '\0') {
        std::int64_t Hole = platform::SkipHole(Host);
        if (Hole > 0) {
            BufferUsed = static_cast<std::size_t>(std::min<std::int64_t>(Hole, ShortString::MaxLength + 1));
            std::memset(Buffer.get(), 0, BufferUsed);
            BufferPos = 0;
            return true;
        }
    }
    std::int64_t Got = platform::ReadFile(Host, Buffer.get(), ReadBufferSize);
    BufferPos = 0;
    if (Got <= 0) {
        // A read error is taken as the end of the data, like the end of the file itself.
        BufferUsed = 0;
        AtEnd = true;
        ReadError = Got < 0;
        return false;
    }
    BufferUsed = static_cast<std::size_t>(Got);
    return true;
}

bool TextFile::PeekByte(unsigned char& Ch)
{
    if (BufferPos == BufferUsed && !Refill()) return false;
    Ch = static_cast<unsigned char>(Buffer[BufferPos]);
    return true;
}

bool TextFile::SkipByteOrderMark()
{
    if (!IsOpen() || Writing || ReadBegun) return false;
    // The mark may arrive split over short reads, so gather its three bytes before judging.
    while (BufferUsed < ByteOrderMark.size() && !AtEnd) {
        std::int64_t Got = platform::ReadFile(Host, Buffer.get() + BufferUsed, ReadBufferSize - BufferUsed);
        if (Got <= 0) {
            AtEnd = true;
            ReadError = Got < 0;
            break;
        }
        BufferUsed += static_cast<std::size_t>(Got);
    }
    ReadBegun = true;
    if (!std::string_view(Buffer.get(), BufferUsed).starts_with(ByteOrderMark)) return false;
    BufferPos = ByteOrderMark.size();
    return true;
}

template <class Sink>
bool TextFile::ReadLinePieces(Sink&& Take)
{
    if (!IsOpen() || Writing) return false;
    ReadBegun = true;
    bool Any = false;
    for (;;) {
        if (BufferPos == BufferUsed && !Refill()) return Any;
        const char* Start = Buffer.get() + BufferPos;
        const char* End = Buffer.get() + BufferUsed;
        const char* Stop = FindLineTextEnd(Start, End);
        if (Stop != Start) {
            Take(std::string_view(Start, static_cast<std::size_t>(Stop - Start)));
            Any = true;
        }
        BufferPos = static_cast<std::size_t>(Stop - Buffer.get());
        if (Stop == End) continue;
        char Ch = *Stop;
        ++BufferPos;
        if (Ch == CtrlZ) {
            // Nothing behind the mark is read, and the mark at a line start adds no line.
            AtEnd = true;
            BufferPos = BufferUsed;
            return Any;
        }
        unsigned char Next = 0;
        if (Ch == CarriageReturn && PeekByte(Next) && Next == static_cast<unsigned char>(LineFeed)) ++BufferPos;
        return true;
    }
}

bool TextFile::ReadLine(ShortString& Line)
{
    Line.Truncate(0);
    return ReadLinePieces([&Line](std::string_view Piece) {
        if (Line.Length() < ShortString::MaxLength) Line.Append(Piece);
    });
}

bool TextFile::ReadUtf8Line(ShortString& Line)
{
    Line.Truncate(0);
    platform::common::Utf8Line Converted;
    bool Read = ReadLinePieces([&](std::string_view Piece) {
        if (Line.Length() < ShortString::MaxLength) Line.Append(Piece);
        platform::common::FeedUtf8Line(Converted, Piece);
    });
    if (Read && Converted.Valid()) Line = ShortString(std::string_view(Converted.Converted, Converted.Length));
    return Read;
}

// ---- Writing ------------------------------------------------------------------------------------

namespace {

bool WriteAll(platform::File& Host, const char* Data, std::size_t Count)
{
    if (Count == 0) return true;
    return platform::WriteFile(Host, Data, Count) == static_cast<std::int64_t>(Count);
}

} // namespace

void TextFile::Write(std::string_view Bytes)
{
    if (WriteFailed) return;
    if (!IsOpen() || !Writing) {
        WriteFailed = true;
        return;
    }
    while (!Bytes.empty()) {
        if (BufferUsed == 0 && Bytes.size() >= WriteBufferSize) {
            // A block at least as large as the buffer goes out as it is, without a copy.
            if (!WriteAll(Host, Bytes.data(), Bytes.size())) WriteFailed = true;
            return;
        }
        std::size_t Take = std::min(Bytes.size(), WriteBufferSize - BufferUsed);
        std::memcpy(Buffer.get() + BufferUsed, Bytes.data(), Take);
        BufferUsed += Take;
        Bytes.remove_prefix(Take);
        if (BufferUsed == WriteBufferSize) {
            bool Written = WriteAll(Host, Buffer.get(), BufferUsed);
            BufferUsed = 0;
            if (!Written) {
                WriteFailed = true;
                return;
            }
        }
    }
}

void TextFile::WriteLine(std::string_view Text)
{
    Write(Text);
    Write("\r\n");
}

bool TextFile::Flush()
{
    if (!IsOpen() || !Writing) return !WriteFailed;
    if (!WriteFailed && !WriteAll(Host, Buffer.get(), BufferUsed)) WriteFailed = true;
    BufferUsed = 0;
    if (!WriteFailed && !platform::FlushFile(Host)) WriteFailed = true;
    return !WriteFailed;
}

bool TextFile::Close()
{
    if (!IsOpen()) return !WriteFailed;
    bool Closed = true;
    if (Writing) {
        // Bytes still in the buffer are written before the close; once a write has failed they
        // are dropped, so that nothing reaches the file after the failure.
        if (!WriteFailed && !WriteAll(Host, Buffer.get(), BufferUsed)) WriteFailed = true;
        Closed = platform::CloseFile(Host);
        if (!Closed) WriteFailed = true;
    } else {
        Closed = platform::CloseFile(Host);
    }
    Host = platform::File{};
    BufferUsed = 0;
    BufferPos = 0;
    AtEnd = false;
    return Writing ? !WriteFailed : Closed;
}

// ---- Byte files ---------------------------------------------------------------------------------

ByteFile::~ByteFile()
{
    (void)Close();
}

std::int64_t ByteFile::Read(char* Buffer, std::size_t Count)
{
    if (!IsOpen()) return -1;
    return platform::ReadFile(Host, Buffer, Count);
}

std::int64_t ByteFile::Write(const char* Data, std::size_t Count)
{
    if (!IsOpen()) return -1;
    return platform::WriteFile(Host, Data, Count);
}

bool ByteFile::Close()
{
    if (!IsOpen()) return true;
    bool Closed = platform::CloseFile(Host);
    Host = platform::File{};
    return Closed;
}

} // namespace support
