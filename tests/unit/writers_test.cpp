// Topics and list writers: the lines byte for byte, then the files with their header, footer,
// warnings and stops.
#include "catalogue_builder/list_writer.h"
#include "catalogue_builder/topics_writer.h"

#include "tests/support/child_process.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using catalogue_builder::FileCatalogue;
using support::ShortString;
using testing_support::ChildResult;
using testing_support::Escaped;

// Stands for the column fill in an expected line, so that a width can be checked by adding up: "A"
// + Blanks(14) puts the next field at offset 15, and "TOOLS" + Blanks(10) comes to the same place.
std::string Blanks(std::size_t Count)
{
    return std::string(Count, ' ');
}

// The line has four parts: tag and name filled to 14 characters, a blank, the path with the whole
// filled to 53, then a blank and the quoted description. In the worked example "[CUT] SETUP" takes
// 11 characters and 3 of fill, the separator makes 15, the 23-character path ends at 38, and 15
// more blanks reach 53. A part that is too long pushes the rest to the right and is cut only at
// the line's limit of 255.
TEST(ComposeTopicLine, FieldsAndWidths)
{
    const std::string Name23(23, 'P');
    const std::string Name30(30, 'P');
    // The cases at the limit follow from 53 + 2 + description + 1. With 199 characters the closing
    // quote is the 255th; with 200 the description itself ends at 255 and the quote is lost; with
    // 230 the last 30 characters go as well. In the last case a 240-character name and its blank
    // leave 14 places for the path: "D:\" and 11 of its letters.
    struct Case {
        const char* What;
        std::string Tag, Path, Description, Line;
    } Cases[] = {
        {"the worked example", "[CUT] ", "D:\\LIB\\MODEMS\\SETUP.TXT", "Modem setup notes",
         "[CUT] SETUP    D:\\LIB\\MODEMS\\SETUP.TXT                \"Modem setup notes\""},
        {"no description: the line ends with the path", "[CUT] ", "D:\\LIB\\MODEMS\\SETUP.TXT", "",
         "[CUT] SETUP    D:\\LIB\\MODEMS\\SETUP.TXT"},
        {"no tag", "", "D:\\A.B", "d", "A" + Blanks(14) + "D:\\A.B" + Blanks(32) + " \"d\""},
        {"a name field of exactly 14 characters", "[UUE] ", "D:\\ABCDEFGH.ZIP", "", "[UUE] ABCDEFGH D:\\ABCDEFGH.ZIP"},
        {"a longer name field is written whole", "[UUE] ", "D:\\ABCDEFGHI.ZIP", "", "[UUE] ABCDEFGHI D:\\ABCDEFGHI.ZIP"},
        {"a dot in a directory does not end the name", "[CUT] ", "D:\\LIB.D\\README", "",
         "[CUT] README   D:\\LIB.D\\README"},
        {"a colon separates like a backslash", "", "D:A.B.C", "", "A.B" + Blanks(11) + " D:A.B.C"},
        {"a name whose only dot is its first character", "[CUT] ", "D:\\LIB\\.TXT", "d",
         "[CUT]" + Blanks(10) + "D:\\LIB\\.TXT" + Blanks(27) + " \"d\""},
        {"fields 1 to 3 of exactly 53 characters", "", "D:\\" + Name23 + ".XY", "d",
         Name23 + " D:\\" + Name23 + ".XY \"d\""},
        {"fields 1 to 3 of more than 53 characters", "", "D:\\" + Name30 + ".XY", "d",
         Name30 + " D:\\" + Name30 + ".XY \"d\""},
        {"quotes inside a description are not escaped", "", "D:\\Q.DAT", "He said \"hi\"",
         "Q" + Blanks(14) + "D:\\Q.DAT" + Blanks(30) + " \"He said \"hi\"\""},
        {"a line of exactly 255 characters keeps its closing quote", "", "D:\\A", std::string(199, 'd'),
         "A" + Blanks(14) + "D:\\A" + Blanks(34) + " \"" + std::string(199, 'd') + "\""},
        {"at 256 characters the closing quote goes first", "", "D:\\A", std::string(200, 'd'),
         "A" + Blanks(14) + "D:\\A" + Blanks(34) + " \"" + std::string(200, 'd')},
        {"then the end of the description", "", "D:\\A", std::string(230, 'd'),
         "A" + Blanks(14) + "D:\\A" + Blanks(34) + " \"" + std::string(200, 'd')},
        {"then the end of the path", "", "D:\\" + std::string(240, 'N') + ".TXT", "d",
         std::string(240, 'N') + " D:\\" + std::string(11, 'N')},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // No input in the table is as long as 255 characters, so a cut seen in the result was made
        // while the line was put together, not while the arguments were converted.
        ShortString Line = catalogue_builder::ComposeTopicLine(ShortString(C.Tag), ShortString(C.Path), ShortString(C.Description));
        EXPECT_EQ(Line.View(), C.Line);
    }
}

