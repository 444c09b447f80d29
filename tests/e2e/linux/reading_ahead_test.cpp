// End to end: what reading ahead must never do. The helpers that read listings, description files
// and sizes ahead may change when something is read, never what is read, whether the run ends or
// what the outputs hold: not when the process was started with few descriptors free, and not on
// a file system that stalls on what the scan itself never reads.
#include "tests/support/linux/fault_runs.h"
#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The benchmark's slow file system, which can stall on chosen entries, where the build found
// libfuse3.
#ifndef DOREVO_SLOW_FS
#define DOREVO_SLOW_FS ""
#endif

namespace {

using namespace testing_support;

// A mount of the slow file system (without delay unless Options ask for one): Source shown at MountPoint, an open of any of
// the Blocked paths (below the mount, "/" first) stalled until the file Release exists. Released
// and taken away again when it goes, whatever the test found.
class StallingMount {
public:
    StallingMount(const std::string& Source, const std::string& MountPoint, const std::string& Release,
                  const std::vector<std::string>& Blocked, const std::vector<std::string>& Options = {})
        : MountPoint(MountPoint), Release(Release)
    {
        struct stat Before;
        if (::stat(MountPoint.c_str(), &Before) != 0) return;
        std::vector<std::string> Args = {DOREVO_SLOW_FS, "--release", Release};
        for (const std::string& Path : Blocked) Args.insert(Args.end(), {"--stall", Path});
        Args.insert(Args.end(), Options.begin(), Options.end());
        Args.insert(Args.end(), {Source, "--", MountPoint, "-o", "max_threads=8"});
        std::vector<char*> Argv;
        for (std::string& Arg : Args) Argv.push_back(Arg.data());
        Argv.push_back(nullptr);
        Daemon = ::fork();
        if (Daemon == 0) {
            int Null = ::open("/dev/null", O_WRONLY);
            if (Null >= 0) ::dup2(Null, STDOUT_FILENO);
            ::execv(Argv[0], Argv.data());
            ::_exit(127);
        }
        // Up once the mount point shows another file system; a daemon that ended could not mount.
        for (int Tries = 0; Daemon > 0 && Tries < 1000; ++Tries) {
            struct stat Now;
            if (::stat(MountPoint.c_str(), &Now) == 0 && Now.st_dev != Before.st_dev) {
                IsMounted = true;
                return;
            }
            if (::waitpid(Daemon, nullptr, WNOHANG) == Daemon) {
                Daemon = -1;
                return;
            }
            ::usleep(10000);
        }
    }
    StallingMount(const StallingMount&) = delete;
    StallingMount& operator=(const StallingMount&) = delete;

