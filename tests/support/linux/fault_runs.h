// Ways to start the built program under faults injected from outside it: another user, a private
// mount namespace, resource limits, a shell for redirections, and a guard that turns a hang into
// a failed test. The tests run for any user: what needs root is skipped, with its reason, for
// everyone else.
#pragma once

#include "tests/support/child_process.h"

#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace testing_support {

// Mounts in a private namespace need root: a test that makes them starts with
//     if (!RunningAsRoot()) GTEST_SKIP() << NeedsRoot;
inline bool RunningAsRoot()
{
    return ::geteuid() == 0;
}
inline constexpr const char* NeedsRoot = "needs root: mounts a file system in a private mount namespace";

// No permission bit holds for root, so under root a permission case runs the program as nobody;
// any other user is held by the bits already and runs it as itself (an empty prefix).
inline std::vector<std::string> Unprivileged()
{
    if (!RunningAsRoot()) return {};
    return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// A run that blocks is killed long after any healthy run has ended, so that a hang shows as a
// failure (exit code 137) instead of stalling the suite.
inline const std::vector<std::string> Guard = {"/usr/bin/timeout", "-s", "KILL", "120"};

// Prefix followed by Command.
inline std::vector<std::string> Prefixed(std::vector<std::string> Prefix, const std::vector<std::string>& Command)
{
    Prefix.insert(Prefix.end(), Command.begin(), Command.end());
    return Prefix;
}

// Runs Args (Args[0] is a program path) in WorkingDirectory.
inline ChildResult RunCommand(const std::string& WorkingDirectory, std::vector<std::string> Args)
{
    ProgramRun Run;
    Run.Args = std::move(Args);
    Run.WorkingDirectory = WorkingDirectory;
    return RunProgram(Run);
}

// The built program followed by its arguments.
inline std::vector<std::string> Dorevo(const std::vector<std::string>& Args)
{
    return Prefixed({DOREVO_BINARY}, Args);
}

// A /bin/sh command line running Script, in which "$0" is the built program and "$@" the
// arguments: `mount ... && exec "$0" "$@"`.
inline std::vector<std::string> ShellScript(const std::string& Script, const std::vector<std::string>& Args)
{
    return Prefixed({"/bin/sh", "-c", Script, DOREVO_BINARY}, Args);
}

// The same inside a private mount namespace, so that mounts made by Script vanish with it.
inline std::vector<std::string> InOwnMounts(const std::string& Script, const std::vector<std::string>& Args)
{
    return Prefixed({"/usr/bin/unshare", "-m"}, ShellScript(Script, Args));
}

// Counts the non-overlapping occurrences of Part in Text.
inline std::size_t Occurrences(const std::string& Text, const std::string& Part)
{
    std::size_t Count = 0;
    for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + Part.size())) ++Count;
    return Count;
}

} // namespace testing_support
