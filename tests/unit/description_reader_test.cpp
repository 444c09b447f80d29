// Description files: how one line splits into name and description, which entry it describes,
// and the reading of a directory's two files from disk.
#include "catalogue_builder/description_reader.h"

#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using catalogue_builder::DescriptionLine;
using catalogue_builder::FileCatalogue;
using catalogue_builder::FileEntry;
using support::ShortString;

// The rows show the rules together. Blanks and control characters before the name are skipped, and
// blanks, tabs and a byte 255 at the end are dropped. The name ends at the first blank or tab
// unless it opens with a quote. The name is upper-cased, Cyrillic of code page 866 included, and
// the description keeps its letters and inner runs of blanks.
TEST(ParseDescriptionLine, SplitsNameAndDescription)
{
    // Quotes count only at the start of a part. In front of a name a run of them opens it, and it
    // then reaches to the next quote, or to the end of the line if there is none. In front of a
    // description blanks and quotes are skipped in any mix, so the row with "" "desc" gives desc
    // with its last quote kept. The last two rows fill a line exactly: 6 + 249 characters with a
    // description, and 255 of name alone.
    struct Case {
        std::string Line;
        std::string Name;
        std::string Description;
    } Cases[] = {
        {"SETUP.TXT Modem setup notes", "SETUP.TXT", "Modem setup notes"},
        {"setup.txt    Modem setup notes  \t ", "SETUP.TXT", "Modem setup notes"},
        {" \t\x01 setup.txt notes\xFF", "SETUP.TXT", "notes"},
        {"a.txt\t\tTabbed\tdesc  with   runs", "A.TXT", "Tabbed\tdesc  with   runs"},
        {"a.txt \"Quoted description\"", "A.TXT", "Quoted description\""},
        {"a.txt \t\"\" \"desc\"", "A.TXT", "desc\""},
        {"\"my file.txt\" Spaced name", "MY FILE.TXT", "Spaced name"},
        {"\"my file.txt\"Right after", "MY FILE.TXT", "Right after"},
        {"\"\"\"my file.txt\"\" desc", "MY FILE.TXT", "desc"},
        {"\"my file.txt no closing quote", "MY FILE.TXT NO CLOSING QUOTE", ""},
        {"\"my file.txt\"", "MY FILE.TXT", ""},
        {"a\"b.txt quote inside a name", "A\"B.TXT", "quote inside a name"},
        {"a.txt", "A.TXT", ""},
        {"\xA0\xAF\xE0\xEF\xF1.txt Cyrillic", "\x80\x8F\x90\x9F\xF0.TXT", "Cyrillic"},
        {"sub\\a.txt below", "SUB\\A.TXT", "below"},
        {"   continuation of a long description", "CONTINUATION", "of a long description"},
        {"a.txt \xAE\xAF\xA8\xE1\xA0\xAD\xA8\xA5 \x8F", "A.TXT", "\xAE\xAF\xA8\xE1\xA0\xAD\xA8\xA5 \x8F"},
        {"a.txt " + std::string(249, 'x'), "A.TXT", std::string(249, 'x')},
        {std::string(255, 'n'), std::string(255, 'N'), ""},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Line);
        DescriptionLine Parsed;
        // A failed parse ends the test here, because Parsed would then hold nothing worth
        // comparing. The rows after it are not run.
        ASSERT_TRUE(catalogue_builder::ParseDescriptionLine(ShortString(C.Line), Parsed));
        EXPECT_EQ(Parsed.Name.View(), C.Name);
        EXPECT_EQ(Parsed.Description.View(), C.Description);
    }
}

// A line with nothing left after trimming must return false, so that a caller can tell it from a
// line with a name and an empty description.
TEST(ParseDescriptionLine, BlankLinesGiveNothing)
{
    // The third line needs its length given, because the NUL at its start would otherwise end the
    // literal and make it a second empty string.
    for (std::string Line : {std::string(), std::string(" \t "), std::string("\x00\x1F\xFF", 3), std::string(255, ' ')}) {
        // The content would not show in a failure message, so the size stands for it. The sizes
        // are 0, 3, 3 and 255, so a 3 leaves two lines to look at.
        SCOPED_TRACE(Line.size());
        DescriptionLine Parsed;
        EXPECT_FALSE(catalogue_builder::ParseDescriptionLine(ShortString(Line), Parsed));
    }
}

