// Run sequence: Prepare's checks and stored arguments, the memory reserve and the memory rule,
// LowMemory, and the shutdown report.
#include "catalogue_builder/run.h"

#include "exit_report/exit_report.h"
#include "platform/platform.h"
#include "support/console.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <new>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Drives the catalogue builder's run from argument checks to shutdown report, with the program's
// steps executed in a child process because several of them end the process. A test hands
// arguments and a body to the fixture, which starts the child inside a temporary tree; the body
// calls Prepare and then probes the run state. That state lives in the child, so findings come
// back as text on standard output, an exit code or, in one test, a pipe. The parent compares the
// text with the banner and progress lines below, byte for byte in most tests.
catalogue_builder::RunState& State()
{
    return catalogue_builder::Run();
}
using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::RunInChild;

const std::string Banner = "\r\nList builder for Morrowdex [ver 0.5] // by Dorevo authors [dorevo@localhost]\r\n";
const std::string Usage = "Syntax:\r\n  Dorevo.exe <Directory> <Out Topics.cfg> <Out list> [ListHeader] [ListFooter]\r\n\r\n";
// The space after \xFE matters: a hex escape takes in as many hex digits as follow it, so a letter
// from A to F placed directly behind would change the character.
const std::string Preparing = " \xFE Preparing\r\n";

// A request no heap can meet, hidden from the compiler.
volatile std::size_t Impossible = std::size_t{1} << 62;

// A count of bytes with a comma between groups of three digits.
std::string Grouped(std::int64_t Value)
{
    std::string Digits = std::to_string(Value);
    std::string Text;
    for (std::size_t I = 0; I < Digits.size(); ++I) {
        // The comma goes in wherever the digits still to come form whole groups of three. For
        // 5016, at I = 1 three digits remain, giving "5,016". The test I > 0 keeps 123456 from
        // starting with a comma, since six remaining digits also divide by three.
        if (I > 0 && (Digits.size() - I) % 3 == 0) Text.push_back(',');
        Text.push_back(Digits[I]);
    }
    return Text;
}

class RunTest : public testing_support::TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        // The tests that need a valid root pass this directory as their first argument; Prepare
        // refuses a root that doesn't exist.
        MakeDir("lib");
        WriteBytes("lib/readme.txt", "hello");
    }

    // Runs Body in a child started as the program with Args, in the tree, the report installed.
    ChildResult RunStarted(std::vector<std::string> Args, const std::function<void()>& Body)
    {
        return RunInChild([&] {
            // The tests pass relative paths such as "lib", so the directory has to change before
            // the program starts. Code 126 differs from the 0, 203 and 255 the tests expect, so a
            // failure here can't pass for a result of the run.
            if (::chdir(Root.c_str()) != 0) ::_exit(126);
            // Argv holds pointers into Program and Args, not copies, so these strings must stay
            // alive and unmoved while Body runs.
            std::vector<char*> Argv;
            std::string Program = "dorevo";
            Argv.push_back(Program.data());
            for (std::string& Arg : Args) Argv.push_back(Arg.data());
            Argv.push_back(nullptr);
            // The closing null pointer is not counted: for {"lib", "t", "l"} Argv has five
            // elements and the count passed is 4, program name included.
            platform::Start(static_cast<int>(Argv.size() - 1), Argv.data());
            exit_report::InstallExitReport();
            Body();
        });
    }
};

TEST_F(RunTest, FewerThanThreeArgumentsShowTheUsage)
{
    // The first element spells out its type because the element type of the list can't be deduced
    // from nested braces such as {"lib"}.
    for (std::vector<std::string> Args : {std::vector<std::string>{}, {"lib"}, {"lib", "t.cfg"}}) {
        SCOPED_TRACE(Args.size());
        ChildResult Child = RunStarted(Args, [] {
            catalogue_builder::Prepare();
            // Shows up in the output, and so fails the comparison, if Prepare returns instead of
            // ending the process. The other tests of a refusal use the same marker.
            support::Say("after Prepare");
        });
        EXPECT_EQ(Escaped(Child.Stdout), Escaped(Banner + Usage));
        EXPECT_EQ(Child.ExitCode, 0);
    }
}

