// Sizes read ahead of their use: each size is right when due, whether the helper read it or the
// caller did, through many directories; names swapped, grown or removed after their listing; the
// file held back; descriptors all given back.
#include "platform/platform.h"
#include "platform/linux/read_ahead.h"
#include "platform/linux/linked_file_stat.h"
#include "platform/linux/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/program_paths.h"
#include "tests/support/thread_sanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_support::Backslashed;
using testing_support::ThreadSanitizerBuild;
using testing_support::Upper;

// Descriptors the process holds now.
int OpenDescriptors()
{
    int Count = 0;
    DIR* Listing = ::opendir("/proc/self/fd");
    if (Listing == nullptr) return -1;
    while (::readdir(Listing) != nullptr) ++Count;
    ::closedir(Listing);
    return Count;
}

// "<Lead><Number><Tail>", built by appending (g++ 12 warns wrongly on some chains of "+").
std::string Numbered(const char* Lead, int Number, const char* Tail = "")
{
    std::string Text(Lead);
    Text.append(std::to_string(Number)).append(Tail);
    return Text;
}

struct Asked {
    std::uint32_t Directory = 0;
    std::string HostName;  // stays in place until its size is due
    platform::SizeTicket Ticket = platform::NoSizeTicket;
};

class SizeLookAhead : public testing_support::PlatformTree {
protected:
    // Lists a directory and notes every regular file in it.
    void Note(const std::string& Relative, std::vector<Asked>& Sizes)
    {
        platform::Listing* Handle = nullptr;
        platform::ListedEntry Entry;
        std::string Pattern = Upper(Backslashed(HostPath(Relative))) + "\\*.*";
        ASSERT_EQ(platform::FindFirst(Pattern, platform::AttrAll, Handle, Entry), 0);
        do {
            if ((Entry.Attr & platform::AttrDirectory) == 0) {
                Sizes.push_back(Asked{Entry.Link.Directory, std::string(Entry.Link.HostName)});
            }
        } while (platform::FindNext(Handle, Entry) == 0);
        platform::FindClose(Handle);
    }

    // Asks for each size Distance entries before it is due, as the topics writer does.
    static void TakeInTurn(std::vector<Asked>& Sizes, std::size_t Distance, std::vector<std::int32_t>& Due)
    {
        for (std::size_t At = 0; At < Distance && At < Sizes.size(); ++At) {
            Sizes[At].Ticket = platform::SizeAhead(Sizes[At].Directory, Sizes[At].HostName);
        }
        for (std::size_t At = 0; At < Sizes.size(); ++At) {
            if (At + Distance < Sizes.size()) {
                Asked& Later = Sizes[At + Distance];
                Later.Ticket = platform::SizeAhead(Later.Directory, Later.HostName);
            }
            Due.push_back(platform::SizeWhenDue(Sizes[At].Ticket, Sizes[At].Directory, Sizes[At].HostName));
        }
    }
};

