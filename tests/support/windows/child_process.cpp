// Child processes for tests on Windows: CreateProcessW with standard output on a pipe. Windows has
// no fork, so RunInChild starts this very test program again, running only the current test, and
// the child runs that call's Body (the earlier RunInChild calls of the test answer an empty
// result there) with its standard output on the pipe, then ends with exit code 0.
#include "tests/support/child_process.h"
#include "tests/support/windows/wide_text.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace testing_support {

namespace {

constexpr const char* ChildVariable = "DOREVO_TEST_CHILD";

// One argument quoted as the C runtime reads it back.
void AppendQuoted(std::wstring& Line, const std::wstring& Arg)
{
    if (!Line.empty()) Line += L' ';
    if (!Arg.empty() && Arg.find_first_of(L" \t\"") == std::wstring::npos) {
        Line += Arg;
        return;
    }
    Line += L'"';
    std::size_t Backslashes = 0;
    for (wchar_t Ch : Arg) {
        if (Ch == L'\\') {
            ++Backslashes;
            continue;
        }
        Line.append(Ch == L'"' ? Backslashes * 2 + 1 : Backslashes, L'\\');
        Backslashes = 0;
        Line += Ch;
    }
    Line.append(Backslashes * 2, L'\\');
    Line += L'"';
}

HANDLE Inheritable(HANDLE Handle)
{
    HANDLE Copy = nullptr;
    if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), Handle, ::GetCurrentProcess(), &Copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return nullptr;
    return Copy;
}

std::string ReadAll(HANDLE Pipe)
{
    std::string Bytes;
    char Buffer[65536];
    DWORD Got = 0;
    while (::ReadFile(Pipe, Buffer, sizeof Buffer, &Got, nullptr) && Got > 0) Bytes.append(Buffer, Got);
    return Bytes;
}

// Starts Program with the command line, in Directory (empty: this one), standard output on Out;
// waits and gives the exit code and what the pipe Read collected. Out, and AlsoClose (a pipe end
// the child finds by its value), are closed here once the child has them.
ChildResult Launch(const std::wstring& Program, const std::wstring& Line, const std::wstring& Directory, HANDLE Out,
                   HANDLE Read, HANDLE AlsoClose = nullptr)
{
    ChildResult Result;
    SECURITY_ATTRIBUTES Security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE In = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &Security, OPEN_EXISTING, 0, nullptr);
    HANDLE Err = Inheritable(::GetStdHandle(STD_ERROR_HANDLE));
    STARTUPINFOW Start{};
    Start.cb = sizeof Start;
    Start.dwFlags = STARTF_USESTDHANDLES;
    Start.hStdInput = In;
    Start.hStdOutput = Out;
    Start.hStdError = Err;
    PROCESS_INFORMATION Process{};
    std::wstring Mutable = Line;
    std::fflush(nullptr);
    BOOL Started = ::CreateProcessW(Program.c_str(), Mutable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    Directory.empty() ? nullptr : Directory.c_str(), &Start, &Process);
    if (In != INVALID_HANDLE_VALUE) ::CloseHandle(In);
    if (Err != nullptr) ::CloseHandle(Err);
    if (Out != nullptr) ::CloseHandle(Out);
    if (AlsoClose != nullptr) ::CloseHandle(AlsoClose);
    if (Read != nullptr) {
        if (Started) Result.Stdout = ReadAll(Read);
        ::CloseHandle(Read);
    }
    if (!Started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        return Result;
    }
    ::WaitForSingleObject(Process.hProcess, INFINITE);
    DWORD Code = 0;
    ::GetExitCodeProcess(Process.hProcess, &Code);
    Result.ExitCode = static_cast<int>(Code);
    ::CloseHandle(Process.hProcess);
    ::CloseHandle(Process.hThread);
    return Result;
}

bool MakePipe(HANDLE& Read, HANDLE& Write)
{
    SECURITY_ATTRIBUTES Security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&Read, &Write, &Security, 0)) return false;
    // Only the write end goes to the child.
    ::SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

// The RunInChild calls of the current test, counted so that the child knows which one it runs.
std::string CountedTest;
int CallsInTest = 0;

} // namespace

ChildResult RunInChild(const std::function<void()>& Body)
{
    const ::testing::TestInfo* Test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string Name = Test != nullptr ? std::string(Test->test_suite_name()) + "." + Test->name() : std::string();
    if (Name != CountedTest) {
        CountedTest = Name;
        CallsInTest = 0;
    }
    int Call = ++CallsInTest;

    // In the child: the call it was started for runs its Body; the others answer nothing.
    if (const char* Wanted = std::getenv(ChildVariable)) {
        int WantedCall = 0;
        unsigned long long Pipe = 0;
        if (std::sscanf(Wanted, "%d:%llu", &WantedCall, &Pipe) != 2 || WantedCall != Call) return ChildResult{};
        ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(Pipe)));
        Body();
        std::fflush(nullptr);
        ::TerminateProcess(::GetCurrentProcess(), 0);
    }

    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    if (!MakePipe(Read, Write)) std::abort();
    wchar_t Self[MAX_PATH * 4];
    DWORD Length = ::GetModuleFileNameW(nullptr, Self, MAX_PATH * 4);
    std::wstring Line;
    AppendQuoted(Line, std::wstring(Self, Length));
    AppendQuoted(Line, Wide("--gtest_filter=" + Name));
    std::string Value = std::to_string(Call) + ":" + std::to_string(reinterpret_cast<std::uintptr_t>(Write));
    ::SetEnvironmentVariableA(ChildVariable, Value.c_str());
    // The child's own standard output (the test framework's) goes nowhere.
    SECURITY_ATTRIBUTES Security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE Null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Security, OPEN_EXISTING, 0, nullptr);
    ChildResult Result = Launch(std::wstring(Self, Length), Line, {}, Null, Read, Write);
    ::SetEnvironmentVariableA(ChildVariable, nullptr);
    return Result;
}

ChildResult RunProgram(const ProgramRun& Run)
{
    if (Run.Args.empty()) return {};
    // The program's path is made whole here, before the child's working directory applies.
    std::wstring Given = Wide(Run.Args[0]);
    wchar_t Full[MAX_PATH * 4];
    DWORD FullLength = ::GetFullPathNameW(Given.c_str(), MAX_PATH * 4, Full, nullptr);
    std::wstring Program = FullLength > 0 ? std::wstring(Full, FullLength) : Given;
    std::wstring Line;
    AppendQuoted(Line, Program);
    for (std::size_t I = 1; I < Run.Args.size(); ++I) AppendQuoted(Line, Wide(Run.Args[I]));
    std::wstring Directory = Wide(Run.WorkingDirectory);
    if (Run.CloseStdout) return Launch(Program, Line, Directory, nullptr, nullptr);
    if (!Run.StdoutPath.empty()) {
        SECURITY_ATTRIBUTES Security{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE Out = ::CreateFileW(Wide(Run.StdoutPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &Security,
                                   OPEN_EXISTING, 0, nullptr);
        if (Out == INVALID_HANDLE_VALUE) return {};
        return Launch(Program, Line, Directory, Out, nullptr);
    }
    HANDLE Read = nullptr;
    HANDLE Write = nullptr;
    if (!MakePipe(Read, Write)) std::abort();
    return Launch(Program, Line, Directory, Write, Read);
}

} // namespace testing_support