// A list line is the name filled to 14 characters, a blank, and the description as it stands or
// the fixed text for none. Unlike a topic line it has no tag, no path and no quotes, so quotes and
// tabs in a description pass through unchanged.
TEST(ComposeListLine, FieldsAndWidths)
{
    // At the limit, 15 characters of name field leave room for 240 of the 250 description
    // characters. A 250-character name and its blank leave only 4, so even the text for a missing
    // description is cut, to "-= n".
    struct Case {
        const char* What;
        std::string Path, Description, Line;
    } Cases[] = {
        {"the worked example", "D:\\LIB\\MODEMS\\SETUP.TXT", "Modem setup notes", "SETUP          Modem setup notes"},
        {"no description", "D:\\LIB\\MODEMS\\SETUP.TXT", "", "SETUP          -= no description =-"},
        {"a name of exactly 14 characters", "D:\\ABCDEFGHIJKLMN.TXT", "d", "ABCDEFGHIJKLMN d"},
        {"a longer name is written whole", "D:\\ABCDEFGHIJKLMNO", "", "ABCDEFGHIJKLMNO -= no description =-"},
        {"a name whose only dot is its first character", "D:\\.PROFILE", "d", Blanks(15) + "d"},
        {"the name ends at its last dot", "D:\\LIB\\A.TAR.GZ", "d", "A.TAR" + Blanks(10) + "d"},
        {"a dot in a directory does not end the name", "D:\\LIB.D\\README", "d", "README" + Blanks(9) + "d"},
        {"a colon separates like a backslash", "D:NAME.TXT", "d", "NAME" + Blanks(11) + "d"},
        {"a path without separators is all name", "NAME.TXT", "d", "NAME" + Blanks(11) + "d"},
        {"quotes, tabs and runs of blanks stay", "D:\\A.TXT", "\"a\"\tb  c", "A" + Blanks(14) + "\"a\"\tb  c"},
        {"the line keeps 255 characters", "D:\\A.TXT", std::string(250, 'd'), "A" + Blanks(14) + std::string(240, 'd')},
        {"a long name leaves less room", "D:\\" + std::string(250, 'N'), "", std::string(250, 'N') + " -= n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ShortString Line = catalogue_builder::ComposeListLine(ShortString(C.Path), ShortString(C.Description));
        EXPECT_EQ(Line.View(), C.Line);
    }
}

// Goes through catalogue entries instead of loose fields: the tag is no longer given by the test
// but chosen for the entry, here [UUE] for both the GIF and the ZIP. An empty description makes
// the topic line end with its path, while the list line says that there is none.
TEST(EntryLines, AnAbsentDescriptionIsNone)
{
    FileCatalogue Catalogue;
    Catalogue.Insert("D:\\LIB\\PIC.GIF", "");
    Catalogue.Insert("D:\\LIB\\TOOLS.ZIP", "Archive");
    EXPECT_EQ(catalogue_builder::TopicLine(Catalogue.At(0)).View(), "[UUE] PIC      D:\\LIB\\PIC.GIF");
    EXPECT_EQ(catalogue_builder::ListLine(Catalogue.At(0)).View(), "PIC" + Blanks(12) + "-= no description =-");
    EXPECT_EQ(catalogue_builder::TopicLine(Catalogue.At(1)).View(),
              "[UUE] TOOLS    D:\\LIB\\TOOLS.ZIP" + Blanks(22) + " \"Archive\"");
    EXPECT_EQ(catalogue_builder::ListLine(Catalogue.At(1)).View(), "TOOLS" + Blanks(10) + "Archive");
}

// The writers on real files; each run is a child process, since the writers print and may stop.
class Writers : public testing_support::PlatformTree {
protected:
    // The program form of a path in the tree: "\" separators, upper-cased.
    [[nodiscard]] ShortString ProgramPath(const std::string& Relative) const
    {
        // The base class's function is named in full because this one hides it; an unqualified
        // call would come back here without end.
        return support::UpperStr(PlatformTree::ProgramPath(Relative));
    }

    // Inserts the entries in the reverse of the order in which the files must show them (A, LONG,
    // TOOLS), so a writer that kept insertion order would fail. Between them they cover a
    // description with quotes, none, and a plain one.
    void Fill(FileCatalogue& Catalogue) const
    {
        Catalogue.Insert(ProgramPath("LIB\\TOOLS.ZIP"), "Archive \"tools\"");
        Catalogue.Insert(ProgramPath("LIB\\LONG.TXT"), "");
        Catalogue.Insert(ProgramPath("LIB\\A.DAT"), "Data");
    }

    // The catalogue is built inside the child, and the parent judges the run by its exit code, its
    // output and the files left in the tree. An empty Path stands for TOPICS.CFG, so a test can't
    // pass an empty path on to the writer.
    ChildResult Topics(bool Empty = false, const ShortString& Path = {}) const
    {
        return testing_support::RunInChild([&] {
            FileCatalogue Catalogue;
            if (!Empty) Fill(Catalogue);
            catalogue_builder::WriteTopicsFile(Path.Empty() ? ProgramPath("TOPICS.CFG") : Path, Catalogue);
        });
    }

    ChildResult List(const catalogue_builder::RunPaths& Paths, bool Empty = false) const
    {
        return testing_support::RunInChild([&] {
            FileCatalogue Catalogue;
            if (!Empty) Fill(Catalogue);
            catalogue_builder::WriteListFile(Paths, Catalogue);
        });
    }

    // An empty argument leaves its path unset, which means no header or no footer: ListFileAlone
    // expects such a run to print no warning. TopicsPath is not set here either; a test that needs
    // it sets it on the result.
    [[nodiscard]] catalogue_builder::RunPaths ListPaths(const std::string& Header = "", const std::string& Footer = "") const
    {
        catalogue_builder::RunPaths Paths;
        Paths.ListPath = ProgramPath("LIST.LST");
        if (!Header.empty()) Paths.HeaderPath = ProgramPath(Header);
        if (!Footer.empty()) Paths.FooterPath = ProgramPath(Footer);
        return Paths;
    }

    // The writer prints this before it tries to make the file, so the tests expect it ahead of
    // each warning or error too.
    [[nodiscard]] std::string MakingList() const { return " \xFE Making list [" + std::string(ProgramPath("LIST.LST").View()) + "]\r\n"; }

    // What Fill's entries give in the list file, each description starting at offset 15. Nothing
    // in it depends on the temporary directory, since list lines hold no path.
    const std::string ListLines = "A" + Blanks(14) + "Data\r\nLONG" + Blanks(11) + "-= no description =-\r\nTOOLS" +
                                  Blanks(10) + "Archive \"tools\"\r\n";
};

TEST_F(Writers, TopicsFileHoldsOneLinePerEntry)
{
    // LONG.TXT is the only one of the three entries this test puts on disk, and the one expected
    // to carry [CUT]. A.DAT gets no tag and TOOLS.ZIP gets [UUE] without their files being there.
    MakeSparse("LIB/LONG.TXT", 16384);
    // Old contents that must be gone afterwards: if the writer wrote over them without emptying
    // the file, the rest of the 1000 bytes would show in the comparison below.
    WriteBytes("TOPICS.CFG", std::string(1000, 'o'));
    ChildResult Child = Topics();
    EXPECT_EQ(Child.ExitCode, 0);
    std::string Lib = std::string(ProgramPath("LIB\\").View());
    EXPECT_EQ(Child.Stdout, " \xFE Making topics.cfg [" + std::string(ProgramPath("TOPICS.CFG").View()) + "]\r\n");
    // The fill to column 53 depends on the temporary directory's path.
    auto FillFrom = [](std::size_t Used) { return Blanks(Used < 53 ? 53 - Used : 0); };
    // The used widths are the 15 characters before the path plus the file name: 15 + 5 for A.DAT
    // and 15 + 9 for TOOLS.ZIP. With a Lib of 20 characters, A.DAT's line has used 40 and gets 13
    // blanks. LONG.TXT has no description, so its line ends without fill.
    EXPECT_EQ(Escaped(ReadBytes("TOPICS.CFG")),
              Escaped("A" + Blanks(14) + Lib + "A.DAT" + FillFrom(20 + Lib.size()) + " \"Data\"\r\n" +
                      "[CUT] LONG" + Blanks(5) + Lib + "LONG.TXT\r\n" +
                      "[UUE] TOOLS" + Blanks(4) + Lib + "TOOLS.ZIP" + FillFrom(24 + Lib.size()) + " \"Archive \"tools\"\"\r\n"));
}

TEST_F(Writers, EmptyCatalogueGivesAnEmptyTopicsFile)
{
    ChildResult Child = Topics(true);
    EXPECT_EQ(Child.ExitCode, 0);
    EXPECT_EQ(Child.Stdout, " \xFE Making topics.cfg [" + std::string(ProgramPath("TOPICS.CFG").View()) + "]\r\n");
    EXPECT_TRUE(Exists("TOPICS.CFG"));
    EXPECT_EQ(ReadBytes("TOPICS.CFG"), "");
}

// The first two paths fail when the file is opened, one for its missing directory and one because
// it is a directory itself. The last is Linux's /dev/full in program form: it opens, but writes to
// it fail, so the error must come from the writing or closing.
TEST_F(Writers, TopicsFileStops)
{
    MakeDir("ADIR");
    struct Case {
        ShortString Path;
        std::string Error;
    } Cases[] = {
        {ProgramPath("MISSING\\TOPICS.CFG"), "Can't create "},
        {ProgramPath("ADIR"), "Can't create "},
        {"\\DEV\\FULL", "Can't write "},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path.View());
        ChildResult Child = Topics(false, C.Path);
        EXPECT_EQ(Child.ExitCode, 255);
        std::string Path(C.Path.View());
        EXPECT_EQ(Escaped(Child.Stdout),
                  Escaped(" \xFE Making topics.cfg [" + Path + "]\r\nError: " + C.Error + Path + "\r\n\r\n"));
    }
}

