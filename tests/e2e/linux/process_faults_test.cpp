// End to end: what the machine can do to a run. Outputs that fill up or pass the file size limit,
// memory that runs out during the scan, a console that is closed, full or gone, a fault signal
// from outside, and an environment (locale, umask, working directory) that must not matter.
#include "tests/support/linux/fault_runs.h"
#include "tests/support/program_output.h"
#include "tests/support/temp_tree.h"
#include "tests/support/thread_sanitizer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctype.h>
#include <fcntl.h>
#include <locale.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <wctype.h>

namespace {

using namespace testing_support;

class ProcessFaultsTest : public TempTree {};

// ---- Outputs that cannot take every byte --------------------------------------------------------

TEST_F(ProcessFaultsTest, OutputsThatCannotTakeEveryByteEndWithCantWrite)
{
    // 2,000 files make a topics file of about 178 KB and a list of about 124 KB.
    for (int I = 0; I < 2000; ++I) {
        char Name[64];
        std::snprintf(Name, sizeof Name, "lib/file%04d_%s.txt", I, "abcdefghijklmnopqrstuvwxyz0123");
        WriteBytes(Name, "");
    }
    std::string Footer;
    for (int I = 0; I < 400; ++I) Footer += std::string(250, 'f') + "\r\n";
    WriteBytes("foot.txt", Footer);
    MakeDir("small");
    const std::string SmallDisk = "mount -t tmpfs -o size=64k tmpfs small && exec \"$0\" \"$@\"";

    struct Case {
        const char* Title;
        std::vector<std::string> Command;
        std::string Tail;  // the console after the scan
        bool Mounts;       // needs root
    } const Cases[] = {
        {"topics on a full file system",
         InOwnMounts(SmallDisk, {"lib", "small/t.cfg", "l.lst"}),
         MakingTopics("SMALL\\T.CFG") + ErrorLines("Can't write SMALL\\T.CFG"), true},
        {"list on a full file system",
         InOwnMounts(SmallDisk, {"lib", "t.cfg", "small/l.lst"}),
         MakingTopics("T.CFG") + MakingList("SMALL\\L.LST") + ErrorLines("Can't write SMALL\\L.LST"), true},
        // SIGXFSZ would end the process; ignored, it leaves a write that fails.
        {"topics past the file size limit",
         Prefixed({"/usr/bin/prlimit", "--fsize=65536", "--"}, Dorevo({"lib", "t.cfg", "l.lst"})),
         MakingTopics("T.CFG") + ErrorLines("Can't write T.CFG"), false},
        {"list footer past the file size limit",
         Prefixed({"/usr/bin/prlimit", "--fsize=200000", "--"}, Dorevo({"lib", "t.cfg", "l.lst", "", "foot.txt"})),
         MakingTopics("T.CFG") + MakingList("L.LST") + ErrorLines("Can't write L.LST"), false},
    };
    const std::string Scan = ScanHeading("LIB\\") + Progress("LIB\\") + ScanSummary("2,000", "LIB\\", "1");
    bool Skipped = false;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        if (C.Mounts && !RunningAsRoot()) {
            Skipped = true;
            continue;
        }
        ChildResult Result = RunCommand(Root, Prefixed(Guard, C.Command));
        EXPECT_EQ(Result.Signal, 0);
        EXPECT_EQ(Result.ExitCode, 255);
        EXPECT_EQ(Result.Stdout, Banner + Preparing + Scan + C.Tail) << Escaped(Result.Stdout);
    }
    // The file size limit cases ran; only the full file system ones are left out.
    if (Skipped) GTEST_SKIP() << NeedsRoot << " (the full file system cases)";
}

// ---- Few file descriptors -------------------------------------------------------------------------

