// A temp tree for end-to-end tests of the outputs: a lib of two files, one with a description,
// and what the program makes of it.
#pragma once

#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The argument as the program stores it: "/" as "\", upper-cased (ASCII is enough here).
inline std::string StoredForm(std::string Text)
{
    for (char& Ch : Text) {
        if (Ch == '/') Ch = '\\';
        if (Ch >= 'a' && Ch <= 'z') Ch = static_cast<char>(Ch - 'a' + 'A');
    }
    return Text;
}

inline const std::string TopicsOfLib = "[CUT] BIG      LIB\\BIG.TXT\r\n"
                                       "README         LIB\\README.TXT                         \"Read me\"\r\n";
inline const std::string ListOfLib = "BIG            -= no description =-\r\n"
                                     "README         Read me\r\n";
inline const std::string ScanOfLib = ScanHeading("LIB\\") + Progress("LIB\\") + ScanSummary("2", "LIB\\", "1");
inline const std::string HeaderBytes = "== Files ==\r\n";
inline const std::string FooterBytes = "-- end --\r\n";

class OutputFilesTest : public TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        WriteBytes("lib/readme.txt", "hello");
        WriteBytes("lib/big.txt", std::string(20000, 'b'));
        WriteBytes("lib/descript.ion", "readme.txt Read me\r\n");
    }

    ChildResult Run(std::vector<std::string> Args) { return RunDorevo(Root, std::move(Args)); }

    // A run that stops in the topics step: exit 255 and the console ending in Tail.
    void ExpectStopInTheTopicsStep(const std::vector<std::string>& Args, const std::string& Tail)
    {
        ChildResult Result = Run(Args);
        EXPECT_EQ(Result.ExitCode, 255);
        EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanOfLib + MakingTopics(StoredForm(Args[1])) + Tail)
            << Escaped(Result.Stdout);
    }

    // A topics file that would replace hdr.txt or ftr.txt (holding HeaderBytes and FooterBytes) is
    // never made: both stay as they were and no list is made.
    void ExpectTopicsRefused(const std::vector<std::string>& Args)
    {
        ExpectStopInTheTopicsStep(Args, ErrorLines("Can't create " + StoredForm(Args[1])));
        EXPECT_EQ(ReadBytes("hdr.txt"), HeaderBytes);
        EXPECT_EQ(ReadBytes("ftr.txt"), FooterBytes);
        EXPECT_FALSE(Exists("l.lst"));
    }
};

} // namespace testing_support
