// End to end: what reading ahead must never do. The helpers that read listings, description files
// and sizes ahead may change when something is read, never what is read, whether the run ends or
// what the outputs hold: not when the process was started with few descriptors free, and not on
// a file system that stalls on what the scan itself never reads.
#include "tests/support/fault_runs.h"
#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace testing_support;

class ReadingAheadTest : public TempTree {
protected:
    // A library of a few hundred files in 60 directories below the root, 12 at the top with 4
    // each below them, each directory with a descript.ion, a text file long enough for "[CUT] "
    // (sized when its topics line is made) and a link to it; a header and a footer.
    void MakeLibrary() const
    {
        for (int Top = 0; Top < TopDirectories; ++Top) {
            for (int Sub = -1; Sub < SubDirectories; ++Sub) {
                std::string Dir = "lib/top" + std::to_string(Top) + (Sub < 0 ? "" : "/sub" + std::to_string(Sub));
                std::string Descriptions;
                for (int File = 0; File < PlainFiles; ++File) {
                    std::string Name = "file" + std::to_string(File) + ".txt";
                    WriteBytes(Dir + "/" + Name, std::string(static_cast<std::size_t>(File * 40), 'x'));
                    Descriptions += Name + " File " + std::to_string(File) + " of " + Dir + "\r\n";
                }
                WriteBytes(Dir + "/long.txt", std::string(20000, 'l'));
                WriteBytes(Dir + "/descript.ion", Descriptions);
                EXPECT_EQ(::symlink("long.txt", HostPath(Dir + "/linked.txt").c_str()), 0);
            }
        }
        WriteBytes("lib/root.txt", "r");
        WriteBytes("header.txt", "Header\r\n");
        WriteBytes("footer.txt", "Footer\r\n");
    }
    static constexpr int TopDirectories = 12;
    static constexpr int SubDirectories = 4;
    static constexpr int PlainFiles = 5;
    static constexpr std::size_t Directories = TopDirectories * (SubDirectories + 1);

    // A run over the library, started with the descriptor limit at Limit and all but Free of the
    // descriptors below it open (inherited from its parent, as from a shell or a build tool).
    [[nodiscard]] ChildResult RunWithFreeDescriptors(int Limit, int Free) const
    {
        const std::string Binary = DOREVO_BINARY;
        const std::string Directory = Root;
        return RunInChild([&] {
            // Only calls that are safe between fork and exec.
            if (::chdir(Directory.c_str()) != 0) ::_exit(126);
            struct rlimit Descriptors{static_cast<rlim_t>(Limit), static_cast<rlim_t>(Limit)};
            if (::setrlimit(RLIMIT_NOFILE, &Descriptors) != 0) ::_exit(126);
            if (Free < Limit) {
                while (::open("/dev/null", O_RDONLY) >= 0) {
                }
                for (int Descriptor = Limit - 1; Descriptor >= Limit - Free; --Descriptor) ::close(Descriptor);
            }
            const char* Args[] = {Binary.c_str(), "lib", "t.cfg", "l.lst", "header.txt", "footer.txt", nullptr};
            ::execv(Args[0], const_cast<char* const*>(Args));
            ::_exit(127);
        });
    }
};

TEST_F(ReadingAheadTest, FewDescriptorsFreeAtStartNeverLeaveAGap)
{
    MakeLibrary();
    // The limit of 255 keeps every helper off: what a plain sequential run gives.
    ChildResult Reference = RunWithFreeDescriptors(255, 255);
    ASSERT_EQ(Reference.ExitCode, 0) << Escaped(Reference.Stdout);
    const std::string Topics = ReadBytes("t.cfg");
    const std::string List = ReadBytes("l.lst");
    ASSERT_EQ(Occurrences(Topics, "\r\n"), Directories * (PlainFiles + 2) + 1) << Escaped(Topics);
    ASSERT_EQ(Occurrences(Topics, "[CUT] "), Directories * 2) << Escaped(Topics);

    // With the limit at 256 the helpers may run, on whatever was free at start: every run lists
    // every file, or stops with its error, never a run that passes something over.
    const int FreeAtStart[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 20, 24, 32, 40, 48, 64, 80, 96, 128, 253};
    int Completed = 0;
    for (int Free : FreeAtStart) {
        SCOPED_TRACE(std::to_string(Free) + " descriptors free at start");
        ::unlink(HostPath("t.cfg").c_str());
        ::unlink(HostPath("l.lst").c_str());
        ChildResult Result = RunWithFreeDescriptors(256, Free);
        EXPECT_EQ(Result.Signal, 0);
        if (Result.ExitCode == 0) {
            ++Completed;
            EXPECT_EQ(Result.Stdout, Reference.Stdout) << Escaped(Result.Stdout);
            EXPECT_EQ(ReadBytes("t.cfg"), Topics);
            EXPECT_EQ(ReadBytes("l.lst"), List);
        } else {
            EXPECT_EQ(Result.ExitCode, 255);
            EXPECT_TRUE(Result.Stdout.ends_with(ErrorLines("Too many open files"))) << Escaped(Result.Stdout);
        }
        // Any number of descriptors the plain run completes with is enough with the helpers too.
        if (Free >= 2) {
            EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        }
    }
    EXPECT_GT(Completed, 0);
}

} // namespace