    ~StallingMount()
    {
        if (Daemon <= 0) return;
        int Made = ::open(Release.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (Made >= 0) ::close(Made);
        if (IsMounted && RunCommand("/", {"/usr/bin/fusermount3", "-u", MountPoint}).ExitCode != 0) {
            (void)RunCommand("/", {"/usr/bin/fusermount3", "-u", "-z", MountPoint});
        }
        // The daemon ends with its mount; one that does not is ended here.
        for (int Tries = 0; Tries < 500; ++Tries) {
            if (::waitpid(Daemon, nullptr, WNOHANG) == Daemon) return;
            ::usleep(10000);
        }
        ::kill(Daemon, SIGKILL);
        ::waitpid(Daemon, nullptr, 0);
    }

    [[nodiscard]] bool Mounted() const { return IsMounted; }

private:
    std::string MountPoint;
    std::string Release;
    pid_t Daemon = -1;
    bool IsMounted = false;
};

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
        // LeakSanitizer's check at exit needs descriptors of its own, which so few free deny; outside
        // a sanitizer build the variable changes nothing.
        std::vector<std::string> Environment = {"ASAN_OPTIONS=detect_leaks=0"};
        for (char** Each = environ; *Each != nullptr; ++Each) {
            if (!std::string_view(*Each).starts_with("ASAN_OPTIONS=")) Environment.emplace_back(*Each);
        }
        std::vector<char*> Envp;
        for (std::string& Each : Environment) Envp.push_back(Each.data());
        Envp.push_back(nullptr);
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
            ::execve(Args[0], const_cast<char* const*>(Args), Envp.data());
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

// What is read ahead is only what the scan itself reads, by its own rules, so that a file system
// that stalls on anything else (a dead network server) holds up a run with its helpers no more
// than one without: the run ends, with the outputs of a run without helpers.
TEST_F(ReadingAheadTest, AFileSystemThatStallsOnWhatTheScanNeverReadsHoldsNothingUp)
{
    if (std::string(DOREVO_SLOW_FS).empty()) GTEST_SKIP() << "built without libfuse3 (pkg-config fuse3 not found)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse, which this host does not offer";
    if (::access("/usr/bin/fusermount3", X_OK) != 0) GTEST_SKIP() << "needs fusermount3 (package fuse3)";
    // The tree is scanned as "mnt/lib": a directory path keeps its backslash within 255 characters.
    const std::size_t Prefix = std::string("MNT\\LIB\\").size();
    const std::string Longest(255 - Prefix - 1, 'a');  // entered; its description files count as absent
    const std::string TooLong(256 - Prefix - 1, 'b');  // skipped: "path too long"
    struct Case {
        const char* Title;
        std::string Blocked;  // the path the file system stalls on, below the mount
    } const Cases[] = {
        {"the other spelling of a description file", "/lib/two/DESCRIPT.ION"},
        {"a description file whose path passes 255 characters", "/lib/" + Longest + "/descript.ion"},
        {"a directory the scan skips as too long", "/lib/" + TooLong},
    };
    WriteBytes("source/lib/two/x.txt", "x");
    WriteBytes("source/lib/two/descript.ion", "x.txt Lower\r\n");
    WriteBytes("source/lib/two/DESCRIPT.ION", "x.txt Upper\r\n");
    WriteBytes("source/lib/" + Longest + "/y.txt", "y");
    WriteBytes("source/lib/" + Longest + "/descript.ion", "y.txt Never read\r\n");
    WriteBytes("source/lib/" + Longest + "/files.bbs", "y.txt Never read either\r\n");
    WriteBytes("source/lib/" + TooLong + "/z.txt", "z");
    WriteBytes("source/lib/three/w.txt", "w");
    WriteBytes("source/lib/three/descript.ion", "w.txt Third\r\n");
    // Killed should it ever block: a bound on the wait, long after any healthy run has ended. A
    // run killed while it waits for the file system ends only once the file system gives up the
    // stall, which it does after 20 seconds.
    const std::vector<std::string> Watchdog = {"/usr/bin/timeout", "-s", "KILL", "10"};
    for (std::size_t I = 0; I < std::size(Cases); ++I) {
        SCOPED_TRACE(Cases[I].Title);
        MakeDir("mnt");
        StallingMount Mount(HostPath("source"), HostPath("mnt"), HostPath("release" + std::to_string(I)), {Cases[I].Blocked});
        if (!Mount.Mounted()) GTEST_SKIP() << "a FUSE file system cannot be mounted here";
        std::vector<std::string> Command = Prefixed(Watchdog, Dorevo({"mnt/lib", "t.cfg", "l.lst"}));
        ChildResult Plain = RunCommand(Root, Prefixed({"/usr/bin/prlimit", "--nofile=255", "--"}, Command));
        ASSERT_EQ(Plain.ExitCode, 0) << Escaped(Plain.Stdout);
        const std::string Topics = ReadBytes("t.cfg");
        const std::string List = ReadBytes("l.lst");
        ASSERT_NE(Topics.find("Lower"), std::string::npos) << Escaped(Topics);
        ASSERT_EQ(Topics.find("Never read"), std::string::npos) << Escaped(Topics);
        ChildResult Helped = RunCommand(Root, Command);
        EXPECT_EQ(Helped.Signal, 0);
        EXPECT_EQ(Helped.ExitCode, 0) << Escaped(Helped.Stdout);
        EXPECT_EQ(Helped.Stdout, Plain.Stdout);
        EXPECT_EQ(ReadBytes("t.cfg"), Topics);
        EXPECT_EQ(ReadBytes("l.lst"), List);
    }
}

// However many workers read ahead (none: the program's own thread reads everything when due),
// the run gives the same console and the same outputs, on a local tree and on a file system slow
// enough that the workers grow in number.
TEST_F(ReadingAheadTest, EveryNumberOfWorkersGivesTheSameRun)
{
    MakeLibrary();
    WriteBytes("lib/top0/sub0/DESCRIPT.ION", "file1.txt Upper spelling, never read\r\n");
    const std::vector<std::string> Guard = {"/usr/bin/timeout", "-s", "KILL", "60"};
    auto RunWith = [&](const std::string& Workers, const std::string& Tree) {
        std::vector<std::string> Command = Prefixed(Guard, Dorevo({Tree, "t.cfg", "l.lst", "header.txt", "footer.txt"}));
        if (!Workers.empty()) Command = Prefixed({"/usr/bin/env", "DOREVO_READ_AHEAD=" + Workers}, Command);
        return RunCommand(Root, Command);
    };
    const bool Slow = !std::string(DOREVO_SLOW_FS).empty() && ::access("/dev/fuse", R_OK | W_OK) == 0 &&
                      ::access("/usr/bin/fusermount3", X_OK) == 0;
    for (bool OnSlowFs : {false, true}) {
        if (OnSlowFs && !Slow) continue;
        std::unique_ptr<StallingMount> Mount;
        if (OnSlowFs) {
            MakeDir("mnt");
            // Nothing stalls; every request waits 300 microseconds.
            Mount = std::make_unique<StallingMount>(HostPath("lib"), HostPath("mnt"), HostPath("never"),
                                                    std::vector<std::string>{}, std::vector<std::string>{"--delay", "300"});
            if (!Mount->Mounted()) continue;
        }
        const std::string Tree = OnSlowFs ? "mnt" : "lib";
        SCOPED_TRACE(OnSlowFs ? "on a slow file system" : "on the local tree");
        ChildResult Reference = RunWith("0", Tree);
        ASSERT_EQ(Reference.ExitCode, 0) << Escaped(Reference.Stdout);
        const std::string Topics = ReadBytes("t.cfg");
        const std::string List = ReadBytes("l.lst");
        ASSERT_NE(Topics.find("File 1 of lib/top0/sub0"), std::string::npos) << Escaped(Topics);
        for (const char* Workers : {"1", "4", "64", ""}) {
            SCOPED_TRACE(std::string("DOREVO_READ_AHEAD=") + Workers);
            ::unlink(HostPath("t.cfg").c_str());
            ::unlink(HostPath("l.lst").c_str());
            ChildResult Result = RunWith(Workers, Tree);
            EXPECT_EQ(Result.ExitCode, 0);
            EXPECT_EQ(Result.Stdout, Reference.Stdout);
            EXPECT_EQ(ReadBytes("t.cfg"), Topics);
            EXPECT_EQ(ReadBytes("l.lst"), List);
        }
    }
}

} // namespace
