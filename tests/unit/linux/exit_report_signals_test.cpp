// Exit error report, Linux host: fault signals sent to the process (not raised by an instruction)
// get the numbers of the faults they stand for.
#include "exit_report/exit_report.h"

#include "platform/platform.h"
#include "tests/support/child_process.h"
#include "tests/support/program_start.h"

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

namespace {

using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::RunInChild;

TEST(ExitReport, SignalledFaultsGetTheirNumbers)
{
    struct Case {
        int Signal;
        const char* Report;
    } Cases[] = {
        {SIGSEGV, "Error number 216 at [0-9A-F]{8}\r\nCRITICAL ERROR: General Protection fault\\.\r\n"},
        {SIGBUS, "Error number 216 at [0-9A-F]{8}\r\nCRITICAL ERROR: General Protection fault\\.\r\n"},
        {SIGFPE, "Error number 200 at [0-9A-F]{8}\r\nCRITICAL ERROR: Division by zero\\.\r\n"},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Signal);
        ChildResult Child = RunInChild([&] {
            testing_support::StartAsTheProgram();
            exit_report::InstallExitReport();
            std::raise(C.Signal);
        });
        EXPECT_TRUE(std::regex_match(Child.Stdout, std::regex(C.Report))) << Escaped(Child.Stdout);
        EXPECT_EQ(Child.ExitCode, C.Signal == SIGFPE ? 200 : 216);
        EXPECT_EQ(Child.Signal, 0);
    }
}

} // namespace
