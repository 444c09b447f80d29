// Windows only: Ctrl+C while a read-only file is made writable for a moment (the header while it
// is copied) gives the file its read-only attribute back and ends the process as Ctrl+C would.
// Ctrl+Break, closing the window, log-off and shut-down reach the same handler; Wine 8 does not
// deliver a generated Ctrl+Break, so Ctrl+C stands for them all.
#include "platform/platform.h"

#include "support/console.h"
#include "tests/support/child_process.h"
#include "tests/support/program_paths.h"
#include "tests/support/program_start.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace {

using namespace testing_support;

class InterruptTest : public TempTree {
protected:
    [[nodiscard]] DWORD AttributesOf(const std::string& Relative) const
    {
        std::string Path = Backslashed(HostPath(Relative));
        return ::GetFileAttributesA(Path.c_str());
    }
};

// True under Wine, whose ntdll names its version.
bool UnderWine()
{
    HMODULE Ntdll = ::GetModuleHandleA("ntdll.dll");
    return Ntdll != nullptr && ::GetProcAddress(Ntdll, "wine_get_version") != nullptr;
}

TEST_F(InterruptTest, CtrlCGivesAFileMadeWritableForNowItsAttributesBack)
{
    WriteBytes("hdr.txt", "Header\r\n");
    const std::string Header = Backslashed(HostPath("hdr.txt"));
    ASSERT_TRUE(::SetFileAttributesA(Header.c_str(), FILE_ATTRIBUTE_READONLY));
    ChildResult Child = RunInChild([&] {
        // A console of the child's own, so that the event reaches no other process; the output
        // pipe stays the standard output.
        HANDLE Out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        ::FreeConsole();
        bool Console = ::AllocConsole() != FALSE;
        ::SetStdHandle(STD_OUTPUT_HANDLE, Out);
        if (!Console) {
            support::Say("no console");
            return;
        }
        StartAsTheProgram();
        if (!platform::SetFileAttributesForNow(Header, platform::AttrArchive)) {
            support::Say("not changed");
            return;
        }
        DWORD Now = ::GetFileAttributesA(Header.c_str());
        support::Say((Now & FILE_ATTRIBUTE_READONLY) == 0 ? "writable;" : "still read-only;");
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        // The handler runs on a thread of its own; the process ends before this wait does.
        ::Sleep(10000);
        support::Say("not ended");
    });
    if (Child.Stdout == "no console") GTEST_SKIP() << "no console can be made here for the interrupt";
    EXPECT_EQ(Child.Stdout, "writable;");
    // Windows ends the process with STATUS_CONTROL_C_EXIT; Wine 8 with 0.
    const DWORD Ended = UnderWine() ? 0 : static_cast<DWORD>(STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(static_cast<DWORD>(Child.ExitCode), Ended);
    EXPECT_EQ(AttributesOf("hdr.txt") & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}

} // namespace