// Applies the lines to one directory's files, the way the scan leaves them before the
// descriptions, beside a file of another directory, and gives each Name with its description
// ("-" for none) in walk order.
std::vector<std::string> DescribedAfter(const std::vector<std::string>& Lines)
{
    // The directory ends in a backslash because the entry's name is appended to it as it stands.
    const ShortString Dir = "D:\\LIB\\";
    FileCatalogue Catalogue;
    // The names are in upper case because the parser upper-cases what it reads and the lookup
    // compares exact bytes.
    for (const char* Name : {"A.TXT", "B.TXT", "MY FILE.TXT", "\x80\x90.DOC", "CONTINUATION"}) {
        // An empty description is held as absent, which is what lets a later line fill it in.
        Catalogue.Insert(Dir + ShortString(Name), ShortString());
    }
    // Inserted last but walked first: at the first differing character R (0x52) sorts before the
    // backslash (0x5C). Its directory also begins with the same letters as Dir, so a lookup by a
    // mere beginning would show up here.
    Catalogue.Insert("D:\\LIBRARY\\A.TXT", ShortString());
    // The lines go to one catalogue in the order given, so an earlier line can decide what a later
    // one may still change.
    for (const std::string& Line : Lines) catalogue_builder::ApplyDescriptionLine(Dir, ShortString(Line), Catalogue);
    std::vector<std::string> Result;
    Catalogue.ForEach([&](const FileEntry& Entry) {
        Result.push_back(std::string(Entry.Name.View()) + "=" +
                         (Entry.Description.Absent() ? std::string("-") : std::string(Entry.Description.View())));
    });
    return Result;
}

