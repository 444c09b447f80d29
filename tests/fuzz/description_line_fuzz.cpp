// Fuzz target: a description file held in memory, split into lines by the reader's rules and
// handed line by line to the description-line handler over a small catalogue, whose outcome is
// checked against a model of the rules. The same bytes are then read from disk as the directory's
// descript.ion by the reader itself, which must describe a second catalogue the same way (a file
// that begins with the UTF-8 byte order mark through its lines taken to code page 866). What stays
// the same from input to input (the Names, their walk order, the model's room) is made once.
#include "catalogue_builder/description_reader.h"
#include "catalogue_builder/file_catalogue.h"
#include "platform/common/code_page.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The scan reads a directory's description files only after it has listed the directory and bound
// its path to the very host directory it listed, so that the reader's opens start there rather
// than walk from the root. The scratch directory is listed and bound the same way, once.
void BindAsTheScanDoes(std::string_view Path)
{
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    if (platform::FindFirst(Path, platform::AttrAll, Handle, Entry) != 0) fuzz_support::Violation("the scratch directory lists");
    platform::BindDirectory(Path, Entry.Link);
    platform::FindClose(Handle);
}

const std::string& DirText()
{
    static const std::string Dir = [] {
        std::string_view Path = DescriptionFile().ProgramPath().View();
        Path.remove_suffix(std::string_view("descript.ion").size());
        BindAsTheScanDoes(Path.substr(0, Path.size() - 1));
        return std::string(support::UpperStr(ShortString(Path)).View());
    }();
    return Dir;
}

// Names a description line can reach: quoted and unquoted forms, Cyrillic letters, a quote and
// a blank inside a name, a name below the directory, one Name given twice, and a Name of exactly
// 255 characters that a longer line name reaches once its key is cut. Made once per process.
const std::vector<std::string>& CatalogueNames()
{
    static const std::vector<std::string> Names = [] {
        const std::string& Dir = DirText();
        std::vector<std::string> Made = {
            "A", "README.TXT", "MY FILE.TXT", "A\"B", "\x8F\x90\x88\x8C\x85\x90.TXT", "A\xFF" "B", ".PROFILE",
            "SUB\\X", "DUP", "DUP", "N",
        };
        Made.push_back(std::string(MaxLength - Dir.size(), 'L'));
        for (std::string& Name : Made) Name.insert(0, Dir);
        return Made;
    }();
    return Names;
}

// The Names in the order the walk must meet them.
const std::vector<std::string>& SortedNames()
{
    static const std::vector<std::string> Sorted = [] {
        std::vector<std::string> Made = CatalogueNames();
        std::stable_sort(Made.begin(), Made.end());
        return Made;
    }();
    return Sorted;
}

// The place of the first catalogue Name equal to Key, or the number of Names when none is.
std::size_t NameIndex(std::string_view Key)
{
    const std::vector<std::string>& Names = CatalogueNames();
    return static_cast<std::size_t>(std::find(Names.begin(), Names.end(), Key) - Names.begin());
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

void FillCatalogue(FileCatalogue& Catalogue)
{
    for (const std::string& Name : CatalogueNames()) Catalogue.Insert(ShortString(Name), ShortString());
}

// Entries are neither added, removed nor renamed; of equal Names the one the walk meets first
// is the one described. Expected holds, for each Name by its place, the description it must get
// (empty: none). The walk is kept for the whole check, in storage reused from input to input.
void CheckCatalogue(FileCatalogue& Catalogue, const std::vector<std::string>& Expected)
{
    const std::vector<std::string>& Sorted = SortedNames();
    Check(Catalogue.Count() == static_cast<std::int32_t>(Sorted.size()), "lines never add or remove entries");
    static std::vector<const FileEntry*> Walked;
    Walked.clear();
    Catalogue.ForEach([&](const FileEntry& Entry) { Walked.push_back(&Entry); });
    bool InOrder = Walked.size() == Sorted.size();
    for (std::size_t At = 0; InOrder && At < Walked.size(); ++At) InOrder = Walked[At]->Name.View() == Sorted[At];
    Check(InOrder, "the walk still meets every Name once, in byte order");
    for (std::size_t At = 0; At < Walked.size(); ++At) {
        const FileEntry& Entry = *Walked[At];
        std::string_view Description = Entry.Description.View();
        Check(Entry.Description.Absent() || !Description.empty(), "a description is never present and empty");
        bool First = At == 0 || Sorted[At - 1] != Sorted[At];
        std::string_view Wanted = First ? std::string_view(Expected[NameIndex(Sorted[At])]) : std::string_view();
        Check(Description == Wanted, "each entry keeps the first non-empty description given to its name");
    }
}

// The description each Name must get from Lines: the one the first matching line with text gives
// it (empty: none). Expected keeps its room from input to input.
void ModelDescriptions(const std::vector<std::string>& Lines, std::vector<std::string>& Expected)
{
    const std::string& Dir = DirText();
    const std::size_t Count = CatalogueNames().size();
    Expected.resize(Count);
    for (std::string& Each : Expected) Each.clear();
    static std::vector<bool> Given;
    Given.assign(Count, false);
    static std::string Key;
    for (const std::string& Line : Lines) {
        ModelParse Model = ParseModel(Line);
        if (!Model.Taken || Model.Description.empty()) continue;
        Key.assign(Dir).append(Model.Name);
        if (Key.size() > MaxLength) Key.resize(MaxLength);
        std::size_t Index = NameIndex(Key);
        if (Index < Count && !Given[Index]) {
            Given[Index] = true;
            Expected[Index] = Model.Description;
        }
    }
}

// The lines the reader takes from a file that begins with the UTF-8 byte order mark: a line that
// is strict UTF-8 as a whole comes in code page 866 ("?" for a character the code page lacks), its
// first 255 characters kept; any other line keeps its first 255 bytes as they are.
std::vector<std::string> Utf8FileLines(std::string_view Bytes)
{
    std::vector<std::string> Lines = fuzz_support::ModelLines(Bytes, true, Bytes.size());
    for (std::string& Line : Lines) {
        platform::common::Utf8Line Converted;
        platform::common::FeedUtf8Line(Converted, Line);
        if (Converted.Valid()) Line.assign(Converted.Converted, Converted.Length);
        else if (Line.size() > MaxLength) Line.resize(MaxLength);
    }
    return Lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string& Dir = DirText();
    std::string_view Bytes = fuzz_support::AsText(Data, Size);
    static std::vector<std::string> Expected;

    // In memory: the lines as the reader splits a file in code page 866.
    FileCatalogue Catalogue;
    FillCatalogue(Catalogue);
    const std::vector<std::string> Lines = fuzz_support::ModelLines(Bytes, true);
    for (const std::string& Line : Lines) {
        CheckParse(Line, ParseModel(Line));
        catalogue_builder::ApplyDescriptionLine(ShortString(Dir), ShortString(Line), Catalogue);
    }
    ModelDescriptions(Lines, Expected);
    CheckCatalogue(Catalogue, Expected);

    // From the file: a file that begins with the byte order mark is read as UTF-8.
    if (Bytes.starts_with("\xEF\xBB\xBF")) ModelDescriptions(Utf8FileLines(Bytes), Expected);
    DescriptionFile().Write(Bytes);
    FileCatalogue FromDisk;
    FillCatalogue(FromDisk);
    catalogue_builder::ReadDescriptions(ShortString(Dir), FromDisk);
    CheckCatalogue(FromDisk, Expected);
    return 0;
}
