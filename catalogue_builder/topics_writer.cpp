// Topics file: composes each entry's line (kind tag, name, path, quoted description) and writes
// them in catalogue order.
#include "catalogue_builder/topics_writer.h"

#include "catalogue_builder/kind_tags.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/file_helpers.h"
#include "support/text_file.h"

namespace catalogue_builder {

ShortString ComposeTopicLine(const ShortString& Tag, const ShortString& Path, const ShortString& Description) noexcept
{
    ShortString Line = support::PadRightBlank(Tag + support::NameOf(Path), 14);
    Line.Append(' ');
    Line += Path;
    if (Description.Empty()) return Line;
    Line = support::PadRightBlank(Line, 53);
    Line.Append(" \"");
    Line += Description;
    Line.Append('"');
    return Line;
}

ShortString TopicLine(const FileEntry& Entry)
{
    ShortString Path = PStr(Entry.Name);
    // The size is that of the very file the listing gave, not of whatever the upper-cased path
    // would name; only an entry without that link is sized by its path.
    ShortString Tag = KindTagOf(Path, [&Entry, &Path] {
        if (Entry.Host.Directory == 0) return support::FileSizeOf(Path);
        return platform::LinkedFileSize(Entry.Host.Directory, Entry.Host.HostName.View());
    });
    return ComposeTopicLine(Tag, Path, PStr(Entry.Description));
}

void WriteTopicsFile(const ShortString& TopicsPath, FileCatalogue& Catalogue)
{
    support::SayLine(" \xFE Making topics.cfg [" + TopicsPath + "]");
    support::TextFile Topics;
    if (!support::OpenTextWrite(Topics, TopicsPath)) support::Fatal("Can't create " + TopicsPath);
    Catalogue.ForEach([&](const FileEntry& Entry) {
        Topics.WriteLine(TopicLine(Entry).View());
        // Once the disk has refused a block, the rest could only be lost: stop at once.
        if (Topics.Failed()) support::Fatal("Can't write " + TopicsPath);
    });
    if (!Topics.Close()) support::Fatal("Can't write " + TopicsPath);
}

} // namespace catalogue_builder
