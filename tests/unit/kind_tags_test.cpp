// File kind tags: the extension lists, the size threshold, and when the size is asked for.
#include "catalogue_builder/kind_tags.h"

#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::ShortString;

// Pins the tag chosen for a path from three sides: a fixed table, a sweep over the extension lists
// with the answer worked out separately, and real files. The first two hand KindTagOf a size
// callback, which both supplies the size and shows whether it was wanted; the last leaves the
// look-up to the one-argument form. The extension is judged first, and only a text extension or
// none brings in the size, where 16384 is the smallest that gives "[CUT] ".
TEST(KindTagOf, ByExtensionAndSize)
{
    // Differs from -1, which is itself an answer the look-up may give, so a failed look-up still
    // counts as asked.
    constexpr std::int32_t NotAsked = -2;
    // Only the last dot of the last path part counts: A.GZ.TAR is judged as TAR, and
    // LIB.ZIP\README has no extension.
    struct Case {
        std::string Path;
        std::int32_t Size;     // what the size look-up gives, when it is asked
        std::string_view Tag;
        bool SizeAsked;
    } Cases[] = {
        {"D:\\LIB\\SETUP.TXT", 16384, "[CUT] ", true},
        {"D:\\LIB\\SETUP.TXT", 16383, "", true},
        {"D:\\LIB\\SETUP.TXT", 2147483647, "[CUT] ", true},
        {"D:\\LIB\\SETUP.txt", 16384, "[CUT] ", true},
        {"D:\\LIB\\SETUP.TXT", -1, "", true},  // gone since the scan
        {"D:\\LIB\\README", 16384, "[CUT] ", true},
        {"D:\\LIB\\README", 16383, "", true},
        {"D:\\LIB\\README.", 20000, "[CUT] ", true},
        {"D:\\LIB\\README.", 100, "", true},
        {"D:\\LIB\\.TXT", 16384, "[CUT] ", true},
        {"D:\\LIB\\.ZIP", 0, "[UUE] ", false},
        {"D:\\LIB.ZIP\\README", 16384, "[CUT] ", true},
        {"D:\\LIB.D\\README", 0, "", true},
        {"D:\\LIB\\A.TAR.GZ", 1000000, "", false},
        {"D:\\LIB\\A.GZ.TAR", 0, "[UUE] ", false},
        {"D:\\LIB\\PIC.JPG", 0, "[UUE] ", false},
        {"D:\\LIB\\PIC.JPEG", -1, "[UUE] ", false},
        {"D:\\LIB\\PIC.GIF", 5000000, "[UUE] ", false},
        {"D:\\LIB\\SETUP.EXE", 0, "[UUE] ", false},
        {"D:\\LIB\\RUN.COM", 0, "[UUE] ", false},
        {"D:\\LIB\\A.HA", 0, "[UUE] ", false},
        {"D:\\LIB\\A.H", 16384, "[CUT] ", true},
        {"D:\\LIB\\A.HPP", 16383, "", true},
        {"D:\\LIB\\A.!!!", 16384, "[CUT] ", true},
        {"D:\\LIB\\A.AR", 1000000, "", false},
        {"D:\\LIB\\A.XT", 1000000, "", false},
        {"D:\\LIB\\DATA.DAT", 1000000, "", false},
        {"D:\\LIB\\A.\x92\x95\x92", 1000000, "", false},
        {"D:\\LIB\\A.ZIP,RAR", 0, "[UUE] ", false},
        {"D:\\LIB\\A.C,CPP", 16384, "[CUT] ", true},
        {"D:\\LIB\\A.TXT,ZIP", 1000000, "", false},
        {"D:\\LIB\\A.," , 16384, "", false},
        {"D:\\LIB\\A." + std::string(240, 'x'), 1000000, "", false},
        {"D:", 16384, "[CUT] ", true},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path + " " + std::to_string(C.Size));
        std::int32_t Asked = NotAsked;
        ShortString Tag = catalogue_builder::KindTagOf(ShortString(C.Path), [&] {
            Asked = C.Size;
            return C.Size;
        });
        EXPECT_EQ(Tag.View(), C.Tag);
        EXPECT_EQ(Asked != NotAsked, C.SizeAsked);
        // The predicate sees the path alone, yet must agree with whether KindTagOf really called
        // for the size.
        EXPECT_EQ(catalogue_builder::SizeDecidesTag(ShortString(C.Path)), C.SizeAsked);
    }
}

