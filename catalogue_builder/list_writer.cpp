// List file: the header copy, one line per entry (name and description) and the footer copied
// line by line, with the stops and the warning that each step can meet.
#include "catalogue_builder/list_writer.h"

#include "platform/platform.h"
#include "support/console.h"
#include "support/file_helpers.h"
#include "support/text_file.h"

namespace catalogue_builder {

namespace {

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
// is the list itself, by its text in any case or by the file it leads to, is refused.
[[nodiscard]] bool FooterIsList(const RunPaths& Paths)
{
    if (support::UpperStr(Paths.FooterPath) == support::UpperStr(Paths.ListPath)) return true;
    return platform::SameFile(Paths.FooterPath.View(), Paths.ListPath.View());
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
    Footer.Close();
}

} // namespace

ShortString ComposeListLine(const ShortString& Path, const ShortString& Description) noexcept
{
    ShortString Line = support::PadRightBlank(support::NameOf(Path), 14);
    if (Description.Empty()) return Line.Append(" -= no description =-");
    Line.Append(' ');
    Line += Description;
    return Line;
}

ShortString ListLine(const FileEntry& Entry)
{
    return ComposeListLine(PStr(Entry.Name), PStr(Entry.Description));
}

void WriteListFile(const RunPaths& Paths, FileCatalogue& Catalogue)
{
    support::SayLine(" \xFE Making list [" + Paths.ListPath + "]");
    support::TextFile List;
    OpenList(List, Paths);
    const ShortString CantWrite = "Can't write " + Paths.ListPath;
    Catalogue.ForEach([&](const FileEntry& Entry) {
        List.WriteLine(ListLine(Entry).View());
        if (List.Failed()) support::Fatal(CantWrite);
    });
    // The header and every list line reach the file before the footer step, which may stop
    // the run.
    if (!List.Flush()) support::Fatal(CantWrite);
    if (!Paths.FooterPath.Empty()) CopyFooter(List, Paths);
    if (!List.Close()) support::Fatal(CantWrite);
}

} // namespace catalogue_builder