TEST_F(ProcessFaultsTest, FewFileDescriptorsChangeNoTag)
{
    // Each directory's text file is sized when its topics line is made, with the topics file open.
    for (char Dir = 'a'; Dir <= 'f'; ++Dir) {
        WriteBytes(std::string("lib/") + Dir + "/big.txt", std::string(16384, 'b'));
        WriteBytes(std::string("lib/") + Dir + "/small.txt", "s");
    }
    ChildResult Reference = RunDorevo(Root, {"lib", "t.cfg", "l.lst"});
    ASSERT_EQ(Reference.ExitCode, 0);
    const std::string Topics = ReadBytes("t.cfg");
    ASSERT_EQ(Occurrences(Topics, "[CUT] BIG"), 6U) << Escaped(Topics);

    // Descriptors this test inherited (from ctest, say) would take room under the limit.
    for (int Descriptor = 3; Descriptor < 1024; ++Descriptor) {
        int Flags = ::fcntl(Descriptor, F_GETFD);
        if (Flags >= 0) ::fcntl(Descriptor, F_SETFD, Flags | FD_CLOEXEC);
    }
    // 4 leaves one descriptor beside 0-2: the fewest the program starts with.
    for (int Limit : {4, 5, 8}) {
        SCOPED_TRACE("descriptor limit " + std::to_string(Limit));
        ASSERT_EQ(::unlink(HostPath("t.cfg").c_str()), 0);
        ChildResult Result = RunCommand(Root, Prefixed({"/usr/bin/prlimit", "--nofile=" + std::to_string(Limit), "--"},
                                                       Dorevo({"lib", "t.cfg", "l.lst"})));
        EXPECT_EQ(Result.ExitCode, 0);
        EXPECT_EQ(Result.Stdout, Reference.Stdout);
        EXPECT_EQ(ReadBytes("t.cfg"), Topics);
    }
}

// ---- Memory that runs out ------------------------------------------------------------------------

// A run under an address-space limit. LeakSanitizer's check at exit needs room of its own that a
// tight limit denies (the run then ends with the sanitizer's exit code, or never ends), so it is
// off; outside a sanitizer build the variable changes nothing.
std::vector<std::string> UnderAddressSpaceLimit(std::uint64_t Limit, const std::vector<std::string>& Args)
{
    return Prefixed({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/prlimit", "--as=" + std::to_string(Limit),
                     "--"},
                    Dorevo(Args));
}

// The smallest address-space limit (to 64 KiB) under which a run over an empty tree ends with 0.
// A sanitizer build reserves terabytes of address space at start, a plain build a few megabytes;
// measuring keeps the test true to whichever build it runs.
std::uint64_t SmallestWorkingLimit(const std::string& Root)
{
    // A sanitizer that cannot start explains why at length on stderr: not wanted here.
    auto Works = [&](std::uint64_t Limit) {
        std::vector<std::string> Quiet = {"/bin/sh", "-c", "exec \"$@\" 2>/dev/null", "quiet"};
        return RunCommand(Root, Prefixed(Quiet, Prefixed(Guard, UnderAddressSpaceLimit(Limit, {"empty", "/dev/null",
                                                                                                 "/dev/null"}))))
                   .ExitCode == 0;
    };
    constexpr std::uint64_t Step = 64 * 1024;
    std::uint64_t Failing = 1024 * 1024;
    std::uint64_t Working = std::uint64_t{1} << 30;
    while (!Works(Working)) {
        Failing = Working;
        Working *= 2;
        if (Working > (std::uint64_t{1} << 47)) return 0;
    }
    while (Working - Failing > Step) {
        std::uint64_t Middle = Failing + (Working - Failing) / 2;
        (Works(Middle) ? Working : Failing) = Middle;
    }
    return Working;
}