// Every entry of the three lists, and near misses of each, tag as a search of the lists for the
// extension between commas says they should.
TEST(KindTagOf, EveryListEntryAndItsNearMisses)
{
    const std::string Lists[] = {std::string(catalogue_builder::ImageExtensions),
                                 std::string(catalogue_builder::ArchiveExtensions),
                                 std::string(catalogue_builder::TextExtensions)};
    auto Expected = [&Lists](std::string Ext) {
        for (char& Ch : Ext) Ch = static_cast<char>(support::LoCase866(static_cast<unsigned char>(Ch)));
        // The commas force whole entries to match, yet "zip,rar" still matches where those two
        // stand side by side in a list.
        std::string Token = "," + Ext + ",";
        if (Lists[0].find(Token) != std::string::npos || Lists[1].find(Token) != std::string::npos) return "UUE";
        // An empty extension makes the token ",,", so it needs a test of its own.
        if (Lists[2].find(Token) != std::string::npos || Ext.empty()) return "size";
        return "none";
    };
    std::vector<std::string> Extensions = {"", "x", "xxxxxxxx", "xxxxxxxxx", "\xA0\xE1"};
    for (const std::string& List : Lists) {
        // Relies on a comma at both ends of the list: ",ab,c," gives "ab" from 1 to 3, then "c"
        // from 4 to 5, and the next search finds nothing.
        for (std::size_t Start = 1, Comma = List.find(',', 1); Comma != std::string::npos; Start = Comma + 1, Comma = List.find(',', Start)) {
            std::string Entry = List.substr(Start, Comma - Start);
            std::string Upper(support::UpperStr(ShortString(Entry)).View());
            // A near miss can be an entry itself: "ha" cut by one is "h", a text extension, so the
            // answer is computed and not assumed. Entries must not be empty, or substr(1) would
            // throw.
            for (const std::string& Variant : {Entry, Upper, Entry + "x", "x" + Entry, Entry.substr(1), Entry.substr(0, Entry.size() - 1),
                                               Entry + std::string(1, '\0'), Entry + "," + Entry}) {
                Extensions.push_back(Variant);
            }
        }
    }
    for (const std::string& Ext : Extensions) {
        SCOPED_TRACE(Ext);
        bool Asked = false;
        ShortString Tag = catalogue_builder::KindTagOf(ShortString("D:\\LIB.X\\FILE." + Ext), [&Asked] {
            Asked = true;
            return 16384;
        });
        // "size" means the callback ran, whatever tag came of it.
        std::string Got = Tag.View() == "[UUE] " ? "UUE" : Asked ? "size" : "none";
        EXPECT_EQ(Got, Expected(Ext));
    }
}

// The one-argument form reads the size by the path itself.
class KindTagOfFile : public testing_support::PlatformTree {
protected:
    [[nodiscard]] ShortString ProgramPath(const std::string& Relative) const
    {
        // The qualified name reaches the base method; unqualified, this would call itself without
        // end. Upper case makes the look-up find files created in lower case.
        return support::UpperStr(PlatformTree::ProgramPath(Relative));
    }
};

TEST_F(KindTagOfFile, ReadsTheSizeOfTheFile)
{
    MakeSparse("long.txt", 16384);
    MakeSparse("short.txt", 16383);
    MakeSparse("readme", 1 << 20);
    WriteBytes("logo.gif", "");
    // The two "gone" files are never created: without a size the text file gets no tag, while the
    // archive is tagged by extension alone.
    struct Case {
        const char* File;
        std::string_view Tag;
    } Cases[] = {
        {"long.txt", "[CUT] "}, {"short.txt", ""}, {"readme", "[CUT] "}, {"logo.gif", "[UUE] "},
        {"gone.txt", ""},       {"gone.zip", "[UUE] "},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.File);
        EXPECT_EQ(catalogue_builder::KindTagOf(ProgramPath(C.File)).View(), C.Tag);
    }
}

} // namespace
