// Fuzz target: a description file held in memory, split into lines by the reader's rules and
// handed line by line to the description-line handler over a small catalogue, whose outcome is
// checked against a model of the rules. The same bytes are then read from disk as the directory's
// descript.ion by the reader itself, which must describe a second catalogue the same way.
#include "catalogue_builder/description_reader.h"
#include "catalogue_builder/file_catalogue.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using catalogue_builder::DescriptionLine;
using catalogue_builder::FileCatalogue;
using catalogue_builder::FileEntry;
using fuzz_support::Check;
using support::ShortString;

constexpr std::size_t MaxLength = ShortString::MaxLength;

// The description file on disk, and its directory as the scan passes it: upper-cased, ending in
// a backslash.
const fuzz_support::ScratchFile& DescriptionFile()
{
    return fuzz_support::ScratchFile::Named("descript.ion");
}

const std::string& DirText()
{
    static const std::string Dir = [] {
        std::string_view Path = DescriptionFile().ProgramPath().View();
        Path.remove_suffix(std::string_view("descript.ion").size());
        return std::string(support::UpperStr(ShortString(Path)).View());
    }();
    return Dir;
}

// Names a description line can reach: quoted and unquoted forms, Cyrillic letters, a quote and
// a blank inside a name, a name below the directory, one Name given twice, and a Name of exactly
// 255 characters that a longer line name reaches once its key is cut.
std::vector<std::string> CatalogueNames()
{
    const std::string& Dir = DirText();
    std::vector<std::string> Names = {
        "A", "README.TXT", "MY FILE.TXT", "A\"B", "\x8F\x90\x88\x8C\x85\x90.TXT", "A\xFF" "B", ".PROFILE",
        "SUB\\X", "DUP", "DUP", "N",
    };
    Names.push_back(std::string(MaxLength - Dir.size(), 'L'));
    for (std::string& Name : Names) Name.insert(0, Dir);
    return Names;
}

bool IsBlank(unsigned char Ch) noexcept
{
    return Ch <= 32 || Ch == 255;
}

bool IsDescriptionLead(unsigned char Ch) noexcept
{
    return Ch == 9 || Ch == 32 || Ch == 34;
}

struct ModelParse {
    bool Taken = false;  // false for a line that is blank once trimmed
    std::string Name;
    std::string Description;
};

// The line rules, written out on std::string without the toolkit's word routines.
ModelParse ParseModel(std::string_view Line)
{
    ModelParse Result;
    while (!Line.empty() && IsBlank(static_cast<unsigned char>(Line.front()))) Line.remove_prefix(1);
    while (!Line.empty() && IsBlank(static_cast<unsigned char>(Line.back()))) Line.remove_suffix(1);
    if (Line.empty()) return Result;
    Result.Taken = true;
    std::string_view Raw;
    std::string_view After;
    if (Line.front() == '"') {
        std::size_t NameStart = Line.find_first_not_of('"');
        std::string_view Rest = NameStart == std::string_view::npos ? std::string_view() : Line.substr(NameStart);
        Raw = Rest.substr(0, Rest.find('"'));
        After = Rest.substr(Raw.size());
    } else {
        Raw = Line.substr(0, Line.find_first_of("\t "));
        After = Line.substr(Raw.size());
    }
    for (char Ch : Raw) Result.Name.push_back(static_cast<char>(support::UpCase866(static_cast<unsigned char>(Ch))));
    while (!After.empty() && IsDescriptionLead(static_cast<unsigned char>(After.front()))) After.remove_prefix(1);
    Result.Description = std::string(After);
    return Result;
}

