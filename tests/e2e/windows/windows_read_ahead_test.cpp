// Windows only: reading ahead changes when listings and sizes are read, never what they give.
// Through the contract in this process, with the rare interleavings forced (a worker held in its
// listing, a worker whose listing fails, a hint never listed); and end to end, the same bytes with
// no worker, one, eight and as many as the host likes.
#include "platform/platform.h"
#include "platform/windows/read_ahead.h"
#include "platform/windows/syscalls.h"

#include "tests/support/program_output.h"
#include "tests/support/program_paths.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testing_support;
using platform::common::AheadState;
namespace win = platform::windows_host;

// A directory entry as the program sees it.
std::string Shown(const platform::ListedEntry& Entry)
{
    return std::string(Entry.Name) + " " + std::to_string(Entry.Size) + " " + std::to_string(Entry.Attr);
}

std::vector<std::string> ListAll(const std::string& Dir)
{
    std::vector<std::string> Entries;
    platform::Listing* Handle = nullptr;
    platform::ListedEntry Entry;
    int Status = platform::FindFirst(Dir + "\\*.*", platform::AttrAll, Handle, Entry);
    while (Status == 0) {
        Entries.push_back(Shown(Entry));
        Status = platform::FindNext(Handle, Entry);
    }
    if (Handle != nullptr) platform::FindClose(Handle);
    return Entries;
}

// Waits until no request of the queue is queued or running (the workers have caught up).
void WaitForWorkers()
{
    for (;;) {
        bool Busy = false;
        for (std::uint32_t Slot = 0; Slot < win::AheadQueue().Slots(); ++Slot) {
            AheadState State = win::AheadQueue().StateOf(Slot);
            Busy = Busy || State == AheadState::Queued || State == AheadState::Running;
        }
        if (!Busy) return;
        ::Sleep(1);
    }
}

// A listing on a worker's thread held at its start: Entered is set as it arrives, and it goes on
// once Release is set. The caller's own listings pass.
struct Gate {
    DWORD Caller = 0;
    HANDLE Entered = nullptr;
    HANDLE Release = nullptr;
};
Gate TheGate;

HANDLE HeldFindFirstFile(const wchar_t* Pattern, WIN32_FIND_DATAW* Data)
{
    if (::GetCurrentThreadId() != TheGate.Caller) {
        ::SetEvent(TheGate.Entered);
        ::WaitForSingleObject(TheGate.Release, INFINITE);
    }
    return win::RealSyscalls.FindFirstFile(Pattern, Data);
}

class ListingAheadTest : public PlatformTree {
protected:
    void SetUp() override
    {
        // One worker, so that a request queued behind a held one stays queued.
        ::SetEnvironmentVariableA("DOREVO_READ_AHEAD", "1");
        PlatformTree::SetUp();
        for (const char* Name : {"a.txt", "b.dat", "c"}) WriteBytes(std::string("lib/one/") + Name, Name);
        // More entries than one batch read ahead holds: the rest comes from the search left open.
        for (int I = 0; I < 530; ++I) WriteBytes("lib/two/f" + std::to_string(I) + ".txt", std::string(I % 7, 'x'));
        WriteBytes("lib/three/z.txt", "z");
        Lib = std::string(ProgramPath("lib").View());
        ASSERT_TRUE(platform::ConfineTreeTo(Lib));
        // Each sub-directory bound as the scan binds it, by the link its listing gave.
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        int Status = platform::FindFirst(Lib + "\\*.*", platform::AttrAll, Handle, Entry);
        while (Status == 0) {
            std::string Name(Entry.Name);
            if (Name != "." && Name != "..") {
                platform::BindDirectory(Lib + "\\" + Name, Entry.Link);
                Links.push_back({Entry.Link.Directory, std::string(Entry.Link.HostName)});
            }
            Status = platform::FindNext(Handle, Entry);
        }
        platform::FindClose(Handle);
        ASSERT_EQ(Links.size(), 3u);
        for (const Named& Each : Links) Expected.push_back(ListAll(Dir(Each.HostName)));
    }

    void TearDown() override
    {
        platform::EndListingAhead();
        PlatformTree::TearDown();
    }

    struct Named {
        std::uint32_t Directory;
        std::string HostName;
    };

    std::string Dir(const std::string& Name) const { return Lib + "\\" + Name; }
    std::size_t IndexOf(const std::string& Name) const
    {
        for (std::size_t I = 0; I < Links.size(); ++I) {
            if (Links[I].HostName == Name) return I;
        }
        return 0;
    }
    bool Hint(const std::string& Name, std::uint32_t Depth = 1) const
    {
        const Named& Each = Links[IndexOf(Name)];
        return platform::ListAhead(platform::HostFileLink{Each.Directory, Each.HostName}, Depth, 0);
    }
    const std::vector<std::string>& ExpectedOf(const std::string& Name) const { return Expected[IndexOf(Name)]; }

