// Runs code or a program in a child process and collects what it wrote to standard output and
// how it ended, so that stops (Fatal, run-time errors, signals) can be tested.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct ChildResult {
    int ExitCode = -1;   // the exit code, or -1 when the child was killed by a signal
    int Signal = 0;      // the signal that ended it, or 0
    std::string Stdout;  // every byte written to standard output
};

// Runs Body in a forked child with standard output captured; a Body that returns ends the
// child with exit code 0 (no exit handlers run).
ChildResult RunInChild(const std::function<void()>& Body);

struct ProgramRun {
    std::vector<std::string> Args;   // Args[0] is the program
    std::string WorkingDirectory;    // empty: the current one
    bool CloseStdout = false;        // start the program with descriptor 1 closed
    std::string StdoutPath;          // when set: standard output goes to this file instead of a pipe
    // When not 0: standard output is a pseudo-terminal of so many columns (Linux), and Stdout
    // holds what the terminal received, after its line discipline.
    unsigned short TerminalColumns = 0;
};

// Runs a program and waits for it; stderr is left to the test's own.
ChildResult RunProgram(const ProgramRun& Run);

// Shows bytes with CR, LF and bytes outside printable ASCII escaped, for failure messages.
std::string Escaped(const std::string& Bytes);

} // namespace testing_support
