// End to end: a kind tag's size is the file's size when its topics line is made. Files changed
// between the scan and the topics file, and a topics file of an earlier run inside the tree.
#include "tests/support/child_process.h"
#include "tests/support/linux/fault_runs.h"
#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace testing_support;

class TagSizesTest : public TempTree {};

// The program started with its console in a file, so that the test can watch it while it runs.
class StartedRun {
public:
    StartedRun(const std::string& WorkingDirectory, const std::string& ConsolePath, const std::vector<std::string>& Args)
        : ConsolePath(ConsolePath)
    {
        Pid = ::fork();
        if (Pid != 0) return;
        int Out = ::open(ConsolePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (Out < 0 || ::dup2(Out, 1) < 0 || ::chdir(WorkingDirectory.c_str()) != 0) ::_exit(127);
        std::vector<char*> Argv;
        Argv.push_back(const_cast<char*>(DOREVO_BINARY));
        for (const std::string& Arg : Args) Argv.push_back(const_cast<char*>(Arg.c_str()));
        Argv.push_back(nullptr);
        ::execv(DOREVO_BINARY, Argv.data());
        ::_exit(127);
    }
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;
    ~StartedRun()
    {
        if (Pid <= 0) return;
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, nullptr, 0);
    }

    // True once the console holds Text; false after a minute.
    bool AwaitConsole(const std::string& Text) const
    {
        for (int Round = 0; Round < 6000; ++Round) {
            if (ReadHostFile(ConsolePath).find(Text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The exit code, or -1 when the run was ended by a signal.
    int Wait()
    {
        int Status = 0;
        ::waitpid(Pid, &Status, 0);
        Pid = -1;
        return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    }

private:
    std::string ConsolePath;
    pid_t Pid = -1;
};

TEST_F(TagSizesTest, FilesChangedAfterTheScanAreTaggedAsTheyAreWhenTheTopicsFileIsMade)
{
    const std::string Long(20000, 'x');
    WriteBytes("lib/gone.txt", Long);
    WriteBytes("lib/grown.txt", "small");
    WriteBytes("lib/shrunk.txt", Long);
    WriteBytes("lib/kept.txt", Long);
    WriteBytes("lib/to_dir.txt", Long);
    WriteBytes("lib/to_fifo.txt", Long);
    WriteBytes("lib/to_dangling.txt", Long);
    MakeDir("out");
    // The topics output is a FIFO: the run waits in its opening, after the scan, until the test
    // reads it.
    ASSERT_EQ(::mkfifo(HostPath("out/t.cfg").c_str(), 0644), 0);
    StartedRun Run(Root, HostPath("console"), {"lib", "out/t.cfg", "out/l.lst"});
    ASSERT_TRUE(Run.AwaitConsole(MakingTopics("OUT\\T.CFG")));

    ASSERT_EQ(::unlink(HostPath("lib/gone.txt").c_str()), 0);
    WriteBytes("lib/grown.txt", Long);
    WriteBytes("lib/shrunk.txt", "small");
    ASSERT_EQ(::unlink(HostPath("lib/to_dir.txt").c_str()), 0);
    MakeDir("lib/to_dir.txt");
    ASSERT_EQ(::unlink(HostPath("lib/to_fifo.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(HostPath("lib/to_fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::unlink(HostPath("lib/to_dangling.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.txt", HostPath("lib/to_dangling.txt").c_str()), 0);

    std::string Topics = ReadHostFile(HostPath("out/t.cfg"));
    EXPECT_EQ(Run.Wait(), 0) << Escaped(ReadHostFile(HostPath("console")));
    EXPECT_EQ(Topics, Topic("GONE", "LIB\\GONE.TXT") + Topic("[CUT] GROWN", "LIB\\GROWN.TXT") +
                          Topic("[CUT] KEPT", "LIB\\KEPT.TXT") + Topic("SHRUNK", "LIB\\SHRUNK.TXT") +
                          Topic("TO_DANGLING", "LIB\\TO_DANGLING.TXT") + Topic("TO_DIR", "LIB\\TO_DIR.TXT") +
                          Topic("TO_FIFO", "LIB\\TO_FIFO.TXT"));
}

TEST_F(TagSizesTest, AnEarlierTopicsFileInsideTheTreeIsSizedWithTheLinesBeforeItsOwn)
{
    // 70 lines of 255 characters and their line ends come to 17,990 bytes.
    const std::string Description(200, 'd');
    struct Case {
        const char* What;
        char First;  // the described files sort before TOPICS.CFG with 'A', after it with 'Z'
        const char* Tag;
    } Cases[] = {{"the lines before it pass 16384 bytes", 'a', "[CUT] "},
                 {"the lines before it are few, those after it many", 'z', ""}};
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        ASSERT_EQ(std::system(("rm -rf '" + HostPath("lib") + "'").c_str()), 0);
        std::string Descriptions;
        for (int I = 0; I < 70; ++I) {
            std::string Name = std::string(1, C.First) + std::to_string(100 + I) + ".doc";
            WriteBytes("lib/" + Name, "");
            Descriptions += Name + " " + Description + "\r\n";
        }
        WriteBytes("lib/descript.ion", Descriptions);
        // The earlier run's file is long enough for a tag by itself.
        WriteBytes("lib/topics.cfg", std::string(20000, 't'));
        ChildResult Result = RunCommand(Root, Prefixed(Guard, Dorevo({"lib", "lib/topics.cfg", "l.lst"})));
        EXPECT_EQ(Result.ExitCode, 0) << Escaped(Result.Stdout);
        std::string Topics = ReadBytes("lib/topics.cfg");
        EXPECT_EQ(Occurrences(Topics, Topic(std::string(C.Tag) + "TOPICS", "LIB\\TOPICS.CFG")), 1U) << Topics.substr(0, 600);
        EXPECT_GT(Topics.size(), 17000U);
    }
}

} // namespace