TEST_F(RunTest, PrepareStoresTheArgumentsUpperCased)
{
    struct Case {
        std::vector<std::string> Args;
        // The root gains a closing backslash unless it already ends in a separator, and slashes
        // turn into backslashes. Header and footer are empty when not given, hence the "|||" after
        // FILES.LST, and arguments past the fifth are ignored.
        std::string Stored;  // the five paths, each followed by "|"
    } Cases[] = {
        {{"lib", "out/topics.cfg", "files.lst"}, "LIB\\|OUT\\TOPICS.CFG|FILES.LST|||"},
        {{"lib/", "t", "l", "head.txt", "foot.txt"}, "LIB\\|T|L|HEAD.TXT|FOOT.TXT|"},
        {{"Lib", "t", "l", "h", "f", "sixth", "seventh"}, "LIB\\|T|L|H|F|"},
        // Code page 866 lower-case letters: 0xA0 and 0xE0 have the upper forms 0x80 and 0x90.
        {{"lib", "\xA0\xE0\xF1.cfg", "l"}, "LIB\\|\x80\x90\xF0.CFG|L|||"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Args.front() + " " + C.Args[1]);
        ChildResult Child = RunStarted(C.Args, [] {
            catalogue_builder::Prepare();
            const catalogue_builder::RunPaths& P = State().Paths;
            // The order of these pointers must match the order of the fields in Stored.
            for (const support::ShortString* Path : {&P.RootDir, &P.TopicsPath, &P.ListPath, &P.HeaderPath, &P.FooterPath}) {
                support::Say(*Path + "|");
            }
            support::Say(State().Catalogue != nullptr && State().Catalogue->Count() == 0 ? "[empty catalogue]" : "[no catalogue]");
        });
        EXPECT_EQ(Escaped(Child.Stdout), Escaped(Banner + Preparing + C.Stored + "[empty catalogue]"));
        EXPECT_EQ(Child.ExitCode, 0);
    }
}

TEST_F(RunTest, AnArgumentLongerThan255CharactersStopsThePreparation)
{
    // The refusal shows the argument upper-cased and cut to 226 characters, then "...": 244 in all.
    auto Refusal = [](const std::string& ProgramForm) {
        // The 244 is made up of 226 characters of the argument, 3 dots and the 15 characters of ":
        // path too long"; the leading "Error: " is not counted in it.
        std::string Shown = ProgramForm.substr(0, 226);
        for (char& Ch : Shown) {
            if (Ch >= 'a' && Ch <= 'z') Ch = static_cast<char>(Ch - 'a' + 'A');
            if (Ch == '\xEF') Ch = '\x9F';  // the Cyrillic small ya of code page 866, upper-cased
        }
        return Banner + Preparing + "Error: " + Shown + "...: path too long\r\n\r\n";
    };
    const std::string Ya = "\xD1\x8F";  // UTF-8 of the Cyrillic small ya, one character in the program
    std::string Ya256;
    for (int I = 0; I < 256; ++I) Ya256 += Ya;
    struct Case {
        std::string Title;
        std::vector<std::string> Args;
        std::string Shown;  // the program form of the argument refused
    };
    std::vector<Case> Cases;
    // Tries both lengths at all five positions, ten cases in all. 256 is the first length over the
    // limit.
    for (std::size_t Position = 0; Position < 5; ++Position) {
        for (std::size_t Length : {256U, 300U}) {
            std::vector<std::string> Args = {"lib", "t.cfg", "l.lst", "h.txt", "f.txt"};
            // "sub/" supplies four characters, so the whole argument comes to exactly Length. At
            // position 0 it also names a directory that isn't in the tree, yet the length is the
            // error expected.
            Args[Position] = "sub/" + std::string(Length - 4, 'p');
            Cases.push_back({"argument " + std::to_string(Position + 1) + " of " + std::to_string(Length), Args,
                             "sub\\" + std::string(Length - 4, 'p')});
        }
    }
    Cases.push_back({"the first long argument is the one shown", {"lib", std::string(256, 'a'), "l.lst", std::string(300, 'b')}, std::string(256, 'a')});
    // Here 256 characters take 512 bytes of UTF-8, but the refusal shows one code page byte for
    // each character.
    Cases.push_back({"counted in characters of the code page", {"lib", "t.cfg", Ya256}, std::string(256, '\xEF')});
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.Title);
        ChildResult Child = RunStarted(Each.Args, [] {
            catalogue_builder::Prepare();
            support::Say("after Prepare");
        });
        EXPECT_EQ(Escaped(Child.Stdout), Escaped(Refusal(Each.Shown)));
        EXPECT_EQ(Child.ExitCode, 255);
    }
}