    std::string Lib;
    std::vector<Named> Links;
    std::vector<std::vector<std::string>> Expected;
};

TEST_F(ListingAheadTest, AListingReadAheadGivesWhatALiveOneGivesAndIsNotReadTwice)
{
    for (const char* Name : {"one", "two"}) {
        SCOPED_TRACE(Name);
        std::uint64_t Before = win::SyscallCount(win::Syscall::FindFirstFile);
        ASSERT_TRUE(Hint(Name));
        WaitForWorkers();
        EXPECT_EQ(ListAll(Dir(Name)), ExpectedOf(Name));
        // The worker's search is the only one: the listing went on from it.
        EXPECT_EQ(win::SyscallCount(win::Syscall::FindFirstFile) - Before, 1u);
    }
}

TEST_F(ListingAheadTest, AWorkerWhoseListingFailsLeavesItToTheCaller)
{
    win::FailSyscall(win::Syscall::FindFirstFile, 1, ERROR_ACCESS_DENIED);
    ASSERT_TRUE(Hint("two"));
    WaitForWorkers();
    EXPECT_EQ(ListAll(Dir("two")), ExpectedOf("two"));
}

TEST_F(ListingAheadTest, AListingQueuedBehindAHeldOneIsListedByTheCallerAndTheHeldOneServedOnceFree)
{
    TheGate.Caller = ::GetCurrentThreadId();
    TheGate.Entered = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TheGate.Release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    win::Sys.FindFirstFile = HeldFindFirstFile;
    // The one worker is held in the listing of "two"; "one" waits behind it.
    ASSERT_TRUE(Hint("two"));
    ASSERT_EQ(::WaitForSingleObject(TheGate.Entered, 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(Hint("one"));
    EXPECT_EQ(ListAll(Dir("one")), ExpectedOf("one"));
    ::SetEvent(TheGate.Release);
    EXPECT_EQ(ListAll(Dir("two")), ExpectedOf("two"));
    win::RestoreSyscalls();
    ::CloseHandle(TheGate.Entered);
    ::CloseHandle(TheGate.Release);
}

TEST_F(ListingAheadTest, HintsNeverListedHoldNoSearchOpenAfterTheEnd)
{
    win::ResetSyscallCounts();
    // "two" keeps its search open past its first batch.
    for (const char* Name : {"one", "two", "three"}) ASSERT_TRUE(Hint(Name));
    WaitForWorkers();
    platform::EndListingAhead();
    EXPECT_EQ(win::SyscallCount(win::Syscall::FindFirstFile), 3u);
    EXPECT_EQ(win::SyscallCount(win::Syscall::FindClose), 3u);
    EXPECT_EQ(win::AheadQueue().Workers(), 0u);
    EXPECT_FALSE(win::AheadQueue().LeftBehind());
    for (std::uint32_t Slot = 0; Slot < win::AheadQueue().Slots(); ++Slot) EXPECT_EQ(win::AheadQueue().StateOf(Slot), AheadState::Free);
}

// Sizes asked for ahead, taken in order or some passed over, against the sizes read when due.
class SizeAheadTest : public PlatformTree {
protected:
    void SetUp() override
    {
        ::SetEnvironmentVariableA("DOREVO_READ_AHEAD", "1");
        PlatformTree::SetUp();
        for (int I = 0; I < Files; ++I) WriteBytes("lib/" + NameOf(I), std::string(I * 3, 's'));
        std::string Lib(ProgramPath("lib").View());
        ASSERT_TRUE(platform::ConfineTreeTo(Lib));
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        ASSERT_EQ(platform::FindFirst(Lib + "\\s*.txt", platform::AttrAll, Handle, Entry), 0);
        Directory = Entry.Link.Directory;
        platform::FindClose(Handle);
    }

    static constexpr int Files = 40;
    static std::string NameOf(int I)
    {
        std::string Name = "s";
        Name += std::to_string(I);
        Name += ".txt";
        return Name;
    }
    std::uint32_t Directory = 0;
};

TEST_F(SizeAheadTest, SizesTakenInOrderAreTheSizesReadWhenDueWithTheHeldBackFileLeftAlone)
{
    struct Case {
        const char* What;
        int HeldBack;           // the file being written, or -1
        std::vector<int> Taken;  // the tickets taken, by file; the others are passed over
    };
    std::vector<int> All;
    for (int I = 0; I < Files; ++I) All.push_back(I);
    const Case Cases[] = {
        {"every ticket", -1, All},
        {"the held-back file among them", 17, All},
        {"a whole batch and some of another passed over", -1, {0, 1, 2, 20, 21, 38, 39}},
        {"none taken", 5, {}},
    };
    for (const Case& Each : Cases) {
        SCOPED_TRACE(Each.What);
        platform::File HeldBack;
        if (Each.HeldBack >= 0) {
            ASSERT_TRUE(platform::OpenFile(ProgramPath("lib/" + NameOf(Each.HeldBack)).View(),
                                           platform::OpenMode::ReadWriteExisting, HeldBack));
        }
        platform::BeginSizeLookAhead(Each.HeldBack >= 0 ? &HeldBack : nullptr);
        std::vector<std::string> Names;
        std::vector<platform::SizeTicket> Tickets;
        for (int I = 0; I < Files; ++I) {
            Names.push_back(NameOf(I));
            Tickets.push_back(platform::SizeAhead(Directory, Names.back()));
        }
        if (Each.Taken.size() == All.size()) WaitForWorkers();
        for (int I : Each.Taken) {
            std::int32_t Want = I == Each.HeldBack ? platform::SizeOfHeldBack : I * 3;
            EXPECT_EQ(platform::SizeWhenDue(Tickets[I], Directory, Names[I]), Want) << Names[I];
        }
        platform::EndSizeLookAhead();
        if (HeldBack.Handle != platform::NoFileHandle) {
            ASSERT_TRUE(platform::CloseFile(HeldBack));
        }
        EXPECT_EQ(win::AheadQueue().Workers(), 0u);
        for (std::uint32_t Slot = 0; Slot < win::AheadQueue().Slots(); ++Slot) EXPECT_EQ(win::AheadQueue().StateOf(Slot), AheadState::Free);
    }
}

// End to end: a tree of many directories with description files and files whose tag depends on
// their size gives the same console and outputs whatever the workers.
class ReadAheadRunTest : public TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        for (int Top = 0; Top < 6; ++Top) {
            for (int Sub = 0; Sub < 4; ++Sub) {
                std::string Dir = "lib/d" + std::to_string(Top) + "/s" + std::to_string(Sub) + "/";
                WriteBytes(Dir + "note.txt", std::string(Top * 10 + Sub, 'n'));
                WriteBytes(Dir + "pic.gif", "GIF");
                WriteBytes(Dir + "raw", "r");
                MakeSparse(Dir + "big.txt", 20000 + Sub);
                WriteBytes(Dir + "descript.ion", "note.txt Notes of " + std::to_string(Top) + "\r\nbig.txt Big one\r\n");
                if (Sub % 2 == 0) {
                    WriteBytes(Dir + "files.bbs", "pic.gif   A picture\r\nraw   Raw data\r\n");
                }
            }
            WriteBytes("lib/d" + std::to_string(Top) + "/top.doc", "top");
        }
        for (int I = 0; I < 530; ++I) WriteBytes("lib/wide/w" + std::to_string(I) + ".txt", std::string(I % 5, 'w'));
        WriteBytes("lib/wide/descript.ion", "w7.txt Seventh\r\n");
    }

    struct Outputs {
        ChildResult Result;
        std::string Topics;
        std::string List;
    };

    Outputs RunWith(const char* ReadAhead)
    {
        ::SetEnvironmentVariableA("DOREVO_READ_AHEAD", ReadAhead);
        Outputs Got{RunDorevo(Root, {"lib", "t.cfg", "l.lst"}), ReadBytes("t.cfg"), ReadBytes("l.lst")};
        ::SetEnvironmentVariableA("DOREVO_READ_AHEAD", nullptr);
        return Got;
    }
};

TEST_F(ReadAheadRunTest, TheSameBytesWithNoWorkerOneEightOrAsManyAsTheHostLikes)
{
    Outputs Alone = RunWith("0");
    ASSERT_EQ(Alone.Result.ExitCode, 0) << Escaped(Alone.Result.Stdout);
    ASSERT_NE(Alone.Topics.find("Notes of 5"), std::string::npos) << Escaped(Alone.Topics);
    ASSERT_NE(Alone.Topics.find("W529.TXT"), std::string::npos);
    for (const char* ReadAhead : {"1", "8", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(ReadAhead == nullptr ? "unset" : ReadAhead);
        Outputs Ahead = RunWith(ReadAhead);
        EXPECT_EQ(Ahead.Result.ExitCode, 0);
        EXPECT_EQ(Escaped(Ahead.Result.Stdout), Escaped(Alone.Result.Stdout));
        EXPECT_EQ(Ahead.Topics, Alone.Topics);
        EXPECT_EQ(Ahead.List, Alone.List);
    }
}

} // namespace