// Only an entry that is still without a description takes one, and a line that finds no entry is
// dropped without a trace.
TEST(ApplyDescriptionLine, DescribesTheNamedEntryOnce)
{
    // In the first row a.txt appears twice with nothing after it. Those lines leave the entry
    // open, so First is taken and Second comes too late. In the last row the name is joined to the
    // directory as text: ..\LIBRARY\a.txt becomes D:\LIB\..\LIBRARY\A.TXT, which equals no Name
    // although a file system would resolve it. A blank inside quotes belongs to the name, so
    // "a.txt " misses too.
    struct Case {
        const char* What;
        std::vector<std::string> Lines;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"the first non-empty description wins",
         {"a.txt", "a.txt  ", "A.TXT First", "a.txt Second", "b.txt\tB"},
         {"D:\\LIBRARY\\A.TXT=-", "D:\\LIB\\A.TXT=First", "D:\\LIB\\B.TXT=B", "D:\\LIB\\CONTINUATION=-", "D:\\LIB\\MY FILE.TXT=-",
          "D:\\LIB\\\x80\x90.DOC=-"}},
        {"quoted names, Cyrillic in lower case, a continuation line naming a file",
         {"\"My File.txt\" \"spaced\"", "\xA0\xE0.doc \x8E\xAF\xA8\xE1\xA0\xAD\xA8\xA5", "  continuation tail"},
         {"D:\\LIBRARY\\A.TXT=-", "D:\\LIB\\A.TXT=-", "D:\\LIB\\B.TXT=-", "D:\\LIB\\CONTINUATION=tail", "D:\\LIB\\MY FILE.TXT=spaced\"",
          "D:\\LIB\\\x80\x90.DOC=\x8E\xAF\xA8\xE1\xA0\xAD\xA8\xA5"}},
        {"names that match no entry of the directory",
         {"..\\LIBRARY\\a.txt x", "\\a.txt x", "library\\a.txt x", "a.tx x", "a.txt. x", "\"a.txt \" x"},
         {"D:\\LIBRARY\\A.TXT=-", "D:\\LIB\\A.TXT=-", "D:\\LIB\\B.TXT=-", "D:\\LIB\\CONTINUATION=-", "D:\\LIB\\MY FILE.TXT=-",
          "D:\\LIB\\\x80\x90.DOC=-"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        EXPECT_EQ(DescribedAfter(C.Lines), C.Expected);
    }
}

TEST(ApplyDescriptionLine, TheKeyIsCutTo255Characters)
{
    FileCatalogue Catalogue;
    // The key is Dir and the name joined as one ShortString, so only its first 255 characters count.
    std::string Dir(250, 'D');
    // The directory now has 251 characters, which leaves room for 4 of the name: ABCDEFGH.TXT is
    // cut to ABCD, and that is the entry inserted below.
    Dir += '\\';
    const ShortString LongDir(Dir);
    Catalogue.Insert(LongDir + ShortString("ABCD"), ShortString());
    catalogue_builder::ApplyDescriptionLine(LongDir, "abcdefgh.txt Cut key", Catalogue);
    std::int32_t Found = Catalogue.IndexOfName(LongDir + ShortString("ABCD"));
    // At stops the program on a bad index, so a -1 must end the test before it gets there.
    ASSERT_GE(Found, 0);
    EXPECT_EQ(Catalogue.At(Found).Description.View(), "Cut key");
}

// Reading the description files of a real directory.
class ReadDescriptions : public testing_support::TempTree {
protected:
    // The program form of a host directory of the tree: "\" separators, upper-cased, ending in "\".
    [[nodiscard]] ShortString ProgramDir(const std::string& Relative = "") const
    {
        // The host path may hold lower-case letters that are lost below, so ReadDescriptions has
        // to find the directory again from an upper-cased path.
        std::string Host = HostPath(Relative);
        for (char& Ch : Host) {
            if (Ch == '/') Ch = '\\';
        }
        // The backslash is added before the text becomes a ShortString and counts towards its 255
        // characters.
        return support::UpperStr(ShortString(Host + "\\"));
    }

    // Catalogues the named files of the directory, reads its descriptions and gives each
    // file's description ("-" for none) in walk order.
    std::vector<std::string> Read(const std::vector<std::string>& Files, const std::string& Relative = "")
    {
        // The same Dir serves the inserted Names and the reader. The two must agree byte for byte,
        // or no line would find its entry.
        ShortString Dir = ProgramDir(Relative);
        FileCatalogue Catalogue;
        // The files need exist only in the catalogue; the tests write the description files and
        // not the files described. Names are to be given in upper case.
        for (const std::string& File : Files) Catalogue.Insert(Dir + ShortString(File), ShortString());
        catalogue_builder::ReadDescriptions(Dir, Catalogue);
        std::vector<std::string> Result;
        // The results carry no names, so an expected list must follow the byte order of the Names
        // and not the order of Files.
        Catalogue.ForEach([&](const FileEntry& Entry) {
            Result.push_back(Entry.Description.Absent() ? std::string("-") : std::string(Entry.Description.View()));
        });
        return Result;
    }
};

TEST_F(ReadDescriptions, DescriptIonBeforeFilesBbs)
{
    WriteBytes("descript.ion", "a.txt From descript.ion\r\nc.txt\r\n");
    WriteBytes("files.bbs", "a.txt From files.bbs\r\nb.txt B from files.bbs\r\nc.txt C from files.bbs\r\n");
    EXPECT_EQ(Read({"A.TXT", "B.TXT", "C.TXT", "D.TXT"}),
              (std::vector<std::string>{"From descript.ion", "B from files.bbs", "C from files.bbs", "-"}));
}

TEST_F(ReadDescriptions, NoDescriptionFilesChangeNothing)
{
    WriteBytes("other.ion", "a.txt Not read\r\n");
    // A directory with the right name must be passed over as if there were no such file.
    MakeDir("descript.ion");
    EXPECT_EQ(Read({"A.TXT"}), (std::vector<std::string>{"-"}));
}

TEST_F(ReadDescriptions, FileNamesInAnyLetterCaseOnDisk)
{
    // The reader is given the directory in upper case as well, so both the directory Sub and the
    // files in it have to be found without regard to case.
    WriteBytes("Sub/DESCRIPT.ION", "a.txt Upper\r\n");
    WriteBytes("Sub/Files.Bbs", "b.txt Mixed\r\n");
    EXPECT_EQ(Read({"A.TXT", "B.TXT"}, "Sub"), (std::vector<std::string>{"Upper", "Mixed"}));
}

TEST_F(ReadDescriptions, LineEndsCtrlZAndByteOrderMark)
{
    // Some literals are split in two, as in "\x1A" "b.txt", because a hex escape goes on for as
    // long as hex digits follow and would swallow the b. The NUL row gives its length of 12 for
    // the bytes after the NUL to count; its 0xFF goes as a trailing byte, and the NUL inside
    // stays. In the long row 6 characters of name and blank leave 249 of the x.
    struct Case {
        const char* What;
        std::string Bytes;
        std::vector<std::string> Expected;
    } Cases[] = {
        {"CR LF", "a.txt A\r\nb.txt B\r\nc.txt C\r\n", {"A", "B", "C"}},
        {"LF only, no final line end", "a.txt A\nb.txt B\nc.txt C", {"A", "B", "C"}},
        {"mixed CR, LF and CR LF", "a.txt A\rb.txt B\nc.txt C\r\n", {"A", "B", "C"}},
        {"Ctrl-Z ends the data", std::string("a.txt A\r\nb.txt B\x1A\r\nc.txt C\r\n"), {"A", "B", "-"}},
        {"Ctrl-Z at the start of a line", std::string("a.txt A\r\n\x1A" "b.txt B\r\n"), {"A", "-", "-"}},
        {"a byte order mark is no part of the first name", "\xEF\xBB\xBF" "a.txt A\r\nb.txt B\r\n", {"A", "B", "-"}},
        {"a line over 255 characters keeps its first 255",
         "a.txt " + std::string(260, 'x') + "tail\r\nb.txt B\r\n", {std::string(249, 'x'), "B", "-"}},
        {"NUL bytes and 0xFF are ordinary bytes", std::string("a.txt A\0A\xFF\r\n", 12), {std::string("A\0A", 3), "-", "-"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // The cases share one directory, so this write has to replace the file of the case before.
        WriteBytes("descript.ion", C.Bytes);
        EXPECT_EQ(Read({"A.TXT", "B.TXT", "C.TXT"}), C.Expected);
    }
}

// The mark switches conversion on for the file, but whether a line is converted is settled line by
// line: one invalid sequence keeps that whole line as bytes, and the next line is judged afresh.
// Conversion comes before the name is upper-cased, which is how a lower-case UTF-8 name finds its
// entry.
TEST_F(ReadDescriptions, UnicodeLinesAfterAByteOrderMarkBecomeCodePage866)
{
    const std::string Bom = "\xEF\xBB\xBF";
    // "д" is D0 B4 in UTF-8 and A4 in code page 866; "файл" is the name ФАЙЛ in code page 866.
    std::string De;
    // This makes 600 bytes for 300 characters, so that a cut by bytes and a cut by characters give
    // different results.
    for (int I = 0; I < 300; ++I) De += "\xD0\xB4";
    const std::string Kept249De(249, '\xA4');
    // With valid text the cut follows conversion: 6 + 300 characters are cut to 255, which leaves
    // 249 bytes A4. With a bad byte after all 606 the line stays unconverted, and its first 255
    // bytes hold 249 of De: 124 whole characters and a lone D0. The whole line must thus be
    // examined, not just the part that is kept.
    struct Case {
        const char* What;
        std::string Bytes;
        std::vector<std::string> Expected;  // A.TXT, B.TXT, ФАЙЛ.TXT
    } Cases[] = {
        {"a name and a description in Cyrillic",
         Bom + "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt \xD0\x9E\xD0\xBF\xD0\xB8\xD1\x81\r\n", {"-", "-", "\x8E\xAF\xA8\xE1"}},
        {"the mark alone", Bom, {"-", "-", "-"}},
        {"the mark and a Ctrl-Z", Bom + "\x1A" "a.txt A\r\n", {"-", "-", "-"}},
        {"a few bytes after the mark", Bom + "a.t", {"-", "-", "-"}},
        {"a four-byte character and one the code page lacks become one ? each",
         Bom + "a.txt X\xF0\x9F\x98\x80Y\xE2\x82\xACZ\r\nb.txt B\n", {"X?Y?Z", "B", "-"}},
        {"an overlong form keeps the line's bytes", Bom + "a.txt \xC0\xAF\xD0\xB4\r\n", {"\xC0\xAF\xD0\xB4", "-", "-"}},
        {"a surrogate keeps the line's bytes", Bom + "a.txt \xED\xA0\x80!\r\n", {"\xED\xA0\x80!", "-", "-"}},
        {"a character cut short by the line end keeps the line's bytes", Bom + "a.txt x\xD0\r\nb.txt \xD0\xB4\r\n",
         {"x\xD0", "\xA4", "-"}},
        {"a code page 866 line added by an older editor reads right", Bom + "a.txt \x8E\xAF\xA8\xE1\r\nb.txt \xD0\xB4\r\n",
         {"\x8E\xAF\xA8\xE1", "\xA4", "-"}},
        {"300 two-byte characters are cut to 255 after conversion", Bom + "a.txt " + De + "\r\nb.txt B\r\n", {Kept249De, "B", "-"}},
        {"a bad byte far beyond 255 characters keeps the line's first 255 bytes",
         Bom + "a.txt " + De + "\xFF\r\nb.txt B\r\n", {De.substr(0, 249), "B", "-"}},
        {"a line of 70,000 bytes", Bom + "a.txt " + std::string(70000, 'x') + "\r\nb.txt B\r\n", {std::string(249, 'x'), "B", "-"}},
        {"without the mark UTF-8 stays bytes", "a.txt \xD0\xB4\r\n", {"\xD0\xB4", "-", "-"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        WriteBytes("descript.ion", C.Bytes);
        // The third name is the code page 866 form in upper case. It begins with a byte above 127,
        // so it is walked after B.TXT.
        EXPECT_EQ(Read({"A.TXT", "B.TXT", "\x94\x80\x89\x8B.TXT"}), C.Expected);
    }
}

// The lengths are 246 + 12 = 258 for descript.ion, and 246 + 9 = 255 for both files.bbs and the
// cut name descript. with its dot.
TEST_F(ReadDescriptions, AFilePathOver255CharactersCountsAsAbsent)
{
    // A directory whose program path is 246 characters: Dir + "descript.ion" would be cut to
    // Dir + "descript.", which must not be opened in its place; files.bbs fits exactly.
    std::string Relative;
    std::size_t Left = 246 - ProgramDir().Length();
    // The shortest component takes two characters, one letter and its backslash.
    ASSERT_GE(Left, 2U);
    // The remainder must not come down to 1, which no component could fill. With 60 left the last
    // component takes 59 and its backslash; with 61 left a component of 50 leaves 10, and the next
    // takes 9.
    while (Left > 0) {
        // Each component adds its own length and a backslash.
        std::size_t Take = Left > 60 ? 50 : Left - 1;
        if (!Relative.empty()) Relative += '/';
        Relative.append(Take, 'd');
        Left -= Take + 1;
    }
    // Checks the sum before it is relied on, since one character more or less would change which
    // of the two files fits.
    ASSERT_EQ(ProgramDir(Relative).Length(), 246U);
    WriteBytes(Relative + "/descript.", "a.txt Wrong file\r\n");
    WriteBytes(Relative + "/descript.ion", "a.txt Too long a path\r\n");
    WriteBytes(Relative + "/files.bbs", "b.txt From files.bbs\r\n");
    // The dash for A.TXT shows that neither the overlong path nor its cut form was read, and B.TXT
    // shows that reading still went on to the second file.
    EXPECT_EQ(Read({"A.TXT", "B.TXT"}, Relative), (std::vector<std::string>{"-", "From files.bbs"}));
}

} // namespace