TEST_F(Writers, ListFileWithHeaderAndFooter)
{
    // The header's last line lacks its line end and a Ctrl-Z stands among its last 128 bytes;
    // the footer has LF-only lines, a 300-character line and no final line end.
    WriteBytes("HEADER.TXT", "Header line\r\nLast header line\x1A junk after Ctrl-Z\r\n");
    std::string Wide(300, 'w');
    WriteBytes("FOOTER.TXT", "Footer 1\nFooter 2\n\n" + Wide + "\r\nlast");
    ChildResult Child = List(ListPaths("HEADER.TXT", "FOOTER.TXT"));
    EXPECT_EQ(Child.ExitCode, 0);
    EXPECT_EQ(Escaped(Child.Stdout), Escaped(MakingList()));
    // The header is copied only up to its Ctrl-Z, and no line end is added, so the first entry
    // runs on from it as "Last header lineA". The footer is copied line by line instead: each line
    // gets CR LF, the last one too, and the wide line loses its characters past 255.
    EXPECT_EQ(Escaped(ReadBytes("LIST.LST")),
              Escaped("Header line\r\nLast header line" + ListLines + "Footer 1\r\nFooter 2\r\n\r\n" + Wide.substr(0, 255) +
                      "\r\nlast\r\n"));
}

TEST_F(Writers, ListFileAlone)
{
    ChildResult Child = List(ListPaths(), true);
    EXPECT_EQ(Child.ExitCode, 0);
    EXPECT_EQ(Child.Stdout, MakingList());
    EXPECT_TRUE(Exists("LIST.LST"));
    EXPECT_EQ(ReadBytes("LIST.LST"), "");

    // Empty files are not the same as no files: both are opened and copied, but must add neither a
    // byte nor an empty line to the list.
    WriteBytes("FOOTER.TXT", "");
    WriteBytes("EMPTYHDR.TXT", "");
    Child = List(ListPaths("EMPTYHDR.TXT", "FOOTER.TXT"));
    EXPECT_EQ(Child.ExitCode, 0);
    EXPECT_EQ(Escaped(ReadBytes("LIST.LST")), Escaped(ListLines));
}

