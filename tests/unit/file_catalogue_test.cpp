// File catalogue: walk order, equal Names, exact lookup, capacity growth, the index and capacity
// stops, and the release of everything it took.
#include "catalogue_builder/file_catalogue.h"

#include "exit_report/exit_report.h"
#include "platform/platform.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using catalogue_builder::FileCatalogue;
using catalogue_builder::FileEntry;
using support::ShortString;

std::vector<std::string> Walk(FileCatalogue& Catalogue)
{
    std::vector<std::string> Names;
    // The text is copied, so the list stays valid after the catalogue changes or is gone.
    Catalogue.ForEach([&](const FileEntry& Entry) { Names.emplace_back(Entry.Name.View()); });
    return Names;
}

std::vector<std::string> Descriptions(FileCatalogue& Catalogue)
{
    std::vector<std::string> Texts;
    // An absent description reads as an empty text here, so this list cannot tell the two apart.
    Catalogue.ForEach([&](const FileEntry& Entry) { Texts.emplace_back(Entry.Description.View()); });
    return Texts;
}

// The order is that of the bare bytes taken as unsigned. A signed comparison would put 0x80 before
// A, and one that knew about paths would keep a directory's files together.
TEST(FileCatalogue, WalksInByteOrderWhateverTheInsertionOrder)
{
    // In the first row A.TXT comes before A\X.TXT because the dot is 0x2E and the backslash 0x5C.
    // The sub-directory still comes before B.TXT, as A is less than B.
    struct Case {
        const char* What;
        std::vector<std::string> Sorted;
    } Cases[] = {
        {"a dot sorts before a backslash, the sub-directory before the next file",
         {"D:\\LIB\\A.TXT", "D:\\LIB\\A\\X.TXT", "D:\\LIB\\A\\Y", "D:\\LIB\\B.TXT"}},
        {"a Name that begins another sorts first", {"D:\\LIB\\READ", "D:\\LIB\\README", "D:\\LIB\\README.TXT"}},
        {"bytes above 127 sort after every ASCII byte",
         {"D:\\LIB\\A", "D:\\LIB\\Z", "D:\\LIB\\~", "D:\\LIB\\\x7F", "D:\\LIB\\\x80", "D:\\LIB\\\x9F\xE0",
          "D:\\LIB\\\xFF"}},
        {"digits, blanks and signs by their codes", {"D:\\ A", "D:\\!", "D:\\0", "D:\\9", "D:\\_"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Each list goes in sorted, reversed and mixed, since an insertion method may work for one
        // direction only.
        std::vector<std::vector<std::string>> Orders = {C.Sorted, {C.Sorted.rbegin(), C.Sorted.rend()}};
        std::vector<std::string> Shuffled = C.Sorted;
        // The mixing is fixed, so a failure repeats. Four names 1 2 3 4 become 2 3 4 1 by the
        // rotation and 1 3 4 2 by the swap.
        std::rotate(Shuffled.begin(), Shuffled.begin() + 1, Shuffled.end());
        std::swap(Shuffled.front(), Shuffled.back());
        Orders.push_back(Shuffled);
        for (const std::vector<std::string>& Order : Orders) {
            FileCatalogue Catalogue;
            for (const std::string& Name : Order) Catalogue.Insert(ShortString(Name), ShortString());
            EXPECT_EQ(Walk(Catalogue), C.Sorted);
        }
    }
}

// An equal Name replaces nothing; it is placed before its equals in the walk, and a lookup finds
// it rather than the older ones.
TEST(FileCatalogue, EqualNamesAreAllHeldAndTheLaterComesFirst)
{
    FileCatalogue Catalogue;
    Catalogue.Insert("D:\\X", "first");
    Catalogue.Insert("D:\\W", "");
    Catalogue.Insert("D:\\X", "second");
    Catalogue.Insert("D:\\Y", "");
    Catalogue.Insert("D:\\X", "third");
    EXPECT_EQ(Walk(Catalogue), (std::vector<std::string>{"D:\\W", "D:\\X", "D:\\X", "D:\\X", "D:\\Y"}));
    // The Names alone could not show the order among equals, so the descriptions tell the three
    // entries apart.
    EXPECT_EQ(Descriptions(Catalogue), (std::vector<std::string>{"", "third", "second", "first", ""}));
    std::int32_t Found = Catalogue.IndexOfName("D:\\X");
    // A failed lookup gives -1, with which At would stop the whole test program.
    ASSERT_GE(Found, 0);
    EXPECT_EQ(Catalogue.At(Found).Description.View(), "third");
}

// The index is the number of the insertion from 0, not the place in the walk: B.TXT has 2 although
// it is walked before the Cyrillic name with 1.
TEST(FileCatalogue, IndexOfNameIsExact)
{
    FileCatalogue Catalogue;
    // A lookup before the first insertion must answer too, and an empty Name is not found until an
    // entry has one.
    EXPECT_EQ(Catalogue.IndexOfName("D:\\LIB\\A.TXT"), -1);
    EXPECT_EQ(Catalogue.IndexOfName(""), -1);
    Catalogue.Insert("D:\\LIB\\A.TXT", "");
    Catalogue.Insert("D:\\LIB\\\x80\x90.TXT", "");
    Catalogue.Insert("D:\\LIB\\B.TXT", "");
    // Letter case counts, in Cyrillic as well, blanks are not trimmed, and a Name that merely
    // begins another is no match. Callers must bring the text into its stored form first.
    struct Case {
        const char* Text;
        std::int32_t Expected;
    } Cases[] = {
        {"D:\\LIB\\A.TXT", 0},
        {"D:\\LIB\\\x80\x90.TXT", 1},
        {"D:\\LIB\\B.TXT", 2},
        {"d:\\lib\\a.txt", -1},
        {"D:\\LIB\\A.txt", -1},
        {"D:\\LIB\\\xA0\xE0.TXT", -1},
        {"D:\\LIB\\A.TXT ", -1},
        {" D:\\LIB\\A.TXT", -1},
        {"D:\\LIB\\A.TX", -1},
        {"D:\\LIB\\A", -1},
        {"", -1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Text);
        EXPECT_EQ(Catalogue.IndexOfName(C.Text), C.Expected);
    }
}

TEST(FileCatalogue, TextsAreKeptAsGivenAndAnEmptyTextIsAbsent)
{
    FileCatalogue Catalogue;
    // After the description come the number of the host directory and the file's name on the host.
    Catalogue.Insert("D:\\A.TXT", "", 7, "a.txt");
    // With directory number 0 there is no host file, so the host name given along with it is not
    // kept.
    Catalogue.Insert("D:\\B.TXT", "Described", 0, "ignored");
    // An empty Name is held as absent, yet the entry counts and the lookup of an empty text finds
    // it at index 2.
    Catalogue.Insert("", "");
    FileEntry& A = Catalogue.At(0);
    EXPECT_TRUE(A.Description.Absent());
    EXPECT_EQ(catalogue_builder::PStr(A.Description).View(), "");
    EXPECT_EQ(A.Host.Directory, 7U);
    EXPECT_EQ(A.Host.HostName.View(), "a.txt");
    const FileEntry& B = Catalogue.At(1);
    EXPECT_EQ(B.Description.View(), "Described");
    EXPECT_EQ(B.Host.Directory, 0U);
    EXPECT_TRUE(B.Host.HostName.Absent());
    EXPECT_TRUE(Catalogue.At(2).Name.Absent());
    EXPECT_EQ(Catalogue.IndexOfName(""), 2);

    // This is the longest text a ShortString holds, so a length kept in one byte is at its limit.
    std::string Longest(255, '\xFE');
    Catalogue.SetDescription(A, ShortString(Longest));
    // The entry is fetched anew to show that the change made through the reference reached the
    // catalogue, and the Name is read to show that the long text did not run over it.
    EXPECT_EQ(Catalogue.At(0).Description.View(), Longest);
    EXPECT_EQ(Catalogue.At(0).Name.View(), "D:\\A.TXT");
}

// Entries are made as they are inserted, in room that may have held anything before: each one
// starts with no description and no host file, its size unread, in the first chunk and beyond it.
TEST(FileCatalogue, EachEntryStartsEmptyWhateverItsRoomHeldBefore)
{
    {
        // Room of a chunk's size, written over and given back, which the heap may hand out again.
        auto Used = std::make_unique<FileEntry[]>(1024);
        // The pattern leaves no byte zero, so a field that is not set on insertion would show. The
        // cast states that the objects are overwritten as raw memory. The array is released in
        // this state, so this works only while the destruction of a FileEntry reads none of its
        // bytes.
        std::memset(static_cast<void*>(Used.get()), 0xA5, sizeof(FileEntry) * 1024);
    }
    FileCatalogue Catalogue;
    // This is 76 more than the 1024 entries of the room above, so the last ones lie beyond the
    // first chunk.
    constexpr int Total = 1100;
    for (int I = 0; I < Total; ++I) Catalogue.Insert(ShortString("D:\\F" + std::to_string(I)), "");
    for (int I = 0; I < Total; ++I) {
        SCOPED_TRACE(I);
        const FileEntry& Entry = Catalogue.At(I);
        ASSERT_EQ(Entry.Name.View(), "D:\\F" + std::to_string(I));
        ASSERT_TRUE(Entry.Description.Absent());
        ASSERT_EQ(Entry.Host.Directory, 0U);
        ASSERT_TRUE(Entry.Host.HostName.Absent());
    }
}

// The capacity grows by 5 only when an entry finds no room: the 10th still fits in 10, the 11th
// makes it 15, the 16th makes it 20, and the 26th makes it 30.
TEST(FileCatalogue, CapacityGrowsFromTenByFive)
{
    // The room after 1, 2, ... entries.
    const std::int32_t Expected[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 15, 15, 15,
                                     15, 15, 20, 20, 20, 20, 20, 25, 25, 25, 25, 25, 30};
    FileCatalogue Catalogue;
    EXPECT_EQ(Catalogue.Capacity(), 10);
    for (std::size_t I = 0; I < std::size(Expected); ++I) {
        SCOPED_TRACE(I + 1);
        // The numbers fall from 100 to 75, so the entries do not arrive in the order of the walk
        // while the room grows.
        Catalogue.Insert(ShortString("D:\\F" + std::to_string(100 - I)), "");
        EXPECT_EQ(Catalogue.Capacity(), Expected[I]);
    }
    EXPECT_EQ(Catalogue.Count(), 26);
}

TEST(FileCatalogue, ManyEntriesAcrossChunksKeepOrderAndLookups)
{
    // Enough entries and text to fill many entry and text chunks and grow the index many times.
    constexpr int Total = 30000;
    FileCatalogue Catalogue;
    std::vector<std::string> Names;
    // A fixed start makes the same Names in every run. The arithmetic is unsigned, so its overflow
    // simply wraps.
    std::uint32_t Seed = 12345;
    for (int I = 0; I < Total; ++I) {
        Seed = Seed * 1103515245U + 12345U;
        // The closing number makes every Name different. The length stays at or below 7 + 199 + 5
        // = 211 characters, so no Name is cut to 255 and made equal to another.
        std::string Name = "D:\\LIB\\" + std::string(Seed % 200, static_cast<char>('A' + Seed % 26)) + std::to_string(I);
        Names.push_back(Name);
        Catalogue.Insert(ShortString(Name), ShortString(std::to_string(I)));
    }
    // One entry in seven is looked up, spread over the whole range. As the Names differ, the index
    // found must be the number of the insertion.
    for (int I = 0; I < Total; I += 7) {
        SCOPED_TRACE(Names[static_cast<std::size_t>(I)]);
        ASSERT_EQ(Catalogue.IndexOfName(ShortString(Names[static_cast<std::size_t>(I)])), I);
        ASSERT_EQ(Catalogue.At(I).Description.View(), std::to_string(I));
    }
    // Strings compare their characters as unsigned bytes, which is the catalogue's own order.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(Walk(Catalogue), Names);

    // A walk after further insertions takes them in at their places.
    Catalogue.Insert("D:\\LIB\\", "");
    Catalogue.Insert("E:\\", "");
    std::vector<std::string> Walked = Walk(Catalogue);
    ASSERT_EQ(Walked.size(), Names.size() + 2);
    EXPECT_EQ(Walked.front(), "D:\\LIB\\");
    EXPECT_EQ(Walked.back(), "E:\\");
}

TEST(FileCatalogue, WalkAndLookupsMatchAPlainSortOfPathsThatInterleave)
{
    // Directories and files whose names begin alike ("A", "A.B", "A]", "A\\..."), empty parts,
    // doubled backslashes, bytes 0 and 255, a directory's entries in several runs, and equal Names:
    // the walk must match a plain byte sort, the later-inserted first among equals, and a lookup
    // must find the latest entry of each Name.
    const std::string Pieces[] = {"A", "AB", "A.", "A.B", "A]", "B", "\x80", "\xFF", "", " ", std::string(1, '\0'), "D:"};
    std::uint32_t Seed = 866;
    auto Next = [&Seed](std::uint32_t Limit) {
        Seed = Seed * 1103515245U + 12345U;
        // The lowest bits of such a generator repeat after few steps, so they are shifted out. The
        // result lies from 0 to Limit - 1.
        return (Seed >> 8) % Limit;
    };
    std::vector<std::string> Dirs;
    for (int I = 0; I < 60; ++I) {
        std::string Dir;
        // There are 0 to 3 parts. With none the directory is empty, and together with an empty
        // piece the whole Name can be empty too.
        for (std::uint32_t Depth = Next(4); Depth > 0; --Depth) Dir += Pieces[Next(std::size(Pieces))] + "\\";
        Dirs.push_back(Dir);
    }
    FileCatalogue Catalogue;
    std::vector<std::pair<std::string, int>> Expected;
    std::map<std::string, int> Latest;
    // The inner loop does the counting, in runs of 1 to 6 entries for one directory, so the total
    // can pass 3000 by up to 5.
    for (int Inserted = 0; Inserted < 3000;) {
        const std::string& Dir = Dirs[Next(static_cast<std::uint32_t>(Dirs.size()))];
        for (std::uint32_t Run = Next(6) + 1; Run > 0; --Run, ++Inserted) {
            std::string Name = Dir + Pieces[Next(std::size(Pieces))] + (Next(2) == 0 ? ".TXT" : "");
            Catalogue.Insert(ShortString(Name), ShortString(std::to_string(Inserted)));
            // The number is negated so that a plain ascending sort puts the later insertion first
            // among equal Names: 9 before 4, as -9 is less than -4.
            Expected.emplace_back(Name, -Inserted);
            // A repeated Name overwrites its number, which leaves the latest one, the entry a
            // lookup must give.
            Latest[Name] = Inserted;
        }
    }
    for (const auto& [Name, Index] : Latest) {
        SCOPED_TRACE(Name);
        ASSERT_EQ(Catalogue.IndexOfName(ShortString(Name)), Index);
        // These are one character longer than a Name that exists. The form with a backslash can
        // itself be an entry, made from a directory and an empty piece, so it is tried only when
        // it is not among the Names.
        for (const std::string& Missing : {Name + "Q", Name + "\\"}) {
            if (Latest.count(Missing) == 0) {
                ASSERT_EQ(Catalogue.IndexOfName(ShortString(Missing)), -1);
            }
        }
    }
    std::sort(Expected.begin(), Expected.end());
    std::vector<std::string> ExpectedNames;
    std::vector<std::string> ExpectedDescriptions;
    for (const auto& [Name, Negated] : Expected) {
        ExpectedNames.push_back(Name);
        ExpectedDescriptions.push_back(std::to_string(-Negated));
    }
    EXPECT_EQ(Walk(Catalogue), ExpectedNames);
    EXPECT_EQ(Descriptions(Catalogue), ExpectedDescriptions);
}

TEST(FileCatalogue, EmptyCatalogueWalksNothing)
{
    FileCatalogue Catalogue;
    EXPECT_TRUE(Walk(Catalogue).empty());
    EXPECT_EQ(Catalogue.Count(), 0);
}

TEST(FileCatalogue, DestructionReleasesEverything)
{
    // The heap is measured before the block, and the catalogue is destroyed at the block's end,
    // before the second measurement.
    std::int64_t Before = platform::HeapInUse();
    {
        FileCatalogue Catalogue;
        for (int I = 0; I < 5000; ++I) {
            // 7919 and 5000 have no common factor, so the numbers 0 to 4999 occur once each in
            // scattered order: 0, 2919, 838 and so on. The largest product, 39,587,081, fits an
            // int.
            Catalogue.Insert(ShortString("D:\\LIB\\FILE" + std::to_string(I * 7919 % 5000) + ".TXT"), "", 3, "file.txt");
        }
        // A description set later and a walk are included because both may take memory of their
        // own.
        Catalogue.SetDescription(Catalogue.At(17), "A description");
        Catalogue.ForEach([](const FileEntry&) {});
        // Makes sure that the heap count moves at all; otherwise the equality at the end would
        // prove nothing.
        ASSERT_GT(platform::HeapInUse(), Before);
    }
    EXPECT_EQ(platform::HeapInUse(), Before);
}

TEST(FileCatalogue, ABadIndexStopsWith213)
{
    // With two entries the valid indexes are 0 and 1. The values are one below, one above and far
    // beyond. At(1) comes first in the child, to show that the last valid index passes.
    for (std::int32_t Bad : {-1, 2, 1000}) {
        SCOPED_TRACE(Bad);
        testing_support::ChildResult Child = testing_support::RunInChild([Bad] {
            exit_report::InstallExitReport();
            FileCatalogue Catalogue;
            Catalogue.Insert("D:\\A", "");
            Catalogue.Insert("D:\\B", "");
            (void)Catalogue.At(1);
            (void)Catalogue.At(Bad);
        });
        EXPECT_EQ(Child.ExitCode, 213);
        // The error is placed in the catalogue's own source file, not in the test that called At.
        EXPECT_NE(Child.Stdout.find("Error number 213 in file_catalogue.cpp, line "), std::string::npos)
            << testing_support::Escaped(Child.Stdout);
        EXPECT_NE(Child.Stdout.find("Collection index out of range."), std::string::npos)
            << testing_support::Escaped(Child.Stdout);
    }
}

TEST(FileCatalogue, InsertingBeyondTheLimitStopsWith214)
{
    testing_support::ChildResult Child = testing_support::RunInChild([] {
        exit_report::InstallExitReport();
        // The limit is given in entries: the third is still accepted and the fourth stops the
        // program.
        FileCatalogue Catalogue(3);
        for (int I = 0; I < 3; ++I) Catalogue.Insert(ShortString("D:\\" + std::to_string(I)), "");
        // This text comes out before the stop and shows that it was not one of the first three
        // insertions that failed.
        platform::ConsoleWrite("three held\r\n");
        Catalogue.Insert("D:\\3", "");
        platform::ConsoleWrite("four held\r\n");
    });
    EXPECT_EQ(Child.ExitCode, 214);
    // A position of 0 means that the output starts with this text, so nothing stands between the
    // mark and the report.
    EXPECT_EQ(Child.Stdout.find("three held\r\nError number 214 in file_catalogue.cpp, line "), 0U)
        << testing_support::Escaped(Child.Stdout);
    EXPECT_NE(Child.Stdout.find("Collection overflow error."), std::string::npos)
        << testing_support::Escaped(Child.Stdout);
    // Insert must not return after the overflow, or the program would go on with an entry that is
    // not held.
    EXPECT_EQ(Child.Stdout.find("four held"), std::string::npos);
}

} // namespace
