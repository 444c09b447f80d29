// Exit error report: the two-line report of run-time errors raised by the program and of the
// faults the machine raises, the class and message table, and silence at every other end.
#include "exit_report/exit_report.h"

#include "exit_report/error_messages.h"
#include "platform/platform.h"
#include "support/console.h"
#include "tests/support/child_process.h"
#include "tests/support/program_start.h"
#include "tests/support/host_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <regex>
#include <string>

namespace {

using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::RunInChild;

// Runs Body in a child that starts as the program does: platform start-up, then the report.
ChildResult RunReported(const std::function<void()>& Body)
{
    // The body runs in the child, so a stop in it ends the child alone, and the parent reads the
    // output and exit code from the result.
    return RunInChild([&] {
        testing_support::StartAsTheProgram();
        exit_report::InstallExitReport();
        Body();
    });
}

// The rows stand on both sides of the edges of the classes: 18 and 19, 99 and 100, 106 and 107,
// 149 and 150, 162 and 163, 199 and 200, 216 and 217. A number outside them has an empty class.
// Inside the DOS range a number without a text of its own, such as 7 or 13, gives "Unknown Error."
TEST(ErrorMessages, ClassesAndMessagesByNumber)
{
    struct Case {
        std::int32_t Number;
        const char* Class;
        const char* Message;
    } Cases[] = {
        {-1, "", nullptr},
        {0, "", nullptr},
        {1, "DOS ERROR: ", "Invalid function number."},
        {6, "DOS ERROR: ", "Invalid file handle."},
        {7, "DOS ERROR: ", "Unknown Error."},
        {11, "DOS ERROR: ", "Unknown Error."},
        {12, "DOS ERROR: ", "Invalid file access code."},
        {13, "DOS ERROR: ", "Unknown Error."},
        {14, "DOS ERROR: ", "Unknown Error."},
        {15, "DOS ERROR: ", "Invalid drive number."},
        {18, "DOS ERROR: ", "No More Files."},
        {19, "", nullptr},
        {99, "", nullptr},
        {100, "I/O ERROR: ", "Disk read error."},
        {106, "I/O ERROR: ", "Invalid numeric format."},
        {107, "", nullptr},
        {149, "", nullptr},
        {150, "CRITICAL ERROR: ", "Disk is write-protected."},
        {155, "CRITICAL ERROR: ", "Bad drive request structure length."},
        {162, "CRITICAL ERROR: ", "Hardware failure."},
        {163, "", nullptr},
        {199, "", nullptr},
        {200, "CRITICAL ERROR: ", "Division by zero."},
        {207, "CRITICAL ERROR: ", "Invalid floating point operation."},
        {216, "CRITICAL ERROR: ", "General Protection fault."},
        {217, "", nullptr},
        {255, "", nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Number);
        EXPECT_EQ(exit_report::ErrorClassOf(C.Number), C.Class);
        // A null message marks a number without a class, for which no text is laid down here.
        if (C.Message != nullptr) {
            EXPECT_EQ(exit_report::ErrorMessageOf(C.Number), C.Message);
        }
    }
}

TEST(ExitReport, RunErrorsRaisedByTheProgramNameTheirPlace)
{
    struct Case {
        std::int32_t Number;
        const char* SecondLine;
    } Cases[] = {
        {2, "DOS ERROR: File not found.\r\n"},
        {8, "DOS ERROR: Unknown Error.\r\n"},
        {105, "I/O ERROR: File not open for output.\r\n"},
        {203, "CRITICAL ERROR: Heap overflow error.\r\n"},
        {213, "CRITICAL ERROR: Collection index out of range.\r\n"},
        {214, "CRITICAL ERROR: Collection overflow error.\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Number);
        // The place is taken in the parent and handed to RunError, so that the expected text can
        // name the same line without a number written into the test.
        platform::SourcePlace Where = platform::SourcePlace::Here();
        ChildResult Child = RunReported([&] {
            platform::RunError(C.Number, Where);
            // The whole output is compared below, so this text would fail the test if RunError
            // ever returned.
            support::Say("after RunError");
        });
        std::string Number = std::to_string(C.Number);
        // The report pads to three digits: 2 becomes 002, and 105 gets nothing added. The
        // subtraction is unsigned, so the number must not have more than three digits.
        Number.insert(0, 3 - Number.size(), '0');
        std::string Expected = "Error number " + Number + " in exit_report_test.cpp, line " + std::to_string(Where.Line) +
                               "\r\n" + C.SecondLine;
        EXPECT_EQ(Escaped(Child.Stdout), Escaped(Expected));
        EXPECT_EQ(Child.ExitCode, C.Number);
    }
}

TEST(ExitReport, TheLineNumberIsGrouped)
{
    platform::SourcePlace Where = platform::SourcePlace::Here();
    // A made-up line reaches the thousands, where the report sets a comma.
    Where.Line = 1234;
    ChildResult Child = RunReported([&] { platform::RunError(213, Where); });
    EXPECT_EQ(Escaped(Child.Stdout),
              Escaped("Error number 213 in exit_report_test.cpp, line 1,234\r\nCRITICAL ERROR: Collection index out of range.\r\n"));
    EXPECT_EQ(Child.ExitCode, 213);
}

// The number 217 has no class, so the report writes its first line only and does not clear the
// error. The platform then adds its own line with a code address, and the exit code remains 217.
TEST(ExitReport, AnUnknownNumberStaysPendingForThePlatformsOwnReport)
{
    platform::SourcePlace Where = platform::SourcePlace::Here();
    ChildResult Child = RunReported([&] { platform::RunError(217, Where); });
    // The address depends on the build, so only its form of eight hex digits is matched, and the
    // dot of the file name is escaped to stand for itself.
    std::regex Expected("Error number 217 in exit_report_test\\.cpp, line " + std::to_string(Where.Line) +
                        "\r\nRuntime error 217 at [0-9A-F]{8}\r\n");
    EXPECT_TRUE(std::regex_match(Child.Stdout, Expected)) << Escaped(Child.Stdout);
    // The pattern above would also take an address of zeros, which would mean that the place of
    // the error was lost.
    EXPECT_EQ(Child.Stdout.find("at 00000000"), std::string::npos);
    EXPECT_EQ(Child.ExitCode, 217);
}

TEST(ExitReport, NothingAtTheNormalEndOrAfterFatal)
{
    ChildResult Normal = RunReported([] { platform::Exit(0); });
    EXPECT_EQ(Normal.Stdout, "");
    EXPECT_EQ(Normal.ExitCode, 0);

    // Fatal writes its own message and ends with code 255. The report must not take that code for
    // a run-time error and add lines to it.
    ChildResult Stopped = RunReported([] { support::Fatal("x"); });
    EXPECT_EQ(Stopped.Stdout, "Error: x\r\n\r\n");
    EXPECT_EQ(Stopped.ExitCode, 255);
}

TEST(ExitReport, RunsFirstAndTheEarlierHandlersStillRun)
{
    // The earlier handler has to be added before the report is installed, because the handlers run
    // in the reverse order: the report, installed last, writes first.
    ChildResult Child = RunInChild([] {
        platform::AddExitHandler([] { support::Say("[earlier]"); });
        exit_report::InstallExitReport();
        platform::RunError(2);
    });
    // Only the end of the output is compared, which is enough to show the order of the two
    // handlers and leaves the report's first line open.
    EXPECT_TRUE(Child.Stdout.ends_with("DOS ERROR: File not found.\r\n[earlier]")) << Escaped(Child.Stdout);
    EXPECT_EQ(Child.ExitCode, 2);
}

// Not null, so that the sanitizers let the write reach the hardware; hidden from the compiler.
volatile std::uintptr_t BadAddress = 64;
// The operands are volatile so that the compiler cannot work out the division beforehand, and the
// result is volatile so that it cannot drop it as unused.
volatile int Dividend = 7;
volatile int Divisor = 0;
volatile int Quotient = 0;

// Each fault happens inside its function, so the function's address tells where the report must
// point.
__attribute__((noinline)) void WriteThroughABadPointer()
{
    *reinterpret_cast<volatile int*>(BadAddress) = 1;
}

// The sanitizer would stop at the division itself; the hardware is to raise it.
__attribute__((noinline, no_sanitize("integer-divide-by-zero"))) void DivideByZero()
{
    Quotient = Dividend / Divisor;
}

TEST(ExitReport, AFaultIsReportedWithItsNumberAndCodeAddress)
{
    // Raise is both the function to run and the address to measure from. The second lines are
    // parts of a pattern, hence the escaped dots.
    struct Case {
        const char* Fault;
        void (*Raise)();
        int Number;
        const char* SecondLine;
    } Cases[] = {
        {"bad memory access", WriteThroughABadPointer, 216, "CRITICAL ERROR: General Protection fault\\."},
        {"integer division by zero", DivideByZero, 200, "CRITICAL ERROR: Division by zero\\."},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Fault);
        ChildResult Child = RunReported([&] { C.Raise(); });
        // The match refers into Child.Stdout and does not copy it, so Child has to stay alive and
        // unchanged while Match is read.
        std::smatch Match;
        // No ASSERT here: a host without fork runs each case in a child that passes the earlier ones.
        bool Matched = std::regex_match(
            Child.Stdout, Match, std::regex("Error number " + std::to_string(C.Number) + " at ([0-9A-F]{8})\r\n" + C.SecondLine + "\r\n"));
        EXPECT_TRUE(Matched) << Escaped(Child.Stdout);
        EXPECT_EQ(Child.ExitCode, C.Number);
        // The fault must end as an ordinary exit with the error's number, not as a process killed
        // by a signal.
        EXPECT_EQ(Child.Signal, 0);
        // Without a match there is no address to read, and stoul would throw on the empty text.
        if (!Matched) continue;
        // The address is the faulting instruction's offset in the program's image.
        auto Function = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(C.Raise) - testing_support::ImageStart());
        std::uint32_t Reported = std::stoul(Match[1].str(), nullptr, 16);
        // The faulting instruction lies a little after the function's start. The 512 bytes are a
        // generous bound for functions this small, yet narrow enough to catch an address taken
        // elsewhere.
        EXPECT_GE(Reported, Function);
        EXPECT_LT(Reported, Function + 512);
    }
}