TEST_F(ProcessFaultsTest, MemoryRunningOutDuringTheScanEndsWithOutOfMemoryOr203)
{
    // ThreadSanitizer's runtime will not start under an address-space limit: it tries to lift the
    // limit and, when the hard limit holds, ends before the program begins.
    if (ThreadSanitizerBuild) GTEST_SKIP() << "ThreadSanitizer's runtime does not start under an address-space limit";
    MakeDir("empty");
    // 20,000 files with long names need some 4 MB more than an empty tree.
    const std::string Long(180, 'x');
    for (int Dir = 0; Dir < 20; ++Dir) {
        std::string Path = "big/d" + std::to_string(Dir) + "/";
        MakeDir(Path);
        for (int I = 0; I < 1000; ++I) {
            int File = ::creat(HostPath(Path + std::to_string(I) + Long + ".dat").c_str(), 0644);
            ASSERT_GE(File, 0);
            ::close(File);
        }
    }
    const std::uint64_t Limit = SmallestWorkingLimit(Root);
    ASSERT_NE(Limit, 0U);

    ChildResult Result =
        RunCommand(Root, Prefixed(Guard, UnderAddressSpaceLimit(Limit + 1024 * 1024, {"big", "t.cfg", "l.lst"})));
    EXPECT_EQ(Result.Signal, 0);
    bool OutOfMemory = Result.ExitCode == 255 && Result.Stdout.ends_with(ErrorLines("Out of memory !"));
    bool HeapOverflow =
        Result.ExitCode == 203 &&
        std::regex_search(Result.Stdout,
                          std::regex("\rError number 203 in [a-z_]+\\.cpp, line [0-9,]+\r\nCRITICAL ERROR: Heap "
                                     "overflow error\\.\r\n$"));
    EXPECT_TRUE(OutOfMemory || HeapOverflow) << "exit code " << Result.ExitCode << "\n" << Escaped(Result.Stdout);
    // It ran out during the scan: the scan began and never ended, and no output was made.
    EXPECT_NE(Result.Stdout.find(ScanHeading("BIG\\")), std::string::npos) << Escaped(Result.Stdout);
    EXPECT_EQ(Result.Stdout.find("files were found"), std::string::npos) << Escaped(Result.Stdout);
    EXPECT_FALSE(Exists("t.cfg"));
}

// ---- A console that cannot take the text ------------------------------------------------------

TEST_F(ProcessFaultsTest, AConsoleClosedFullOrGoneChangesNoOutput)
{
    // More console text than a pipe holds, so a reader that leaves early is felt.
    for (int Dir = 0; Dir < 1000; ++Dir) MakeDir("lib/d" + std::to_string(Dir));
    WriteBytes("lib/a.txt", "a");
    WriteBytes("lib/d7/b.txt", "b");
    WriteBytes("lib/descript.ion", "a.txt First file\r\n");
    WriteBytes("head.txt", "Header\r\n");
    WriteBytes("foot.txt", "Footer\r\n");
    const std::vector<std::string> Args = {"lib", "t.cfg", "l.lst", "head.txt", "foot.txt"};
    ChildResult Reference = RunDorevo(Root, Args);
    ASSERT_EQ(Reference.ExitCode, 0);
    const std::string Topics = ReadBytes("t.cfg");
    const std::string List = ReadBytes("l.lst");
    ASSERT_NE(Topics.find("\"First file\""), std::string::npos);

    struct Case {
        const char* Title;
        ProgramRun Run;
    };
    std::vector<Case> Cases(4);
    Cases[0].Title = "standard output closed";
    Cases[0].Run.Args = Dorevo(Args);
    Cases[0].Run.CloseStdout = true;
    Cases[1].Title = "descriptors 0, 1 and 2 closed";
    Cases[1].Run.Args = ShellScript("exec \"$0\" \"$@\" <&- >&- 2>&-", Args);
    Cases[2].Title = "standard output on a full device";
    Cases[2].Run.Args = Dorevo(Args);
    Cases[2].Run.StdoutPath = "/dev/full";
    Cases[3].Title = "standard output into a reader that leaves after one byte";
    Cases[3].Run.Args = Prefixed({"/bin/bash", "-c", "\"$0\" \"$@\" | head -c1 >/dev/null; exit \"${PIPESTATUS[0]}\"",
                                  DOREVO_BINARY},
                                 Args);
    for (Case& C : Cases) {
        SCOPED_TRACE(C.Title);
        ASSERT_EQ(::unlink(HostPath("t.cfg").c_str()), 0);
        ASSERT_EQ(::unlink(HostPath("l.lst").c_str()), 0);
        C.Run.Args = Prefixed(Guard, C.Run.Args);
        C.Run.WorkingDirectory = Root;
        ChildResult Result = RunProgram(C.Run);
        EXPECT_EQ(Result.Signal, 0);
        EXPECT_EQ(Result.ExitCode, 0);
        EXPECT_EQ(ReadBytes("t.cfg"), Topics);
        EXPECT_EQ(ReadBytes("l.lst"), List);
    }
}