void CheckParse(const std::string& Line, const ModelParse& Model)
{
    DescriptionLine Parsed;
    bool Taken = catalogue_builder::ParseDescriptionLine(ShortString(Line), Parsed);
    Check(Taken == Model.Taken, "a line is taken exactly when it is not blank once trimmed");
    if (!Taken) return;
    std::string_view Name = Parsed.Name.View();
    std::string_view Description = Parsed.Description.View();
    // The rules a description must keep whatever the model says.
    Check(Description.size() <= MaxLength, "a description holds at most 255 characters");
    Check(Description.empty() || !IsDescriptionLead(static_cast<unsigned char>(Description.front())),
          "a description never starts with a tab, a space or a quote");
    Check(Description.empty() || !IsBlank(static_cast<unsigned char>(Description.back())),
          "a description never ends in a blank");
    Check(Description.find_first_of("\r\n\x1A") == std::string_view::npos, "a description holds no line end or Ctrl-Z");
    for (char Ch : Name) {
        auto Byte = static_cast<unsigned char>(Ch);
        Check(support::UpCase866(Byte) == Byte, "a name is upper-cased");
    }
    Check(Line.find(Description) != std::string::npos, "a description is text of its line");
    Check(Name == Model.Name, "the name is the line's first word, or its quoted name");
    Check(Description == Model.Description, "the description is what follows the name, lead characters dropped");
}

void FillCatalogue(FileCatalogue& Catalogue, const std::vector<std::string>& Names)
{
    for (const std::string& Name : Names) Catalogue.Insert(ShortString(Name), ShortString());
}

// Entries are neither added, removed nor renamed; of equal Names the one the walk meets first
// is the one described.
void CheckCatalogue(FileCatalogue& Catalogue, const std::vector<std::string>& Names,
                    const std::map<std::string, std::string>& Expected)
{
    Check(Catalogue.Count() == static_cast<std::int32_t>(Names.size()), "lines never add or remove entries");
    std::map<std::string, bool> Met;
    std::vector<std::string> Walked;
    Catalogue.ForEach([&](const FileEntry& Entry) {
        std::string Name(Entry.Name.View());
        Walked.push_back(Name);
        std::string Description(Entry.Description.View());
        Check(Entry.Description.Absent() || !Description.empty(), "a description is never present and empty");
        bool First = Met.count(Name) == 0;
        Met[Name] = true;
        auto Found = Expected.find(Name);
        std::string Wanted = First && Found != Expected.end() ? Found->second : std::string();
        Check(Description == Wanted, "each entry keeps the first non-empty description given to its name");
    });
    std::vector<std::string> Sorted = Names;
    std::stable_sort(Sorted.begin(), Sorted.end());
    Check(Walked == Sorted, "the walk still meets every Name once, in byte order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string& Dir = DirText();
    const std::vector<std::string> Names = CatalogueNames();
    std::string_view Bytes = fuzz_support::AsText(Data, Size);
    FileCatalogue Catalogue;
    FillCatalogue(Catalogue, Names);

    // The model: for each Name, the description the first matching line with text gives it.
    std::map<std::string, std::string> Expected;
    std::map<std::string, bool> Known;
    for (const std::string& Name : Names) Known[Name] = true;

    for (const std::string& Line : fuzz_support::ModelLines(Bytes, true)) {
        ModelParse Model = ParseModel(Line);
        CheckParse(Line, Model);
        catalogue_builder::ApplyDescriptionLine(ShortString(Dir), ShortString(Line), Catalogue);
        if (!Model.Taken || Model.Description.empty()) continue;
        std::string Key = std::string(Dir) + Model.Name;
        if (Key.size() > MaxLength) Key.resize(MaxLength);
        if (Known.count(Key) != 0 && Expected.count(Key) == 0) Expected[Key] = Model.Description;
    }

    CheckCatalogue(Catalogue, Names, Expected);

    DescriptionFile().Write(Bytes);
    FileCatalogue FromDisk;
    FillCatalogue(FromDisk, Names);
    catalogue_builder::ReadDescriptions(ShortString(Dir), FromDisk);
    CheckCatalogue(FromDisk, Names, Expected);
    return 0;
}