TEST_F(RunTest, ArgumentsOf255CharactersAreKeptWhole)
{
    // 510 bytes, but 255 characters: a limit counted in bytes would refuse this argument.
    std::string Ya255;
    for (int I = 0; I < 255; ++I) Ya255 += "\xD1\x8F";
    ChildResult Child = RunStarted({"lib", std::string(255, 't'), std::string(255, 'l'), std::string(255, 'h'), Ya255}, [] {
        catalogue_builder::Prepare();
        const catalogue_builder::RunPaths& Paths = State().Paths;
        for (const support::ShortString* Path : {&Paths.TopicsPath, &Paths.ListPath, &Paths.HeaderPath, &Paths.FooterPath}) {
            support::Say(support::IntStr(static_cast<std::int32_t>(Path->Length())) + " ");
        }
    });
    EXPECT_EQ(Escaped(Child.Stdout), Escaped(Banner + Preparing + "255 255 255 255 "));
    EXPECT_EQ(Child.ExitCode, 0);
}

TEST_F(RunTest, AMissingRootDirectoryIsFatal)
{
    ChildResult Child = RunStarted({"nope", "t.cfg", "l.lst"}, [] {
        catalogue_builder::Prepare();
        support::Say("after Prepare");
    });
    EXPECT_EQ(Escaped(Child.Stdout), Escaped(Banner + Preparing + "Error: NOPE\\ doesn't exist\r\n\r\n"));
    EXPECT_EQ(Child.ExitCode, 255);
    EXPECT_FALSE(Exists("t.cfg"));
}

TEST_F(RunTest, TheReserveIsTakenAfterTheMeasure)
{
    ChildResult Child = RunStarted({"lib", "t", "l"}, [] {
        catalogue_builder::Prepare();
        // The catalogue may add to this difference too, so the check asks for at least 4096 bytes
        // and not an exact figure. A reserve taken before MemAtStart was measured would be missing
        // from it.
        std::int64_t Held = platform::HeapInUse() - State().MemAtStart;
        bool Reserve = catalogue_builder::MemoryReserveHeld();
        support::Say(Reserve && Held >= 4096 ? "reserve counted" : "reserve missing");
    });
    EXPECT_EQ(Child.Stdout, Banner + Preparing + "reserve counted");
}

TEST_F(RunTest, LowMemoryTakesTheReserveAgain)
{
    ChildResult Child = RunStarted({"lib", "t", "l"}, [] {
        catalogue_builder::Prepare();
        std::int64_t WithReserve = platform::HeapInUse();
        // False is expected both here, with the reserve held, and below after it was given up,
        // because the second call manages to take it again.
        bool HeldLow = catalogue_builder::LowMemory();
        catalogue_builder::GiveUpMemoryReserve();
        bool GoneHeld = catalogue_builder::MemoryReserveHeld();
        std::int64_t Without = platform::HeapInUse();
        bool RetakenLow = catalogue_builder::LowMemory();
        bool Retaken = catalogue_builder::MemoryReserveHeld();
        // The exact equality shows that the reserve taken again has the size of the first one and
        // that nothing else stayed allocated in between.
        bool Counts = WithReserve - Without >= 4096 && platform::HeapInUse() == WithReserve;
        support::Say(!HeldLow && !GoneHeld && !RetakenLow && Retaken && Counts ? "retaken" : "not retaken");
    });
    EXPECT_EQ(Child.Stdout, Banner + Preparing + "retaken");
}

