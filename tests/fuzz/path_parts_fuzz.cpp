// Fuzz target: splitting a path into directory, name and extension, the trailing backslash, and
// the kind tag with its size rule, each checked against the rules they must keep.
//
// Input: four bytes giving the file's size (little-endian, signed), then the path (its first 255
// bytes count).
#include "catalogue_builder/kind_tags.h"
#include "support/file_helpers.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using fuzz_support::Check;
using support::ShortString;

// Turns one fuzz input into a file size and a path, then puts the path through two independent
// sets of checks. The splitting checks hold the three parts against the whole path, against the
// single-part helpers and against a second split. The tag checks work out the expected answer from
// the extension lists and compare it with the tag, with SizeDecidesTag and with the number of size
// requests.
bool IsSeparator(char Ch) noexcept
{
    return Ch == ':' || Ch == '\\';
}

bool HasSeparator(std::string_view Text) noexcept
{
    return Text.find_first_of(":\\") != std::string_view::npos;
}

void CheckSplit(const ShortString& Path)
{
    ShortString Dir, Name, Ext;
    support::SplitPath(Path, Dir, Name, Ext);
    // This and the next four checks allow just one split: Dir runs to the last separator and Ext
    // starts at the last dot after it. For "C:\A.B\X.Y.ZIP" that is "C:\A.B\", "X.Y" and ".ZIP".
    Check((Dir + Name + Ext) == Path, "Dir + Name + Ext is the path");
    Check(Dir.Empty() || IsSeparator(static_cast<char>(Dir[Dir.Length() - 1])), "Dir is empty or ends in a separator");
    Check(!HasSeparator(Name.View()) && !HasSeparator(Ext.View()), "no separator after Dir");
    Check(Ext.Empty() || (Ext[0] == '.' && Ext.View().find('.', 1) == std::string_view::npos),
          "Ext is empty or starts with its only dot");
    Check(!Ext.Empty() || Name.View().find('.') == std::string_view::npos, "without an Ext the name holds no dot");
    Check(support::NameOf(Path) == Name, "NameOf gives the Name part");
    Check(support::ExtOf(Path) == Ext, "ExtOf gives the Ext part");

    ShortString DirDir, DirName, DirExt;
    support::SplitPath(Dir, DirDir, DirName, DirExt);
    // Dots inside a directory name must not count as an extension, so "A.B\" has to come back
    // whole as Dir.
    Check(DirDir == Dir && DirName.Empty() && DirExt.Empty(), "a directory part splits into itself");

    ShortString WithSlash = support::AddBackslash(Path);
    // The empty test comes first because Length() - 1 has no valid index in an empty path; such a
    // path is expected to become "\".
    bool EndsInSlash = !Path.Empty() && Path[Path.Length() - 1] == '\\';
    if (EndsInSlash || Path.Length() == ShortString::MaxLength) {
        Check(WithSlash == Path, "a path ending in a backslash, or full, is kept as it is");
    } else {
        Check(WithSlash == Path + ShortString("\\"), "a backslash is added at the end");
    }
}

// Whether the token ",ext," stands in a list text; a token spelling neighbouring entries, such
// as ",zip,rar,", stands there too.
bool InList(std::string_view List, const std::string& Token)
{
    return List.find(Token) != std::string_view::npos;
}

void CheckKindTag(const ShortString& Path, std::int32_t Size)
{
    // The extension with the dots at both ends removed and its letters lowered.
    ShortString WholeExt = support::ExtOf(Path);
    // Ext only views the characters of WholeExt, which therefore has to stay alive as a named
    // variable.
    std::string_view Ext = WholeExt.View();
    while (!Ext.empty() && Ext.front() == '.') Ext.remove_prefix(1);
    while (!Ext.empty() && Ext.back() == '.') Ext.remove_suffix(1);
    // The commas make the search match whole entries: ".ZIP" becomes ",zip,", while ".ZI" becomes
    // ",zi," and does not match inside "zip".
    std::string Token = ",";
    for (char Ch : Ext) Token.push_back(static_cast<char>(support::LoCase866(static_cast<unsigned char>(Ch))));
    Token.push_back(',');

    int SizeAsked = 0;
    // The size is handed over as a callback, so the counter shows whether it was requested at all,
    // not just which tag came out.
    ShortString Tag = catalogue_builder::KindTagOf(Path, [&SizeAsked, Size] {
        ++SizeAsked;
        return Size;
    });
    std::string_view Got = Tag.View();
    Check(Got.empty() || Got == catalogue_builder::UueTag || Got == catalogue_builder::CutTag,
          "the tag is one of the three values");
    Check(SizeAsked <= 1, "the size is asked for at most once");

    const bool Uue = InList(catalogue_builder::ImageExtensions, Token) || InList(catalogue_builder::ArchiveExtensions, Token);
    // The picture and archive lists win over the text list. A lone "." is trimmed to nothing and
    // counts as no extension.
    const bool SizeDecides = !Uue && (Ext.empty() || InList(catalogue_builder::TextExtensions, Token));
    Check(catalogue_builder::SizeDecidesTag(Path) == SizeDecides, "SizeDecidesTag agrees with the lists");
    if (Uue) {
        Check(Got == catalogue_builder::UueTag && SizeAsked == 0, "a picture or archive is [UUE] whatever its size");
    } else if (SizeDecides) {
        Check(SizeAsked == 1, "a text file or one without an extension has its size read");
        // The limit itself is already long: 16384 gives CutTag, 16383 gives no tag.
        Check(Got == (Size >= catalogue_builder::LongTextSize ? catalogue_builder::CutTag : std::string_view()),
              "the size decides between [CUT] and no tag at 16384");
    } else {
        Check(Got.empty() && SizeAsked == 0, "any other extension has no tag and its size is never read");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::uint32_t RawSize = 0;
    // With fewer than four bytes the missing high ones stay zero and the path is empty.
    std::size_t Taken = Size < 4 ? Size : 4;
    // The first byte is the lowest: 00 40 00 00 gives 0x4000, which is 16384.
    for (std::size_t I = 0; I < Taken; ++I) RawSize |= static_cast<std::uint32_t>(Data[I]) << (8 * I);
    std::int32_t FileSize = 0;
    // Copying the bits keeps the sign, so FF FF FF FF becomes -1.
    std::memcpy(&FileSize, &RawSize, sizeof FileSize);
    ShortString Path(fuzz_support::AsText(Data + Taken, Size - Taken));

    CheckSplit(Path);
    CheckKindTag(Path, FileSize);
    return 0;
}
