// Topics file: composes each entry's line (kind tag, name, path, quoted description) and writes
// them in catalogue order.
#include "catalogue_builder/topics_writer.h"

#include "catalogue_builder/kind_tags.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/file_helpers.h"
#include "support/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace catalogue_builder {

namespace {

// Lines composed in place, one after another, each keeping its first 255 characters as a
// ShortString would and ended with CR LF. The writers hand the file whole blocks of lines: a
// block at least as large as the file's own buffer goes out without being copied again.
class LineBlock {
public:
    static constexpr std::size_t WriterCapacity = 256 * 1024;

    // Capacity is the size at which the block counts as full; one line always fits beyond it.
    explicit LineBlock(std::size_t Capacity)
        : Capacity(Capacity), Bytes(std::make_unique_for_overwrite<char[]>(Capacity + ShortString::MaxLength + 2))
    {
    }
    void Append(std::string_view Text) noexcept
    {
        std::size_t Take = std::min(Text.size(), LineStart + ShortString::MaxLength - Length);
        if (Take == 0) return;
        std::memcpy(Bytes.get() + Length, Text.data(), Take);
        Length += Take;
    }
    void PadTo(std::size_t Width) noexcept
    {
        if (Length - LineStart >= Width) return;
        std::memset(Bytes.get() + Length, ' ', LineStart + Width - Length);
        Length = LineStart + Width;
    }
    // The line being composed.
    [[nodiscard]] std::string_view Line() const noexcept { return {Bytes.get() + LineStart, Length - LineStart}; }
    void EndLine() noexcept
    {
        Bytes[Length++] = '\r';
        Bytes[Length++] = '\n';
        LineStart = Length;
    }
    [[nodiscard]] bool Full() const noexcept { return Length >= Capacity; }
    // The whole lines composed so far; the block starts afresh.
    [[nodiscard]] std::string_view Take() noexcept
    {
        std::string_view Lines(Bytes.get(), LineStart);
        Length = 0;
        LineStart = 0;
        return Lines;
    }

private:
    std::size_t Capacity;
    std::unique_ptr<char[]> Bytes;
    std::size_t Length = 0;
    std::size_t LineStart = 0;
};

// The name part of a path: after the last separator, up to its last dot.
[[nodiscard]] std::string_view NamePart(std::string_view Path) noexcept
{
    if (Path.empty()) return Path;
    // Paths hold many backslashes and seldom a colon, so the colon is looked for after them.
    const char* Start = Path.data();
    const char* End = Path.data() + Path.size();
    if (const void* Separator = memrchr(Start, '\\', Path.size())) Start = static_cast<const char*>(Separator) + 1;
    if (const void* Colon = memrchr(Start, ':', static_cast<std::size_t>(End - Start))) Start = static_cast<const char*>(Colon) + 1;
    if (const void* Dot = memrchr(Start, '.', static_cast<std::size_t>(End - Start))) End = static_cast<const char*>(Dot);
    return {Start, static_cast<std::size_t>(End - Start)};
}

void Compose(LineBlock& Line, std::string_view Tag, std::string_view Path, std::string_view Description) noexcept
{
    Line.Append(Tag);
    Line.Append(NamePart(Path));
    Line.PadTo(14);
    Line.Append(" ");
    Line.Append(Path);
    if (Description.empty()) return;
    Line.PadTo(53);
    Line.Append(" \"");
    Line.Append(Description);
    Line.Append("\"");
}

std::string_view TagOf(const FileEntry& Entry, std::string_view Path)
{
    switch (KindRuleOf(Path)) {
    case KindRule::Uue:
        return UueTag;
    case KindRule::SizeDecides: {
        // The size is that of the very file the listing gave, not of whatever the upper-cased
        // path would name; only an entry without that link is sized by its path. A size that
        // cannot be read is -1, below the threshold.
        std::int32_t Size = Entry.Host.Directory == 0
                                ? support::FileSizeOf(ShortString(Path))
                                : platform::LinkedFileSize(Entry.Host.Directory, Entry.Host.HostName.View());
        return Size >= LongTextSize ? CutTag : std::string_view();
    }
    case KindRule::Empty:
        break;
    }
    return {};
}

void ComposeTopicLineOf(LineBlock& Line, const FileEntry& Entry)
{
    std::string_view Path = Entry.Name.View();
    Compose(Line, TagOf(Entry, Path), Path, Entry.Description.View());
}

} // namespace

ShortString ComposeTopicLine(const ShortString& Tag, const ShortString& Path, const ShortString& Description) noexcept
{
    LineBlock Line(0);
    Compose(Line, Tag.View(), Path.View(), Description.View());
    return ShortString(Line.Line());
}

ShortString TopicLine(const FileEntry& Entry)
{
    LineBlock Line(0);
    ComposeTopicLineOf(Line, Entry);
    return ShortString(Line.Line());
}

void WriteTopicsFile(const ShortString& TopicsPath, FileCatalogue& Catalogue)
{
    support::SayLine(" \xFE Making topics.cfg [" + TopicsPath + "]");
    support::TextFile Topics;
    if (!support::OpenTextWrite(Topics, TopicsPath)) support::Fatal("Can't create " + TopicsPath);
    LineBlock Lines(LineBlock::WriterCapacity);
    auto WriteLines = [&] {
        Topics.Write(Lines.Take());
        // Once the disk has refused a block, the rest could only be lost: stop at once.
        if (Topics.Failed()) support::Fatal("Can't write " + TopicsPath);
    };
    Catalogue.ForEach([&](const FileEntry& Entry) {
        ComposeTopicLineOf(Lines, Entry);
        Lines.EndLine();
        if (Lines.Full()) WriteLines();
    });
    WriteLines();
    if (!Topics.Close()) support::Fatal("Can't write " + TopicsPath);
}

} // namespace catalogue_builder