TEST_F(Writers, AHeaderThatCannotBeCopiedIsAWarning)
{
    WriteBytes("FOOTER.TXT", "Footer\r\n");
    // With no header copied, the list must be started afresh. If the writer went on to append as
    // it does after a header, this old line would stand at the top of the result.
    WriteBytes("LIST.LST", "Old list\r\n");
    ChildResult Child = List(ListPaths("MISSING.TXT", "FOOTER.TXT"));
    EXPECT_EQ(Child.ExitCode, 0);
    EXPECT_EQ(Escaped(Child.Stdout), Escaped(MakingList() + "Warning: Can't write ListHeader (" +
                                             std::string(ProgramPath("MISSING.TXT").View()) + ")\r\n"));
    EXPECT_EQ(Escaped(ReadBytes("LIST.LST")), Escaped(ListLines + "Footer\r\n"));
}

TEST_F(Writers, AListThatIsTheHeaderTheFooterOrTheTopicsFileStopsBeforeItIsMade)
{
    WriteBytes("HEADER.TXT", "Header\r\n");
    WriteBytes("FOOTER.TXT", "Footer\r\n");
    MakeDir("SUB");
    const ShortString ListPath = ProgramPath("LIST.LST");
    // Differs from ListPath as text but names the same file, so comparing the paths' text, even
    // without regard to case, would not find it. SUB has to exist for the ".." to be followed.
    const ShortString Other = ProgramPath("SUB/../LIST.LST");
    // The list as the header, the footer or the topics file, by its own text, in other letter
    // case, and by another text that leads to the same file.
    for (const ShortString& Same : {ListPath, support::LowerStr(ListPath), Other}) {
        for (int Role = 0; Role < 3; ++Role) {
            SCOPED_TRACE(std::string(Same.View()) + " as input " + std::to_string(Role));
            // Put back before each of the nine runs, so that each starts with a list that exists.
            // The path through SUB can be recognised only then; the footer test further down shows
            // it passing the early check when there is no list.
            WriteBytes("LIST.LST", "Old list\r\n");
            catalogue_builder::RunPaths Paths = ListPaths("HEADER.TXT", "FOOTER.TXT");
            (Role == 0 ? Paths.HeaderPath : Role == 1 ? Paths.FooterPath : Paths.TopicsPath) = Same;
            ChildResult Child = List(Paths);
            EXPECT_EQ(Child.ExitCode, 255);
            // The error names the list, not the input that clashes with it, so the text is the
            // same for all three roles.
            EXPECT_EQ(Escaped(Child.Stdout), Escaped(MakingList() + "Error: Can't create " + std::string(ListPath.View()) + "\r\n\r\n"));
            EXPECT_EQ(ReadBytes("LIST.LST"), "Old list\r\n");
            EXPECT_EQ(ReadBytes("HEADER.TXT"), "Header\r\n");
            EXPECT_EQ(ReadBytes("FOOTER.TXT"), "Footer\r\n");
        }
    }
}