// ---- A fault signal from outside ----------------------------------------------------------------

// The program with its standard output on a small pipe that the test reads at its own pace.
class PipedRun {
public:
    PipedRun(const std::string& WorkingDirectory, const std::vector<std::string>& Args)
    {
        int Pipe[2];
        if (::pipe2(Pipe, O_CLOEXEC) != 0) std::abort();
        // One page: a program that writes more waits for the reader.
        Capacity = ::fcntl(Pipe[0], F_SETPIPE_SZ, 4096);
        std::vector<std::string> Command = Dorevo(Args);
        std::vector<char*> Argv;
        for (std::string& Arg : Command) Argv.push_back(Arg.data());
        Argv.push_back(nullptr);
        Pid = ::fork();
        if (Pid == 0) {
            if (::chdir(WorkingDirectory.c_str()) != 0) ::_exit(126);
            ::dup2(Pipe[1], STDOUT_FILENO);
            ::execv(Argv[0], Argv.data());
            ::_exit(127);
        }
        ::close(Pipe[1]);
        Out = Pipe[0];
    }
    PipedRun(const PipedRun&) = delete;
    PipedRun& operator=(const PipedRun&) = delete;
    ~PipedRun()
    {
        if (Out >= 0) ::close(Out);
        if (Pid > 0 && !Waited) {
            ::kill(Pid, SIGKILL);
            ::waitpid(Pid, nullptr, 0);
        }
    }

    // Reads until Text has come (true) or the output ends (false).
    bool ReadUntil(const std::string& Text)
    {
        while (Stdout.find(Text) == std::string::npos) {
            if (!ReadSome()) return false;
        }
        return true;
    }

    // Reads the rest and waits for the end.
    ChildResult Finish()
    {
        while (ReadSome()) {
        }
        ChildResult Result;
        int Status = 0;
        while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
        }
        Waited = true;
        if (WIFEXITED(Status)) Result.ExitCode = WEXITSTATUS(Status);
        if (WIFSIGNALED(Status)) Result.Signal = WTERMSIG(Status);
        Result.Stdout = Stdout;
        return Result;
    }

    pid_t Pid = -1;
    int Capacity = -1;  // bytes the pipe holds, -1 when unknown

private:
    bool ReadSome()
    {
        char Buffer[4096];
        for (;;) {
            ssize_t Got = ::read(Out, Buffer, sizeof Buffer);
            if (Got < 0 && errno == EINTR) continue;
            if (Got <= 0) return false;
            Stdout.append(Buffer, static_cast<std::size_t>(Got));
            return true;
        }
    }

    int Out = -1;
    bool Waited = false;
    std::string Stdout;
};

