// Description files: reads "descript.ion" then "files.bbs" of one directory and gives each entry
// they name its first non-empty description.
#include "catalogue_builder/description_reader.h"

#include "platform/common/letter_case.h"
#include "support/file_helpers.h"
#include "support/text_file.h"

#include <algorithm>
#include <array>

namespace catalogue_builder {

namespace {

constexpr support::CharSet NameDelimiters{9, 32};
constexpr support::CharSet DescriptionLeadSet{9, 32, 34};

// A line split in place: the name as written and the description.
struct LineParts {
    std::string_view Name;
    std::string_view Description;
};

// Every line goes through the three sets, so each byte's memberships are looked up at once.
enum ByteKind : std::uint8_t { Blank = 1, NameDelimiter = 2, DescriptionLead = 4 };

constexpr std::array<std::uint8_t, 256> ByteKinds = [] {
    std::array<std::uint8_t, 256> Table{};
    for (unsigned Ch = 0; Ch < 256; ++Ch) {
        auto Byte = static_cast<unsigned char>(Ch);
        Table[Ch] = static_cast<std::uint8_t>((support::BlankSet.Contains(Byte) ? Blank : 0) |
                                              (NameDelimiters.Contains(Byte) ? NameDelimiter : 0) |
                                              (DescriptionLeadSet.Contains(Byte) ? DescriptionLead : 0));
    }
    return Table;
}();

[[nodiscard]] bool Is(ByteKind Kind, char Ch) noexcept
{
    return (ByteKinds[static_cast<unsigned char>(Ch)] & Kind) != 0;
}

// False for a line that is empty once trimmed. A quoted name runs from after its opening quotes
// to the next quote (or the end); any other name to the first blank or tab. The quotes in front
// of the name go with it, and the description is what follows, its leading blanks, tabs and
// quotes dropped.
[[nodiscard]] bool SplitLine(std::string_view Line, LineParts& Parts) noexcept
{
    std::size_t First = 0;
    while (First < Line.size() && Is(Blank, Line[First])) ++First;
    std::size_t End = Line.size();
    while (End > First && Is(Blank, Line[End - 1])) --End;
    std::string_view Rest = Line.substr(First, End - First);
    if (Rest.empty()) return false;
    std::size_t NameLength = 0;
    if (Rest[0] == '"') {
        std::size_t Opening = Rest.find_first_not_of('"');
        Rest.remove_prefix(Opening == std::string_view::npos ? Rest.size() : Opening);
        NameLength = std::min(Rest.find('"'), Rest.size());
    } else {
        while (NameLength < Rest.size() && !Is(NameDelimiter, Rest[NameLength])) ++NameLength;
    }
    Parts.Name = Rest.substr(0, NameLength);
    Rest.remove_prefix(NameLength);
    std::size_t Lead = 0;
    while (Lead < Rest.size() && Is(DescriptionLead, Rest[Lead])) ++Lead;
    Parts.Description = Rest.substr(Lead);
    return true;
}

// Appends Text upper-cased, keeping the first 255 characters.
void AppendUpper(ShortString& Target, std::string_view Text) noexcept
{
    std::size_t Start = Target.Length();
    Target.Append(Text);
    for (std::size_t I = Start; I < Target.Length(); ++I) Target.Set(I, platform::common::UpperCase866[Target[I]]);
}

// Applies one line for the directory whose path Path holds; Path is left as it came.
void ApplyLine(ShortString& Path, std::string_view Line, FileCatalogue& Catalogue)
{
    LineParts Parts;
    if (!SplitLine(Line, Parts)) return;
    // An empty description stores nothing, so a later line or the other file may still give one;
    // deciding that first spares the lookup.
    if (Parts.Description.empty()) return;
    std::size_t DirLength = Path.Length();
    AppendUpper(Path, Parts.Name);
    std::int32_t Found = Catalogue.IndexOfName(Path);
    Path.Truncate(DirLength);
    if (Found < 0) return;
    FileEntry& Entry = Catalogue.At(Found);
    if (!Entry.Description.Absent()) return;
    Catalogue.SetDescription(Entry, ShortString(Parts.Description));
}

} // namespace

bool ParseDescriptionLine(const ShortString& Line, DescriptionLine& Parsed) noexcept
{
    LineParts Parts;
    if (!SplitLine(Line.View(), Parts)) return false;
    Parsed.Name = ShortString();
    AppendUpper(Parsed.Name, Parts.Name);
    Parsed.Description = ShortString(Parts.Description);
    return true;
}

void ApplyDescriptionLine(const ShortString& Dir, const ShortString& Line, FileCatalogue& Catalogue)
{
    ShortString Path = Dir;
    ApplyLine(Path, Line.View(), Catalogue);
}

void ReadDescriptions(const ShortString& Dir, FileCatalogue& Catalogue)
{
    for (std::string_view FileName : DescriptionFileNames) {
        if (!DescriptionPathFits(Dir.Length(), FileName)) continue;
        support::TextFile File;
        if (!support::OpenTreeTextRead(File, Dir + ShortString(FileName))) continue;
        // A file that begins with the UTF-8 byte order mark holds UTF-8 lines; any other is code
        // page 866.
        bool Utf8 = File.SkipByteOrderMark();
        ShortString Line;
        ShortString Path = Dir;
        while (Utf8 ? File.ReadUtf8Line(Line) : File.ReadLine(Line)) ApplyLine(Path, Line.View(), Catalogue);
        // A read error has already ended the lines; the close has nothing to report for a reader.
        File.Close();
    }
}

} // namespace catalogue_builder
