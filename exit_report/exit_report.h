// Exit error report: at every end of the program, prints the two-line report of a pending
// run-time error (its number and place, then its class and meaning) and prints nothing otherwise.
#pragma once

namespace exit_report {

// Installs the report as the newest end-of-program handler; the handlers installed before it
// still run after it.
void InstallExitReport();

// The handler itself: prints the report when a run-time error is pending. Async-signal-safe.
void ReportRunError() noexcept;

} // namespace exit_report