// The header's bytes do reach the list, but no entry can be added behind them: the list made from
// a read-only header can't be opened for appending. Unlike a header that can't be copied, this
// stops the run, and the list keeps the header alone.
TEST_F(Writers, AReadOnlyHeaderMakesTheAppendFail)
{
    WriteBytes("HEADER.TXT", "Header\r\n");
    std::filesystem::permissions(HostPath("HEADER.TXT"), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    ChildResult Child = List(ListPaths("HEADER.TXT"));
    EXPECT_EQ(Child.ExitCode, 255);
    EXPECT_EQ(Escaped(Child.Stdout),
              Escaped(MakingList() + "Error: Can't append " + std::string(ProgramPath("LIST.LST").View()) + "\r\n\r\n"));
    EXPECT_EQ(ReadBytes("LIST.LST"), "Header\r\n");
}

TEST_F(Writers, AFooterThatCannotBeReadStopsWithTheListKept)
{
    WriteBytes("HEADER.TXT", "Header\r\n");
    MakeDir("SUB");
    // A missing footer and a directory; a footer that is the list stops the run before the list
    // is made.
    catalogue_builder::RunPaths Paths = ListPaths("HEADER.TXT");
    // The footer is opened only after the header and the entries are written, so the stop leaves
    // both in the list. The second run starts with the first one's list in place and must replace
    // it, not add to it.
    for (ShortString Footer : {ProgramPath("MISSING.TXT"), ProgramPath("SUB")}) {
        SCOPED_TRACE(Footer.View());
        Paths.FooterPath = Footer;
        ChildResult Child = List(Paths);
        EXPECT_EQ(Child.ExitCode, 255);
        EXPECT_EQ(Escaped(Child.Stdout),
                  Escaped(MakingList() + "Error: Can't open ListFooter (" + std::string(Footer.View()) + ")\r\n\r\n"));
        EXPECT_EQ(Escaped(ReadBytes("LIST.LST")), Escaped("Header\r\n" + ListLines));
    }
    // A footer that leads to the list only once the list is made is refused when it is copied.
    std::filesystem::remove(HostPath("LIST.LST"));
    // With the list removed, this path leads to no file when the run starts, so the early check
    // lets it through. Were the old list still there, the run would stop with "Can't create"
    // instead.
    Paths.FooterPath = ProgramPath("SUB/../LIST.LST");
    ChildResult Child = List(Paths);
    EXPECT_EQ(Child.ExitCode, 255);
    EXPECT_EQ(Escaped(Child.Stdout),
              Escaped(MakingList() + "Error: Can't open ListFooter (" + std::string(Paths.FooterPath.View()) + ")\r\n\r\n"));
    // The entries stand here once: nothing of the list was copied onto its own end.
    EXPECT_EQ(Escaped(ReadBytes("LIST.LST")), Escaped("Header\r\n" + ListLines));
}

TEST_F(Writers, ListFileStops)
{
    struct Case {
        ShortString Path;
        std::string Error;
    } Cases[] = {
        {ProgramPath("MISSING\\LIST.LST"), "Can't create "},
        {"\\DEV\\FULL", "Can't write "},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Path.View());
        // Only the list path is set, so no header is copied first, and the failure comes from the
        // writer's own creating of or writing to the list.
        catalogue_builder::RunPaths Paths;
        Paths.ListPath = C.Path;
        ChildResult Child = List(Paths);
        EXPECT_EQ(Child.ExitCode, 255);
        std::string Path(C.Path.View());
        EXPECT_EQ(Escaped(Child.Stdout), Escaped(" \xFE Making list [" + Path + "]\r\nError: " + C.Error + Path + "\r\n\r\n"));
    }
}

} // namespace