TEST_F(SizeLookAhead, EverySizeIsRightWhenDueAndEveryDescriptorIsGivenBack)
{
    // More directories than the size handles kept at once, more names than the look-ahead.
    constexpr int Directories = 40;
    constexpr int FilesEach = 120;
    for (int D = 0; D < Directories; ++D) {
        for (int F = 0; F < FilesEach; ++F) {
            std::string Path = Numbered("d", D, "/");
            Path.append(Numbered("f", F, ".txt"));
            WriteBytes(Path, std::string(static_cast<std::size_t>(F % 7), 'x'));
        }
    }
    MakeSparse("d0/huge.txt", 3LL << 30);
    // Many small directories: more of them within the look-ahead than the handles the reading
    // threads share.
    constexpr int SmallDirectories = 150;
    for (int D = 0; D < SmallDirectories; ++D) {
        // Names of their own, so that a look-up in the wrong directory finds nothing.
        for (int F = D * 10; F < D * 10 + 2; ++F) {
            std::string Path = Numbered("s", D, "/");
            Path.append(Numbered("f", F, ".txt"));
            WriteBytes(Path, std::string(static_cast<std::size_t>(F % 7), 'x'));
        }
    }
    const int Open = OpenDescriptors();

    struct Way {
        const char* What;
        bool Helper;
        std::size_t Distance;
        bool Small;
    } Ways[] = {{"no helper, asked 512 ahead", false, 512, false}, {"helper, nothing asked ahead", true, 0, false},
                {"helper, 1 ahead", true, 1, false}, {"helper, 512 ahead", true, 512, false},
                {"helper, 512 ahead, small directories", true, 512, true}};
    for (const Way& W : Ways) {
        SCOPED_TRACE(W.What);
        std::vector<Asked> Sizes;
        if (W.Small) {
            for (int D = 0; D < SmallDirectories; ++D) Note(Numbered("s", D), Sizes);
            ASSERT_EQ(Sizes.size(), static_cast<std::size_t>(SmallDirectories * 2));
        } else {
            for (int D = 0; D < Directories; ++D) Note(Numbered("d", D), Sizes);
            ASSERT_EQ(Sizes.size(), static_cast<std::size_t>(Directories * FilesEach + 1));
        }
        std::vector<std::int32_t> Due;
        // A process allowed fewer than 256 descriptors starts no helper.
        struct rlimit Before;
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &Before), 0);
        struct rlimit Few = Before;
        Few.rlim_cur = 128;
        if (!W.Helper) {
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Few), 0);
        }
        // Slow look-ups keep every directory's jobs outstanding while the look-ahead is asked
        // for: no handle may be taken from a directory whose jobs are still to be read.
        if (W.Small) {
            platform::linux_host::Sys.FstatAt = [](int Directory, const char* Path, struct stat* Info, int Flags) {
                ::usleep(200);
                return platform::linux_host::RealSyscalls.FstatAt(Directory, Path, Info, Flags);
            };
        }
        platform::BeginSizeLookAhead(nullptr);
        TakeInTurn(Sizes, W.Distance, Due);
        platform::EndSizeLookAhead();
        platform::linux_host::RestoreSyscalls();
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &Before), 0);
        for (std::size_t At = 0; At < Sizes.size(); ++At) {
            const std::string& Name = Sizes[At].HostName;
            std::int32_t Expected = Name == "huge.txt" ? 2147483647 : std::stoi(Name.substr(1)) % 7;
            ASSERT_EQ(Due[At], Expected) << Name;
        }
        EXPECT_EQ(OpenDescriptors(), Open);
    }
}

