// List file: the header copy, one line per entry (name and description) and the footer copied
// line by line, with the stops and the warning that each step can meet.
#include "catalogue_builder/list_writer.h"

#include "catalogue_builder/line_block.h"

#include "platform/platform.h"
#include "support/console.h"
#include "support/file_helpers.h"
#include "support/text_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace catalogue_builder {

namespace {

// Creating the list, or copying the header to it, would destroy the header or the footer it is
// made from when it is one of them, and the topics file just written when it is that one (a link
// that led nowhere while the topics file was made). A header that is also the footer is only read.
void RefuseListOverOthers(const RunPaths& Paths)
{
    const ShortString Others[] = {Paths.HeaderPath, Paths.FooterPath, Paths.TopicsPath};
    if (support::OutputOverAny(Paths.ListPath, Others)) support::Fatal("Can't create " + Paths.ListPath);
}

// Opens the list for writing: after a copy of the header when there is one, else empty.
void OpenList(support::TextFile& List, const RunPaths& Paths)
{
    if (!Paths.HeaderPath.Empty()) {
        if (support::CopyFile(Paths.HeaderPath, Paths.ListPath)) {
            if (!support::OpenTextAppend(List, Paths.ListPath)) support::Fatal("Can't append " + Paths.ListPath);
            return;
        }
        support::Warn("Can't write ListHeader (" + Paths.HeaderPath + ")");
    }
    if (!support::OpenTextWrite(List, Paths.ListPath)) support::Fatal("Can't create " + Paths.ListPath);
}

// Reading the list while appending to it could go on until the disk is full, so a footer that
// is the list itself, by its text in any case or by the file it leads to, is refused. The list
// step refused that before the list was made; this holds for a file put in its place since.
[[nodiscard]] bool FooterIsList(const RunPaths& Paths)
{
    return support::SameFileOrName(Paths.FooterPath, Paths.ListPath);
}

void CopyFooter(support::TextFile& List, const RunPaths& Paths)
{
    const ShortString CantOpen = "Can't open ListFooter (" + Paths.FooterPath + ")";
    if (FooterIsList(Paths)) support::Fatal(CantOpen);
    support::TextFile Footer;
    if (!support::OpenTextRead(Footer, Paths.FooterPath)) support::Fatal(CantOpen);
    ShortString Line;
    while (Footer.ReadLine(Line)) {
        List.WriteLine(Line.View());
        if (List.Failed()) support::Fatal("Can't write " + Paths.ListPath);
    }
    // A footer that breaks off on a read error would leave the list short without a word; the
    // lines before the error are in the list.
    if (Footer.ReadFailed()) support::Fatal("Can't read ListFooter (" + Paths.FooterPath + ")");
    Footer.Close();
}

void Compose(LineBlock& Line, std::string_view Path, std::string_view Description) noexcept
{
    Line.Append(NamePart(Path));
    Line.PadTo(14);
    if (Description.empty()) {
        Line.Append(" -= no description =-");
        return;
    }
    Line.Append(" ");
    Line.Append(Description);
}

} // namespace

ShortString ComposeListLine(const ShortString& Path, const ShortString& Description) noexcept
{
    LineBlock Line(0);
    Compose(Line, Path.View(), Description.View());
    return ShortString(Line.Line());
}

ShortString ListLine(const FileEntry& Entry)
{
    LineBlock Line(0);
    Compose(Line, Entry.Name.View(), Entry.Description.View());
    return ShortString(Line.Line());
}

void WriteListFile(const RunPaths& Paths, FileCatalogue& Catalogue)
{
    support::SayLine(" \xFE Making list [" + Paths.ListPath + "]");
    RefuseListOverOthers(Paths);
    support::TextFile List;
    OpenList(List, Paths);
    const ShortString CantWrite = "Can't write " + Paths.ListPath;
    LineBlock Lines(LineBlock::WriterCapacity);
    auto WriteLines = [&] {
        List.Write(Lines.Take());
        if (List.Failed()) support::Fatal(CantWrite);
    };
    Catalogue.ForEach([&](const FileEntry& Entry) {
        Compose(Lines, Entry.Name.View(), Entry.Description.View());
        Lines.EndLine();
        if (Lines.Full()) WriteLines();
    });
    WriteLines();
    // The header and every list line reach the file before the footer step, which may stop
    // the run.
    if (!List.Flush()) support::Fatal(CantWrite);
    if (!Paths.FooterPath.Empty()) CopyFooter(List, Paths);
    if (!List.Close()) support::Fatal(CantWrite);
}

} // namespace catalogue_builder
