// The ends of the program: the exit handlers newest first at every end, and the platform's own
// line for an unreported error.
#include "platform/platform.h"

#include "support/console.h"
#include "tests/support/child_process.h"
#include "tests/support/program_start.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::RunInChild;
using testing_support::StartAsTheProgram;

// Not null, so that the sanitizers let the write reach the hardware; hidden from the compiler.
volatile std::uintptr_t BadAddress = 64;

TEST(ProgramEnd, HandlersRunNewestFirstAtEveryEnd)
{
    struct Case {
        const char* End;
        // Lambdas without captures convert to this plain function pointer, so each row can carry
        // its own way of ending.
        void (*Leave)();
        int ExitCode;
    } Cases[] = {
        {"Exit", [] { platform::Exit(3); }, 3},
        {"return from main", [] { std::exit(0); }, 0},
        {"Fatal", [] { support::Fatal("x"); }, 255},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.End);
        // Leave ends the process it runs in, so each case gets a child of its own and the test
        // judges it by its output and exit code.
        ChildResult Child = RunInChild([&] {
            StartAsTheProgram();
            platform::AddExitHandler([] { support::Say("[1]"); });
            platform::AddExitHandler([] { support::Say("[2]"); });
            platform::AddExitHandler([] { support::Say("[3]"); });
            C.Leave();
        });
        // Only the tail is compared because Fatal writes its message before the handlers run; the
        // other two ends print nothing ahead of them.
        EXPECT_TRUE(Child.Stdout.ends_with("[3][2][1]")) << Escaped(Child.Stdout);
        EXPECT_EQ(Child.ExitCode, C.ExitCode);
    }
}

TEST(ProgramEnd, AHandlerThatEndsTheProgramLetsTheOlderOnesRunOnce)
{
    ChildResult Child = RunInChild([] {
        StartAsTheProgram();
        platform::AddExitHandler([] { support::Say("[older]"); });
        // Added last, so it runs first. Its Fatal starts a second end inside the one begun by
        // Exit(0); the older handler must still run, and neither may run twice.
        platform::AddExitHandler([] {
            support::Say("[stopping]");
            support::Fatal("late");
        });
        platform::Exit(0);
    });
    EXPECT_EQ(Escaped(Child.Stdout), Escaped("[stopping]Error: late\r\n\r\n[older]"));
    // The later end decides the code: 255 from Fatal replaces the 0 given to Exit.
    EXPECT_EQ(Child.ExitCode, 255);
}

TEST(ProgramEnd, AnUnreportedRunTimeErrorGetsThePlatformsLine)
{
    struct Case {
        const char* Cause;
        void (*Raise)();
        // Expected both in the printed line and as the exit code.
        int Number;
    } Cases[] = {
        {"RunError", [] { platform::RunError(203); }, 203},
        {"fault", [] { *reinterpret_cast<volatile int*>(BadAddress) = 1; }, 216},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Cause);
        ChildResult Child = RunInChild([&] {
            StartAsTheProgram();
            // The error is still pending while handlers run, and the platform's line follows their
            // output, which is why "[pending]" comes first in the pattern.
            platform::AddExitHandler([] { support::Say(platform::ErrorAddress() != 0 ? "[pending]" : "[none]"); });
            C.Raise();
        });
        // The address differs between builds, so only its form of eight upper-case hex digits is
        // fixed. regex_match takes the whole output, so a second line would fail.
        std::regex Expected("\\[pending\\]Runtime error " + std::to_string(C.Number) + " at [0-9A-F]{8}\r\n");
        EXPECT_TRUE(std::regex_match(Child.Stdout, Expected)) << Escaped(Child.Stdout);
        EXPECT_EQ(Child.ExitCode, C.Number);
    }
}

TEST(ProgramEnd, AClearedErrorGetsNoLine)
{
    ChildResult Child = RunInChild([] {
        StartAsTheProgram();
        // Clearing the address drops the line but not the exit code, which stays 217.
        platform::AddExitHandler([] { platform::ClearErrorAddress(); });
        platform::RunError(217);
    });
    EXPECT_EQ(Child.Stdout, "");
    EXPECT_EQ(Child.ExitCode, 217);
}

TEST(ProgramEnd, OnlyTheRaisingCallIsPlaced)
{
    ChildResult Child = RunInChild([] {
        StartAsTheProgram();
        platform::AddExitHandler([] {
            std::string_view File;
            std::uint32_t Line = 0;
            std::uint32_t Address = platform::ErrorAddress();
            bool Placed = platform::LocateErrorAddress(Address, File, Line);
            // Uses the same File and Line as the lookup before it, so the checks below also need a
            // failed lookup to leave both untouched.
            bool Elsewhere = platform::LocateErrorAddress(Address + 1, File, Line);
            support::Say(Placed && !Elsewhere && File == "program_end_test.cpp" && Line > 0 ? "placed" : "not placed");
            // Without this the platform's line would follow the verdict and the exact comparison
            // of the output would fail.
            platform::ClearErrorAddress();
        });
        platform::RunError(204);
    });
    EXPECT_EQ(Child.Stdout, "placed");
    EXPECT_EQ(Child.ExitCode, 204);
}

} // namespace