TEST_F(SizeLookAhead, SizesAreReadAfterTheListingAndTheFileHeldBackIsLeftToItsCaller)
{
    WriteBytes("dir/kept.txt", "12345");
    WriteBytes("dir/gone.txt", "12");
    WriteBytes("dir/grown.txt", "1");
    WriteBytes("dir/swapped.txt", "123");
    WriteBytes("dir/now.dir", "1");
    WriteBytes("dir/output.cfg", "old output");
    WriteBytes("target.txt", "1234567");
    platform::File Output;
    ASSERT_TRUE(platform::OpenFile(ProgramPath("dir/output.cfg").View(), platform::OpenMode::ReadOnly, Output));
    for (std::size_t Distance : {std::size_t{0}, std::size_t{8}}) {
        SCOPED_TRACE(Distance);
        std::vector<Asked> Sizes;
        Note("dir", Sizes);
        // The names change after the listing saw them as they were, before any size is asked for.
        ASSERT_EQ(::rename(HostPath("dir/gone.txt").c_str(), HostPath("gone.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("dir/swapped.txt").c_str(), HostPath("swapped.txt").c_str()), 0);
        ASSERT_EQ(::symlink("../target.txt", HostPath("dir/swapped.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("dir/now.dir").c_str(), HostPath("now.dir").c_str()), 0);
        ASSERT_EQ(::mkdir(HostPath("dir/now.dir").c_str(), 0755), 0);
        WriteBytes("dir/grown.txt", std::string(20000, 'g'));

        std::vector<std::int32_t> Due;
        platform::BeginSizeLookAhead(&Output);
        TakeInTurn(Sizes, Distance, Due);
        platform::EndSizeLookAhead();
        ASSERT_EQ(Sizes.size(), 6U);
        for (std::size_t At = 0; At < Sizes.size(); ++At) {
            const std::string& Name = Sizes[At].HostName;
            std::int32_t Expected = Name == "kept.txt"      ? 5
                                    : Name == "grown.txt"   ? 20000
                                    : Name == "swapped.txt" ? 7
                                    : Name == "output.cfg"  ? platform::SizeOfHeldBack
                                                            : -1;
            EXPECT_EQ(Due[At], Expected) << Name;
        }
        // Put back for the next round.
        ASSERT_EQ(::unlink(HostPath("dir/swapped.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("swapped.txt").c_str(), HostPath("dir/swapped.txt").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("gone.txt").c_str(), HostPath("dir/gone.txt").c_str()), 0);
        ASSERT_EQ(::rmdir(HostPath("dir/now.dir").c_str()), 0);
        ASSERT_EQ(::rename(HostPath("now.dir").c_str(), HostPath("dir/now.dir").c_str()), 0);
        WriteBytes("dir/grown.txt", "1");
    }
    platform::CloseFile(Output);
}

// A look-up on the helper's thread that waits until the test lets it go on, as one on a file
// system that stalls.
std::atomic<bool> LookUpStalled{false};
std::atomic<bool> LookUpReleased{false};

int StallingFstatAt(int Directory, const char* Path, struct stat* Info, int Flags)
{
    if (::gettid() != ::getpid()) {
        LookUpStalled.store(true);
        while (!LookUpReleased.load()) ::usleep(1000);
    }
    return platform::linux_host::RealSyscalls.FstatAt(Directory, Path, Info, Flags);
}

// Threads of the process now.
int Threads()
{
    int Count = 0;
    DIR* Listing = ::opendir("/proc/self/task");
    if (Listing == nullptr) return -1;
    while (const dirent* Entry = ::readdir(Listing)) Count += Entry->d_name[0] != '.';
    ::closedir(Listing);
    return Count;
}

TEST_F(SizeLookAhead, AWorkerThatDoesNotComeBackWhenTheRunStopsIsLeftBehindAndEndsOnceBack)
{
    WriteBytes("dir/a.txt", "12345");
    std::vector<Asked> Listed;
    Note("dir", Listed);
    ASSERT_EQ(Listed.size(), 1U);
    // In a child, since the helper left behind stays for the life of the process; each step it
    // passes is written out.
    testing_support::ChildResult Result = testing_support::RunInChild([&] {
        ::alarm(45);
        // Threads of the process's own before the helper (a sanitizer's, say).
        const int ThreadsBefore = Threads();
        // Enough sizes asked for that the helper is woken for them.
        std::vector<Asked> Sizes(100, Listed[0]);
        platform::linux_host::Sys.FstatAt = StallingFstatAt;
        platform::BeginSizeLookAhead(nullptr);
        for (Asked& Each : Sizes) Each.Ticket = platform::SizeAhead(Each.Directory, Each.HostName);
        for (int Naps = 0; Naps < 10000 && !LookUpStalled.load(); ++Naps) ::usleep(1000);
        if (!LookUpStalled.load()) return;
        std::printf("stalled\n");
        // The run stops meanwhile: the helper is not waited for without bound.
        platform::linux_host::AbandonReadAhead();
        std::printf("abandoned\n");
        LookUpReleased.store(true);
        // ThreadSanitizer's runtime keeps threads of its own, and may start one in a forked child
        // once the child starts a thread: there the count of the process's threads says nothing
        // of the worker.
        for (int Naps = 0; Naps < 30000 && !ThreadSanitizerBuild && Threads() != ThreadsBefore; ++Naps) ::usleep(1000);
        if (ThreadSanitizerBuild || Threads() == ThreadsBefore) std::printf("ended\n");
        // A size asked for before is still read right when due.
        if (platform::SizeWhenDue(Sizes[0].Ticket, Sizes[0].Directory, Sizes[0].HostName) == 5) std::printf("read\n");
        std::fflush(stdout);
    });
    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitCode, 0);
    EXPECT_EQ(Result.Stdout, "stalled\nabandoned\nended\nread\n");
}

} // namespace
