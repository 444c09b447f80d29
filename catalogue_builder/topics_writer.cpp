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
#include <array>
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

// Sizes are read no earlier than a bounded few lines before their own line is made.
constexpr std::size_t SizeLookAhead = 512;

// The tickets of the sizes asked for ahead, in the order of their lines: each line with a host
// link takes the oldest.
class SizeTickets {
public:
    void Ask(const FileEntry& Entry)
    {
        if (Entry.Host.Directory == 0) return;
        Ring[Asked++ % Ring.size()] = platform::SizeAhead(Entry.Host.Directory, Entry.Host.HostName.View());
    }
    platform::SizeTicket Due() { return Ring[Taken++ % Ring.size()]; }

private:
    // The entry SizeLookAhead lines on is asked for before the line due is made.
    std::array<platform::SizeTicket, SizeLookAhead + 1> Ring{};
    std::size_t Asked = 0;
    std::size_t Taken = 0;
};

// The size of an entry's file as its line is made: through the very host file the listing gave
// when the entry has that link (Ticket, asked for ahead), else by its path. OwnOutput sizes the
// file being written, for an entry that turns out to be it. A size that cannot be read is -1,
// below the threshold.
template <class OwnOutputSize>
std::string_view TagOf(const FileEntry& Entry, platform::SizeTicket Ticket, std::string_view Path, OwnOutputSize&& OwnOutput)
{
    return KindTagOf(Path, [&] {
        std::int32_t Size = Entry.Host.Directory == 0
                                ? support::FileSizeOf(ShortString(Path))
                                : platform::SizeWhenDue(Ticket, Entry.Host.Directory, Entry.Host.HostName.View());
        return Size == platform::SizeOfHeldBack ? OwnOutput() : Size;
    });
}

std::int32_t NoOwnOutput()
{
    return -1;
}

template <class OwnOutputSize>
void ComposeTopicLineOf(LineBlock& Line, const FileEntry& Entry, platform::SizeTicket Ticket, OwnOutputSize&& OwnOutput)
{
    std::string_view Path = Entry.Name.View();
    Compose(Line, TagOf(Entry, Ticket, Path, OwnOutput), Path, Entry.Description.View());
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
    ComposeTopicLineOf(Line, Entry, platform::NoSizeTicket, NoOwnOutput);
    return ShortString(Line.Line());
}

void WriteTopicsFile(const ShortString& TopicsPath, FileCatalogue& Catalogue, std::span<const ShortString> LaterFiles)
{
    support::SayLine(" \xFE Making topics.cfg [" + TopicsPath + "]");
    // Creating the topics file would empty a header or footer that the list still has to copy,
    // and a list made at the same place would replace it in turn.
    if (support::OutputOverAny(TopicsPath, LaterFiles)) support::Fatal("Can't create " + TopicsPath);
    support::TextFile Topics;
    if (!support::OpenTextWrite(Topics, TopicsPath)) support::Fatal("Can't create " + TopicsPath);
    LineBlock Lines(LineBlock::WriterCapacity);
    auto WriteLines = [&] {
        Topics.Write(Lines.Take());
        // Once the disk has refused a block, the rest could only be lost: stop at once.
        if (Topics.Failed()) support::Fatal("Can't write " + TopicsPath);
    };
    // An earlier topics file inside the tree is this very file by now: it is sized as it stands
    // when its line is made, that is with every line before its own.
    auto OwnSize = [&] {
        Topics.Write(Lines.Take());
        if (!Topics.Flush()) support::Fatal("Can't write " + TopicsPath);
        return static_cast<std::int32_t>(std::min<std::int64_t>(platform::FileLength(Topics.HostFile()), INT32_MAX));
    };
    platform::BeginSizeLookAhead(&Topics.HostFile());
    auto Tickets = std::make_unique<SizeTickets>();
    Catalogue.ForEachLookingAhead(
        SizeLookAhead, [&](const FileEntry& Entry) { Tickets->Ask(Entry); },
        [&](const FileEntry& Entry) {
            platform::SizeTicket Ticket = Entry.Host.Directory != 0 ? Tickets->Due() : platform::NoSizeTicket;
            ComposeTopicLineOf(Lines, Entry, Ticket, OwnSize);
            Lines.EndLine();
            if (Lines.Full()) WriteLines();
        });
    platform::EndSizeLookAhead();
    WriteLines();
    if (!Topics.Close()) support::Fatal("Can't write " + TopicsPath);
}

} // namespace catalogue_builder