TEST_F(ProcessFaultsTest, AFaultSignalDuringTheScanGivesThe216Report)
{
    // 300 progress lines are some 24 KB: the scan cannot end while the test does not read.
    for (int Dir = 0; Dir < 300; ++Dir) MakeDir("lib/d" + std::to_string(Dir));
    PipedRun Run(Root, {"lib", "t.cfg", "l.lst"});
    ASSERT_GT(Run.Capacity, 0);
    ASSERT_LE(Run.Capacity, 8192);
    ASSERT_TRUE(Run.ReadUntil(ScanHeading("LIB\\") + Progress("LIB\\")));
    ASSERT_EQ(::kill(Run.Pid, SIGSEGV), 0);
    ChildResult Result = Run.Finish();
    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitCode, 216);
    EXPECT_EQ(Result.Stdout.rfind(Banner + Preparing + ScanHeading("LIB\\"), 0), 0U) << Escaped(Result.Stdout);
    EXPECT_EQ(Result.Stdout.find("files were found"), std::string::npos) << Escaped(Result.Stdout);
    EXPECT_TRUE(std::regex_search(
        Result.Stdout, std::regex("\rError number 216 at [0-9A-F]{8}\r\nCRITICAL ERROR: General Protection fault\\.\r\n$")))
        << Escaped(Result.Stdout);
    EXPECT_FALSE(Exists("t.cfg"));
}

