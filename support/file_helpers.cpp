// File and path helpers: DOS-form path splitting, directory and size queries through the listing,
// the open routines with their success flags, and the file copy.
#include "support/file_helpers.h"

#include "platform/platform.h"

#include <algorithm>
#include <memory>

namespace support {

namespace {

constexpr bool IsSeparator(unsigned char Ch) noexcept
{
    return Ch == ':' || Ch == '\\';
}

constexpr std::size_t CopyBufferLimit = 262144;
// The end-of-file mark is looked for only this far from the end of a file opened for appending.
constexpr std::int64_t AppendCutWindow = 128;

} // namespace

// ---- Paths --------------------------------------------------------------------------------------

void SplitPath(const ShortString& Path, ShortString& Dir, ShortString& Name, ShortString& Ext) noexcept
{
    std::string_view Text = Path.View();
    std::size_t NameStart = 0;
    std::size_t Dot = std::string_view::npos;
    for (std::size_t I = 0; I < Text.size(); ++I) {
        auto Ch = static_cast<unsigned char>(Text[I]);
        if (IsSeparator(Ch)) {
            // A dot in a directory part does not start the extension.
            NameStart = I + 1;
            Dot = std::string_view::npos;
        } else if (Ch == '.') {
            Dot = I;
        }
    }
    std::size_t ExtStart = Dot == std::string_view::npos ? Text.size() : Dot;
    Dir = ShortString(Text.substr(0, NameStart));
    Name = ShortString(Text.substr(NameStart, ExtStart - NameStart));
    Ext = ShortString(Text.substr(ExtStart));
}

ShortString NameOf(const ShortString& Path) noexcept
{
    ShortString Dir, Name, Ext;
    SplitPath(Path, Dir, Name, Ext);
    return Name;
}

ShortString ExtOf(const ShortString& Path) noexcept
{
    ShortString Dir, Name, Ext;
    SplitPath(Path, Dir, Name, Ext);
    return Ext;
}

ShortString AddBackslash(const ShortString& S) noexcept
{
    ShortString Result = S;
    AddBackslashInPlace(Result);
    return Result;
}

void AddBackslashInPlace(ShortString& S) noexcept
{
    if (!S.Empty() && S[S.Length() - 1] == '\\') return;
    S.Append('\\');
}

// ---- Queries ------------------------------------------------------------------------------------

bool DirExists(const ShortString& Dir)
{
    // The pattern is built outside a ShortString: cut to 255 characters, the "*.*" of a long
    // directory path would be lost and the listing would name the directory itself.
    ShortString WithSlash = AddBackslash(Dir);
    char Pattern[ShortString::MaxLength + 4];
    std::size_t Length = WithSlash.Length();
    WithSlash.View().copy(Pattern, Length);
    if (Length == 0 || Pattern[Length - 1] != '\\') Pattern[Length++] = '\\';
    std::string_view("*.*").copy(Pattern + Length, 3);
    Length += 3;

    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    if (platform::FindFirst(std::string_view(Pattern, Length), platform::AttrAll, Handle, Entry) != 0) return false;
    platform::FindClose(Handle);
    return true;
}

std::int32_t FileSizeOf(const ShortString& Name)
{
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    if (platform::FindFirst(Name.View(), platform::AttrAll, Handle, Entry) != 0) return -1;
    std::int32_t Size = Entry.Size;
    platform::FindClose(Handle);
    return Size;
}

// ---- Opening ------------------------------------------------------------------------------------

namespace {

bool OpenText(TextFile& F, const ShortString& Name, platform::OpenMode Mode, bool ForWriting)
{
    // A file left open in F from an earlier use is closed first, so no descriptor is lost.
    (void)F.Close();
    platform::File Host;
    if (!platform::OpenFile(Name.View(), Mode, Host)) return false;
    F.Attach(Host, ForWriting);
    return true;
}

bool OpenBytes(ByteFile& F, const ShortString& Name, platform::OpenMode Mode)
{
    (void)F.Close();
    return platform::OpenFile(Name.View(), Mode, F.HostFile());
}

// Reads exactly Count bytes unless the file ends or fails first; the number read, -1 on error.
std::int64_t ReadFully(platform::File& Host, char* Buffer, std::size_t Count)
{
    std::size_t Done = 0;
    while (Done < Count) {
        std::int64_t Got = platform::ReadFile(Host, Buffer + Done, Count - Done);
        if (Got < 0) return -1;
        if (Got == 0) break;
        Done += static_cast<std::size_t>(Got);
    }
    return static_cast<std::int64_t>(Done);
}

// Cuts the file at the first Ctrl-Z among its last bytes and leaves it positioned at its end.
bool CutAtEndMark(platform::File& Host)
{
    std::int64_t Length = platform::FileLength(Host);
    if (Length < 0) return false;
    // An empty file (or a device that reports no length) is already positioned at its end.
    if (Length == 0) return true;
    std::int64_t WindowStart = Length > AppendCutWindow ? Length - AppendCutWindow : 0;
    char Tail[AppendCutWindow];
    auto WindowSize = static_cast<std::size_t>(Length - WindowStart);
    if (!platform::SeekFile(Host, WindowStart)) return false;
    if (ReadFully(Host, Tail, WindowSize) != static_cast<std::int64_t>(WindowSize)) return false;
    std::int64_t End = Length;
    for (std::size_t I = 0; I < WindowSize; ++I) {
        if (Tail[I] == '\x1A') {
            End = WindowStart + static_cast<std::int64_t>(I);
            if (!platform::TruncateFile(Host, End)) return false;
            break;
        }
    }
    return platform::SeekFile(Host, End);
}

} // namespace

bool OpenTextWrite(TextFile& F, const ShortString& Name)
{
    return OpenText(F, Name, platform::OpenMode::CreateWrite, true);
}

bool OpenTextRead(TextFile& F, const ShortString& Name)
{
    return OpenText(F, Name, platform::OpenMode::Read, false);
}

bool OpenTreeTextRead(TextFile& F, const ShortString& Name)
{
    return OpenText(F, Name, platform::OpenMode::ReadTreeRegular, false);
}

bool OpenTextAppend(TextFile& F, const ShortString& Name)
{
    (void)F.Close();
    platform::File Host;
    if (!platform::OpenFile(Name.View(), platform::OpenMode::ReadWriteExisting, Host)) return false;
    if (!CutAtEndMark(Host)) {
        (void)platform::CloseFile(Host);
        return false;
    }
    F.Attach(Host, true);
    return true;
}

bool OpenFileWrite(ByteFile& F, const ShortString& Name)
{
    return OpenBytes(F, Name, platform::OpenMode::CreateWrite);
}

bool OpenFileRead(ByteFile& F, const ShortString& Name)
{
    return OpenBytes(F, Name, platform::OpenMode::ReadOnly);
}

// ---- Copying ------------------------------------------------------------------------------------

bool SameFileOrName(const ShortString& A, const ShortString& B)
{
    return UpperStr(A) == UpperStr(B) || platform::SameFile(A.View(), B.View());
}

bool OutputOverAny(const ShortString& Path, std::span<const ShortString> Others)
{
    bool Shared = std::ranges::any_of(Others, [&](const ShortString& Other) { return !Other.Empty() && SameFileOrName(Path, Other); });
    return Shared && !platform::IsCharacterDevice(Path.View());
}

std::size_t CopyBufferSize() noexcept
{
    return platform::LargestFreeBlock(CopyBufferLimit);
}

namespace {

// Source's attributes, set to archive alone while it is copied and given back on every way out.
class SourceAttributes {
public:
    explicit SourceAttributes(const ShortString& Source) : Path(Source)
    {
        Known = platform::GetFileAttributes(Path.View(), Kept);
        // An interrupting signal gives the kept attributes back before it ends the process.
        if (Known && Kept != platform::AttrArchive) Changed = platform::SetFileAttributesForNow(Path.View(), platform::AttrArchive);
    }
    SourceAttributes(const SourceAttributes&) = delete;
    SourceAttributes& operator=(const SourceAttributes&) = delete;
    ~SourceAttributes() { Restore(); }

