// Console messages: the exact bytes of Say, SayLine, Warn and Fatal, the 255-character rule that
// drops the line ends first, and Fatal's stop with exit code 255.
#include "support/console.h"

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/host_calls.h"
#include "tests/support/program_start.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using support::ShortString;
using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::RunInChild;

// Checks the console routines from outside: each call runs in a child process, since Fatal ends
// the process it runs in and the raw output bytes have to be captured. The parent then compares
// the child's output, and mostly its exit code too, with the expected values. Both sides pass
// through Escaped where control bytes matter. Lengths in the tables sit on both sides of the point
// where the 255-character limit begins to cut.
enum class Routine { Say, SayLine, Warn };

struct MessageCase {
    Routine Which;
    std::string Text;
    std::string Expected;
};

// Cycles through the alphabet, so Letters(28) ends in "zab" and a dropped or shifted character
// shows in a comparison.
std::string Letters(std::size_t Count)
{
    std::string Text;
    for (std::size_t I = 0; I < Count; ++I) Text += static_cast<char>('a' + I % 26);
    return Text;
}

TEST(Console, MessagesWriteTheirBytesAndDropLineEndsFirst)
{
    // SayLine has 255 characters for text plus CR LF: 253 letters leave room for both, 254 for the
    // CR alone, 255 for neither. "Warning: " takes 9 more, so Warn reaches the same three steps at
    // 244, 245 and 246 letters.
    const MessageCase Cases[] = {
        {Routine::Say, "", ""},
        {Routine::Say, "progress\r", "progress\r"},
        // Bytes pass unchanged: NUL, a lone LF, Ctrl-Z and the code page 866 square.
        {Routine::Say, std::string("\0\n\x1A \xFE x", 7), std::string("\0\n\x1A \xFE x", 7)},
        {Routine::SayLine, "", "\r\n"},
        {Routine::SayLine, " \xFE Preparing", " \xFE Preparing\r\n"},
        {Routine::SayLine, Letters(253), Letters(253) + "\r\n"},
        {Routine::SayLine, Letters(254), Letters(254) + "\r"},
        {Routine::SayLine, Letters(255), Letters(255)},
        {Routine::Warn, "", "Warning: \r\n"},
        {Routine::Warn, "Can't open ListHeader", "Warning: Can't open ListHeader\r\n"},
        {Routine::Warn, Letters(244), "Warning: " + Letters(244) + "\r\n"},
        {Routine::Warn, Letters(245), "Warning: " + Letters(245) + "\r"},
        {Routine::Warn, Letters(246), "Warning: " + Letters(246)},
        {Routine::Warn, Letters(255), "Warning: " + Letters(246)},
    };
    for (const MessageCase& Case : Cases) {
        SCOPED_TRACE(Escaped(Case.Text));
        // On Windows the child repeats the test from its start and finds its own call by counting,
        // so these calls must come in the same order on every run.
        ChildResult Child = RunInChild([&] {
            ShortString Text(Case.Text);
            if (Case.Which == Routine::Say) support::Say(Text);
            if (Case.Which == Routine::SayLine) support::SayLine(Text);
            if (Case.Which == Routine::Warn) support::Warn(Text);
        });
        EXPECT_EQ(Escaped(Child.Stdout), Escaped(Case.Expected));
        EXPECT_EQ(Child.ExitCode, 0);
    }
}

TEST(Console, EachSayIsOutAtOnce)
{
    // The child leaves without flushing anything: a text still held in a buffer would be lost.
    ChildResult Child = RunInChild([] {
        // Leaving through _exit also skips the flush RunInChild does after the body, which would
        // hide a delayed write.
        support::Say("Serching...\r");
        ::_exit(0);
    });
    EXPECT_EQ(Child.Stdout, "Serching...\r");
}

struct FatalCase {
    std::size_t Length;
    std::string LineEnds;
};

TEST(Console, FatalWritesTheErrorLineAndAnEmptyLineThenStopsWith255)
{
    // "Error: " takes 7 characters and the two line ends 4, so 244 letters fill the 255 exactly;
    // each further letter pushes out one more byte, until 248 leaves none.
    const FatalCase Cases[] = {
        {1, "\r\n\r\n"}, {244, "\r\n\r\n"}, {245, "\r\n\r"}, {246, "\r\n"}, {247, "\r"}, {248, ""},
    };
    for (const FatalCase& Case : Cases) {
        SCOPED_TRACE(Case.Length);
        std::string Text = Case.Length == 1 ? "x" : Letters(Case.Length);
        ChildResult Child = RunInChild([&] {
            support::Fatal(ShortString(Text));
            // Shows up in the output, and fails the comparison, if Fatal ever returns.
            support::Say("after Fatal");
        });
        EXPECT_EQ(Escaped(Child.Stdout), Escaped("Error: " + Text + Case.LineEnds));
        EXPECT_EQ(Child.ExitCode, 255);
    }
}

TEST(Console, FatalCutsALongTextSoTheLineIs255Characters)
{
    // 249 is the first length at which the text itself loses a letter, as 7 + 249 is 256.
    for (std::size_t Length : {249U, 255U}) {
        SCOPED_TRACE(Length);
        std::string Text = Letters(Length);
        ChildResult Child = RunInChild([&] { support::Fatal(ShortString(Text)); });
        EXPECT_EQ(Child.Stdout, "Error: " + Text.substr(0, 248));
        EXPECT_EQ(Child.ExitCode, 255);
    }
}

TEST(Console, FatalRunsTheExitHandlersNewestFirst)
{
    ChildResult Child = RunInChild([] {
        platform::AddExitHandler([] { support::Say("[older]"); });
        platform::AddExitHandler([] { support::Say("[newer]"); });
        support::Fatal("x");
    });
    EXPECT_EQ(Child.Stdout, "Error: x\r\n\r\n[newer][older]");
    EXPECT_EQ(Child.ExitCode, 255);
}

TEST(Console, AClosedConsoleChangesNothing)
{
    ChildResult Child = RunInChild([] {
        testing_support::StartAsTheProgram();
        // Standard output becomes a pipe nobody reads any more: writes fail, nothing stops.
        testing_support::BreakStandardOutput();
        support::SayLine("lost");
        support::Warn("lost");
        support::Fatal("lost");
    });
    // No signal may end the child, as a write to a broken pipe can on POSIX hosts; exit code 255
    // shows that Fatal was still reached after the failed writes.
    EXPECT_EQ(Child.Signal, 0);
    EXPECT_EQ(Child.ExitCode, 255);
    EXPECT_EQ(Child.Stdout, "");
}

} // namespace