// Depth counts up from 0 and so does not meet -1 before the stack is used up. Being volatile, the
// limit is unknown to the compiler, which cannot conclude that the recursion has no end.
volatile int DepthLimit = -1;
// The pointer itself is volatile, not what it points to, so the store in each call has to be
// carried out.
char* volatile LastFrame = nullptr;

// A call takes more than 1024 bytes, so a stack of 8 MiB ends before 8192 calls, long before Depth
// could overflow.
__attribute__((noinline)) int Recurse(int Depth)
{
    // Each frame's address escapes, so the calls cannot be folded into a loop.
    volatile char Frame[1024];
    // Writing to the frame makes the call really touch its part of the stack, so the end is met in
    // small steps.
    Frame[0] = static_cast<char>(Depth);
    LastFrame = const_cast<char*>(Frame);
    if (Depth == DepthLimit) return Frame[0];
    // The frame is read after the inner call returns, so it must be kept until then and the call
    // cannot become a jump.
    return Recurse(Depth + 1) + Frame[0];
}

TEST(ExitReport, AnExhaustedStackIsReportedAs202)
{
    ChildResult Child = RunReported([] { Recurse(0); });
    // An overflow is a memory fault as well, so the report has to tell it from 216. The address
    // may lie in whatever code touched the stack last, and only its form is checked.
    EXPECT_TRUE(std::regex_match(Child.Stdout, std::regex("Error number 202 at [0-9A-F]{8}\r\nCRITICAL ERROR: Stack overflow error\\.\r\n")))
        << Escaped(Child.Stdout);
    EXPECT_EQ(Child.ExitCode, 202);
}

} // namespace