// The memory rule: the first failure gives up the reserve and tries again; a failure with no
// reserve stops with 203, raised by the rule itself.
TEST_F(RunTest, AnAllocationThatCannotBeMetStopsWith203OnceTheReserveIsGone)
{
    for (bool GiveUpFirst : {false, true}) {
        SCOPED_TRACE(GiveUpFirst);
        ChildResult Child = RunStarted({"lib", "t", "l"}, [&] {
            catalogue_builder::Prepare();
            if (GiveUpFirst) catalogue_builder::GiveUpMemoryReserve();
            // Runs while the process ends, so it sees the reserve as the failed allocation left
            // it. The pattern below expects its text ahead of the error report.
            platform::AddExitHandler([] { support::Say(catalogue_builder::MemoryReserveHeld() ? "[held]" : "[given up]"); });
            // Called by name: a new-expression whose block is never used may be left out entirely.
            void* Block = ::operator new[](Impossible);
            support::Say(Block == nullptr ? "null" : "block");
        });
        std::string Start = Banner + Preparing;
        // Has to stop the test on failure, since substr below throws when the output is shorter
        // than Start.
        ASSERT_TRUE(Child.Stdout.starts_with(Start)) << Escaped(Child.Stdout);
        // The line number is matched loosely so that edits to run.cpp don't break the test.
        std::regex Report("\\[given up\\]Error number 203 in run\\.cpp, line [0-9,]+\r\nCRITICAL ERROR: Heap overflow error\\.\r\n");
        EXPECT_TRUE(std::regex_match(Child.Stdout.substr(Start.size()), Report)) << Escaped(Child.Stdout);
        EXPECT_EQ(Child.ExitCode, 203);
    }
}

TEST_F(RunTest, ShutdownReportsTheBytesStillHeld)
{
    for (std::size_t Kept : {0U, 5000U}) {
        SCOPED_TRACE(Kept);
        int Pipe[2];
        ASSERT_EQ(::pipe(Pipe), 0);
        ChildResult Child = RunStarted({"lib", "t", "l"}, [&] {
            catalogue_builder::Prepare();
            std::int64_t Before = platform::HeapInUse();
            void* Leak = Kept == 0 ? nullptr : ::operator new(Kept);
            // The heap may count more than the 5000 bytes asked for, so the child measures the
            // real growth and sends it to the parent for the expected text.
            std::int64_t Delta = platform::HeapInUse() - Before;
            // A measure that cannot be handed over ends the child, which the parent sees.
            if (::write(Pipe[1], &Delta, sizeof Delta) != static_cast<ssize_t>(sizeof Delta)) ::_exit(1);
            catalogue_builder::Shutdown();
            support::Say(State().Catalogue == nullptr && !catalogue_builder::MemoryReserveHeld() ? "[all released]" : "[kept]");
            (void)Leak;
        });
        // The parent closes its own write end before reading. With no writer left, a child that
        // ended early gives a short read and a failed check instead of an endless wait.
        std::int64_t Delta = -1;
        ::close(Pipe[1]);
        ASSERT_EQ(::read(Pipe[0], &Delta, sizeof Delta), static_cast<ssize_t>(sizeof Delta));
        ::close(Pipe[0]);
        EXPECT_GE(Delta, static_cast<std::int64_t>(Kept));
        // Shutdown must free the catalogue and the reserve before it measures, or their bytes
        // would be added to Delta. A Delta of 5016 would read "5,016", and with nothing kept the
        // figure is 0.
        EXPECT_EQ(Escaped(Child.Stdout),
                  Escaped(Banner + Preparing + " \xFE Shutdowning\r\n[memory leak = " + Grouped(Delta) + "]\r\n[all released]"));
    }
}

TEST_F(RunTest, TheWholeRunBeginsWithPreparingAndEndsWithTheShutdownReport)
{
    // RunProgram's result goes through platform::Exit so that the parent can check it as the exit
    // code.
    ChildResult Child = RunStarted({"lib", "t.cfg", "l.lst"}, [] { platform::Exit(catalogue_builder::RunProgram()); });
    EXPECT_TRUE(Child.Stdout.starts_with(Banner + Preparing)) << Escaped(Child.Stdout);
    // A leak of 0 means that a complete run gives back all it allocated. The output between the
    // two ends is left unchecked.
    EXPECT_TRUE(Child.Stdout.ends_with(" \xFE Shutdowning\r\n[memory leak = 0]\r\n")) << Escaped(Child.Stdout);
    EXPECT_EQ(Child.ExitCode, 0);
}

} // namespace
