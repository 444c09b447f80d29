// Topics file: composes each entry's line (kind tag, name, path, quoted description) and writes
// them in catalogue order.
#include "catalogue_builder/topics_writer.h"

#include "catalogue_builder/line_block.h"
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
        // path would name: read while it was listed, or else through its link; only an entry
        // without that link is sized by its path. A size that cannot be read is -1, below the
        // threshold.
        std::int32_t Size = Entry.Host.Size != HostLink::SizeUnread ? Entry.Host.Size
                            : Entry.Host.Directory == 0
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

void WriteTopicsFile(const ShortString& TopicsPath, FileCatalogue& Catalogue, std::span<const ShortString> Inputs)
{
    support::SayLine(" \xFE Making topics.cfg [" + TopicsPath + "]");
    // Creating the topics file would empty an input that the list still has to copy.
    for (const ShortString& Input : Inputs) {
        if (!Input.Empty() && support::SameFileOrName(TopicsPath, Input)) support::Fatal("Can't create " + TopicsPath);
    }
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