TEST_F(ProcessFaultsTest, AnInterruptDuringTheHeaderCopyLeavesTheHeaderReadOnly)
{
    // The copy makes the read-only header writable while it reads it. A list that is a pipe
    // nobody reads holds the copy at the opening of the list, inside that window, for as long as
    // the test likes; a header of gigabytes would hold it there for seconds.
    MakeDir("lib");
    WriteBytes("lib/a.txt", "a");
    for (int Signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE("signal " + std::to_string(Signal));
        // The header of the round before is read-only: only root could write it again.
        ::unlink(HostPath("hdr.txt").c_str());
        MakeSparse("hdr.txt", 1LL << 30);
        ASSERT_EQ(::chmod(HostPath("hdr.txt").c_str(), 0444), 0);
        ::unlink(HostPath("l.lst").c_str());
        ASSERT_EQ(::mkfifo(HostPath("l.lst").c_str(), 0666), 0);
        PipedRun Run(Root, {"lib", "t.cfg", "l.lst", "hdr.txt"});
        ASSERT_TRUE(Run.ReadUntil(MakingList("L.LST")));
        auto ModeOfHeader = [&] {
            struct stat Info;
            return ::stat(HostPath("hdr.txt").c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
        };
        // Bounded: a copy window that never opens fails the test rather than stalling it.
        for (int Wait = 0; Wait < 10000 && ModeOfHeader() == 0444; ++Wait) ::usleep(1000);
        ASSERT_EQ(ModeOfHeader(), 0644U);
        ASSERT_EQ(::kill(Run.Pid, Signal), 0);
        ChildResult Result = Run.Finish();
        EXPECT_EQ(Result.Signal, Signal);
        EXPECT_EQ(Result.Stdout, Banner + Preparing + ScanHeading("LIB\\") + Progress("LIB\\") +
                                     ScanSummary("1", "LIB\\", "1") + MakingTopics("T.CFG") + MakingList("L.LST"))
            << Escaped(Result.Stdout);
        EXPECT_EQ(ModeOfHeader(), 0444U);
    }
}

// ---- The environment ------------------------------------------------------------------------------

TEST_F(ProcessFaultsTest, LocaleUmaskAndWorkingDirectoryChangeNothing)
{
    // Turkish locales upper-case "i" to a dotted capital: in ISO-8859-9 the byte 0xDD, in UTF-8
    // U+0130. Both are built here, so that the runs below really have them.
    const std::string Locales = HostPath("locales");
    MakeDir("locales");
    ASSERT_EQ(RunCommand(Root, {"/usr/bin/localedef", "-i", "tr_TR", "-f", "ISO-8859-9", Locales + "/tr_TR"}).ExitCode, 0);
    ASSERT_EQ(RunCommand(Root, {"/usr/bin/localedef", "-i", "tr_TR", "-f", "UTF-8", Locales + "/tr_TR.UTF-8"}).ExitCode,
              0);
    // Checked in a child: the C library keeps what LOCPATH made it load.
    ChildResult Loaded = RunInChild([&Locales] {
        ::setenv("LOCPATH", Locales.c_str(), 1);
        locale_t Byte = ::newlocale(LC_CTYPE_MASK, "tr_TR", locale_t{});
        locale_t Wide = ::newlocale(LC_CTYPE_MASK, "tr_TR.UTF-8", locale_t{});
        bool Turkish = Byte != locale_t{} && Wide != locale_t{} && ::toupper_l('i', Byte) == 0xDD &&
                       ::towupper_l(L'i', Wide) == 0x130;
        ::_exit(Turkish ? 0 : 1);
    });
    ASSERT_EQ(Loaded.ExitCode, 0) << "the Turkish locales do not upper-case i as Turkish does";

    WriteBytes("lib/index.txt", "");
    WriteBytes("lib/Liste.zip", "");
    WriteBytes("lib/\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.txt", "");  // "привет" in UTF-8
    WriteBytes("lib/sub/\xC4\xB1i.txt", "");  // a dotless i, which code page 866 lacks
    WriteBytes("lib/descript.ion", "INDEX.TXT Dotted i\r\nliste.zip \x88\xAD\xA4\xA5\xAA\xE1\r\n"
                                   "\xAF\xE0\xA8\xA2\xA5\xE2.txt Hello\r\n");
    WriteBytes("head.txt", "Header\r\n");
    WriteBytes("foot.txt", "Footer\r\n");
    // Absolute paths, so that the outputs and the console are the same from any directory.
    const std::vector<std::string> Args = {HostPath("lib"), HostPath("t.cfg"), HostPath("l.lst"), HostPath("head.txt"),
                                           HostPath("foot.txt")};

    ChildResult Plain = RunCommand(Root, Prefixed({"/usr/bin/env", "-i", "LC_ALL=C"}, Dorevo(Args)));
    ASSERT_EQ(Plain.ExitCode, 0) << Escaped(Plain.Stdout);
    const std::string Topics = ReadBytes("t.cfg");
    const std::string List = ReadBytes("l.lst");
    // Upper-cased by code page 866 alone: Latin, Cyrillic, and the dotless i left as it is.
    for (const std::string& Part : {std::string("\\INDEX.TXT"), std::string("\\LISTE.ZIP"),
                                    std::string("\\\x8F\x90\x88\x82\x85\x92.TXT"), std::string("\\SUB\\\xC4\xB1I.TXT")}) {
        EXPECT_NE(Topics.find(Part), std::string::npos) << Escaped(Part) << "\n" << Escaped(Topics);
    }
    EXPECT_EQ(Occurrences(List, "Dotted i\r\n") + Occurrences(List, " Hello\r\n") +
                  Occurrences(List, "\x88\xAD\xA4\xA5\xAA\xE1\r\n"),
              3U)
        << Escaped(List);

    for (const char* Locale : {"tr_TR", "tr_TR.UTF-8"}) {
        SCOPED_TRACE(Locale);
        ASSERT_EQ(::unlink(HostPath("t.cfg").c_str()), 0);
        ASSERT_EQ(::unlink(HostPath("l.lst").c_str()), 0);
        const std::string Script = std::string("umask 077 && cd / && exec /usr/bin/env LOCPATH='") + Locales +
                                   "' LANG=" + Locale + " LC_ALL=" + Locale + " \"$0\" \"$@\"";
        ChildResult Turkish = RunCommand(Root, ShellScript(Script, Args));
        EXPECT_EQ(Turkish.ExitCode, 0);
        EXPECT_EQ(Turkish.Stdout, Plain.Stdout);
        EXPECT_EQ(ReadBytes("t.cfg"), Topics);
        EXPECT_EQ(ReadBytes("l.lst"), List);
    }
}

} // namespace
