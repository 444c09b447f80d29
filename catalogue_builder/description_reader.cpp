// Description files: reads "descript.ion" then "files.bbs" of one directory and gives each entry
// they name its first non-empty description.
#include "catalogue_builder/description_reader.h"

#include "support/file_helpers.h"
#include "support/text_file.h"

namespace catalogue_builder {

namespace {

constexpr support::CharSet QuoteSet{'"'};
constexpr support::CharSet NameDelimiters{9, 32};
constexpr support::CharSet DescriptionLeadSet{9, 32, 34};

} // namespace

bool ParseDescriptionLine(const ShortString& Line, DescriptionLine& Parsed) noexcept
{
    ShortString Rest = support::Trim(Line);
    if (Rest.Empty()) return false;
    ShortString Name;
    if (Rest[0] == '"') {
        // The quotes in front of the name go with it, so that deleting the name's length from
        // the front leaves exactly what follows the name.
        Name = support::ExtractWord(Rest, QuoteSet, 1);
        Rest = support::TrimLeftSet(Rest, QuoteSet);
    } else {
        Name = support::ExtractWord(Rest, NameDelimiters, 1);
    }
    support::UpperStrInPlace(Name);
    Rest.DeleteFront(Name.Length());
    Parsed.Name = Name;
    Parsed.Description = support::TrimLeftSet(Rest, DescriptionLeadSet);
    return true;
}

void ApplyDescriptionLine(const ShortString& Dir, const ShortString& Line, FileCatalogue& Catalogue)
{
    DescriptionLine Parsed;
    if (!ParseDescriptionLine(Line, Parsed)) return;
    // An empty description stores nothing, so a later line or the other file may still give one;
    // deciding that first spares the lookup.
    if (Parsed.Description.Empty()) return;
    std::int32_t Found = Catalogue.IndexOfName(Dir + Parsed.Name);
    if (Found < 0) return;
    FileEntry& Entry = Catalogue.At(Found);
    if (!Entry.Description.Absent()) return;
    Catalogue.SetDescription(Entry, Parsed.Description);
}

void ReadDescriptions(const ShortString& Dir, FileCatalogue& Catalogue)
{
    for (std::string_view FileName : DescriptionFileNames) {
        // A path cut to 255 characters could name another file, so such a file counts as absent.
        if (Dir.Length() + FileName.size() > ShortString::MaxLength) continue;
        support::TextFile File;
        if (!support::OpenTreeTextRead(File, Dir + ShortString(FileName))) continue;
        File.SkipByteOrderMark();
        ShortString Line;
        while (File.ReadLine(Line)) ApplyDescriptionLine(Dir, Line, Catalogue);
        // A read error has already ended the lines; the close has nothing to report for a reader.
        File.Close();
    }
}

} // namespace catalogue_builder