    void Restore()
    {
        if (Changed) (void)platform::RestoreFileAttributes();
        Changed = false;
    }
    [[nodiscard]] bool IsKnown() const noexcept { return Known; }
    [[nodiscard]] std::uint8_t Flags() const noexcept { return Kept; }

private:
    const ShortString& Path;
    std::uint8_t Kept = 0;
    bool Known = false;
    bool Changed = false;
};

} // namespace

bool CopyFile(const ShortString& Source, const ShortString& Dest)
{
    // Creating Dest would empty Source before it is read when the two are one file, whether the
    // texts match in another letter case or two different texts lead to it.
    if (SameFileOrName(Source, Dest)) return false;

    std::size_t BufferSize = CopyBufferSize();
    if (BufferSize == 0) return false;
    auto Buffer = std::make_unique_for_overwrite<char[]>(BufferSize);

    SourceAttributes Attributes(Source);
    ByteFile In;
    if (!OpenFileRead(In, Source)) return false;
    std::int64_t Time = 0;
    bool TimeKnown = platform::GetFileTime(In.HostFile(), Time);
    ByteFile Out;
    if (!OpenFileWrite(Out, Dest)) return false;

    for (;;) {
        std::int64_t Got = In.Read(Buffer.get(), BufferSize);
        // A read error would otherwise pass for the end of Source and give a short copy.
        if (Got < 0) return false;
        if (Got == 0) break;
        if (Out.Write(Buffer.get(), static_cast<std::size_t>(Got)) != Got) return false;
    }

    if (TimeKnown) (void)platform::SetFileTime(Out.HostFile(), Time);
    (void)In.Close();
    // A close can report a write that failed late; the copy is then not whole.
    if (!Out.Close()) return false;
    Attributes.Restore();
    if (Attributes.IsKnown()) (void)platform::SetFileAttributes(Dest.View(), Attributes.Flags());
    return true;
}

} // namespace support
