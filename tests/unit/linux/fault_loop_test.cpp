// The fault loop: every allocation and every host call of a small complete run is made to fail,
// once and from then on, each in a child process, and every outcome is checked against the
// reactions the program defines for it. Also the allocation hook the loop relies on.
#include "catalogue_builder/kind_tags.h"
#include "catalogue_builder/list_writer.h"
#include "catalogue_builder/run.h"
#include "catalogue_builder/topics_writer.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/linux/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <new>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::linux_host::Syscall;
using support::ShortString;
using testing_support::ChildResult;
using testing_support::Escaped;
using testing_support::ReadHostFile;
using testing_support::RunInChild;

// ---- The allocation hook -------------------------------------------------------------------------

// One mark per nothrow allocation: "." when it was met, "x" when it came back empty.
template <std::size_t Count>
std::string AllocationPattern()
{
    char Marks[Count];
    for (std::size_t I = 0; I < Count; ++I) {
        // Called by name: a new-expression whose block is never used may be left out entirely.
        void* Block = ::operator new[](8, std::nothrow);
        Marks[I] = Block == nullptr ? 'x' : '.';
        ::operator delete[](Block);
    }
    return std::string(Marks, Count);
}

TEST(AllocationHook, FailsTheNthAttemptOnceOrFromThenOn)
{
    // Nothing else may allocate while a plan is armed, so the patterns are taken first and
    // checked afterwards.
    platform::FailAllocations(3, false);
    std::string Once = AllocationPattern<6>();
    platform::FailAllocations(2, true);
    std::string Onward = AllocationPattern<5>();
    platform::FailAllocations(0, true);
    std::string Cancelled = AllocationPattern<3>();
    platform::ResetAllocationCount();
    std::string Counted = AllocationPattern<4>();
    std::uint64_t Attempts = platform::AllocationCount();

    EXPECT_EQ(Once, "..x...");
    EXPECT_EQ(Onward, ".xxxx");
    EXPECT_EQ(Cancelled, "...");
    EXPECT_EQ(Attempts, 4U);
}

int RetriesSeen = 0;

TEST(AllocationHook, ARetryAfterTheNewHandlerIsAnAttemptOfItsOwn)
{
    // A failed attempt of the throwing form wakes the new-handler, and the retry is the next
    // attempt: failing once costs one handler call, failing from then on stops with 203.
    ChildResult Child = RunInChild([] {
        std::set_new_handler([] { ++RetriesSeen; });
        platform::ResetAllocationCount();
        platform::FailAllocations(1, false);
        void* Block = ::operator new[](16);
        std::uint64_t Attempts = platform::AllocationCount();
        ::operator delete[](Block);
        char Text[64];
        int Length = std::snprintf(Text, sizeof Text, "handler %d, attempts %llu", RetriesSeen,
                                   static_cast<unsigned long long>(Attempts));
        platform::ConsoleWrite(std::string_view(Text, static_cast<std::size_t>(Length)));
    });
    EXPECT_EQ(Child.Stdout, "handler 1, attempts 2");
    EXPECT_EQ(Child.ExitCode, 0);

    ChildResult Stopped = RunInChild([] {
        std::set_new_handler(nullptr);
        platform::FailAllocations(1, true);
        void* Block = ::operator new[](16);
        platform::ConsoleWrite(Block == nullptr ? "null" : "block");
    });
    EXPECT_EQ(Stopped.ExitCode, 203) << Escaped(Stopped.Stdout);
}

// ---- The tree and what a run over it may give ----------------------------------------------------

// Console texts of the program.
const std::string Banner = "\r\nList builder for Morrowdex [ver 0.5] // by Dorevo authors [dorevo@localhost]\r\n";
const std::string Preparing = " \xFE Preparing\r\n";
const std::string ScanHeading = " \xFE Serching for files in LIB\\:\r\n";
const std::string MakingTopics = " \xFE Making topics.cfg [OUT\\TOPICS.CFG]\r\n";
const std::string MakingList = " \xFE Making list [OUT\\FILES.LST]\r\n";
const std::string HeaderWarning = "Warning: Can't write ListHeader (HEADER.TXT)\r\n";
const std::string ShutdownReport = " \xFE Shutdowning\r\n[memory leak = 0]\r\n";
// The one scan warning a fault may bring: a link whose target cannot be resolved is taken for
// one that leads outside the tree.
const std::string LinkWarning = "Warning: Skipped LIB\\latest.txt: link leads outside LIB\\\r\n";

// The header ends in a Ctrl-Z, as DOS editors leave it, which the list loses when it is opened
// for appending.
const std::string HeaderBytes = "Library of files\r\n================\r\n\x1A";
const std::string HeaderPart = HeaderBytes.substr(0, HeaderBytes.size() - 1);
const std::string StaleTopics = "from an earlier run\r\n";
const std::string FooterBytes = "-- end of list --\r\nUpdated daily\r\n";

// The messages of the stops a fault may lead to.
const std::string RootMissing = "LIB\\ doesn't exist";
const std::string OutOfMemory = "Out of memory !";
const std::string CantCreateTopics = "Can't create OUT\\TOPICS.CFG";
const std::string CantWriteTopics = "Can't write OUT\\TOPICS.CFG";
const std::string CantCreateList = "Can't create OUT\\FILES.LST";
const std::string CantAppendList = "Can't append OUT\\FILES.LST";
const std::string CantWriteList = "Can't write OUT\\FILES.LST";
const std::string CantOpenFooter = "Can't open ListFooter (FOOTER.TXT)";
const std::string CantReadFooter = "Can't read ListFooter (FOOTER.TXT)";

struct TreeFile {
    const char* HostPath;      // below the tree's root
    std::string Bytes;
    const char* ProgramPath;   // as catalogued
    const char* Tag;           // in a clean run
    // The description of a clean run first ("" for none), then any other one a description
    // file gives it, which it gets when the first cannot be read.
    std::vector<std::string> Descriptions;
};

const std::vector<TreeFile>& TreeFiles()
{
    static const std::vector<TreeFile> Files = {
        {"lib/readme.txt", "Read me first\r\n", "LIB\\README.TXT", "", {"Start here"}},
        {"lib/big.txt", std::string(20000, 'b'), "LIB\\BIG.TXT", "[CUT] ", {"Long text", "Also long"}},
        {"lib/logo.gif", "GIF89a", "LIB\\LOGO.GIF", "[UUE] ", {"Company logo"}},
        {"lib/notes", "n", "LIB\\NOTES", "", {""}},
        {"lib/my file.doc", "doc", "LIB\\MY FILE.DOC", "", {"Quoted name"}},
        {"lib/latest.txt", "", "LIB\\LATEST.TXT", "", {"Newest notes"}},
        {"lib/docs/guide.doc", "guide", "LIB\\DOCS\\GUIDE.DOC", "", {"User guide"}},
        {"lib/docs/manual.txt", std::string(16384, 'm'), "LIB\\DOCS\\MANUAL.TXT", "[CUT] ", {""}},
        {"lib/docs/deep/tool.zip", "PK", "LIB\\DOCS\\DEEP\\TOOL.ZIP", "[UUE] ", {"Handy tool"}},
    };
    return Files;
}

struct Catalogued {
    std::string Path;
    std::vector<std::string> TopicVariants;  // the lines a run may give it, clean line first
    std::vector<std::string> Descriptions;   // of each variant
};

// The entries in catalogue order, each with every line a run over the tree as the program could
// see it may give: its description, another one or none, and its tag, or none where the size
// could not be read.
std::vector<Catalogued> CatalogueOfTree()
{
    std::vector<Catalogued> Entries;
    for (const TreeFile& File : TreeFiles()) {
        Catalogued Entry{File.ProgramPath, {}, {}};
        std::vector<std::string> Tags = {File.Tag};
        bool SizeDecides = catalogue_builder::SizeDecidesTag(ShortString(File.ProgramPath));
        if (SizeDecides && std::string(File.Tag) != "") Tags.push_back("");
        std::vector<std::string> Descriptions = File.Descriptions;
        if (Descriptions.front() != "") Descriptions.push_back("");
        for (const std::string& Tag : Tags) {
            for (const std::string& Description : Descriptions) {
                ShortString Line = catalogue_builder::ComposeTopicLine(ShortString(Tag), ShortString(File.ProgramPath),
                                                                       ShortString(Description));
                Entry.TopicVariants.emplace_back(Line.View());
                Entry.Descriptions.push_back(Description);
            }
        }
        Entries.push_back(std::move(Entry));
    }
    std::sort(Entries.begin(), Entries.end(), [](const Catalogued& A, const Catalogued& B) { return A.Path < B.Path; });
    return Entries;
}

// Splits text into its CR LF lines; false when a line lacks its CR LF or holds another CR or LF.
bool SplitLines(const std::string& Text, std::vector<std::string>& Lines)
{
    Lines.clear();
    std::size_t Start = 0;
    while (Start < Text.size()) {
        std::size_t End = Text.find("\r\n", Start);
        if (End == std::string::npos) return false;
        std::string Line = Text.substr(Start, End - Start);
        if (Line.find_first_of("\r\n") != std::string::npos) return false;
        Lines.push_back(std::move(Line));
        Start = End + 2;
    }
    return true;
}

// ---- One run ---------------------------------------------------------------------------------------

// Set in the child of a faulted run. Its leaks are measured by the program's own memory report,
// which the loop checks exactly; a leak check of each of several hundred children would cost
// more than all their runs together. The clean run keeps it.
bool InFaultedChild = false;

} // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off()
{
    return InFaultedChild ? 1 : 0;
}
#endif

namespace {

struct Fault {
    enum class Kind { None, Allocation, Call } What = Kind::None;
    Syscall Call = Syscall::Count;
    const char* CallName = "";
    int Error = 0;
    std::uint64_t Nth = 0;
    bool FromThenOn = false;
};

std::string Describe(const Fault& F)
{
    std::string Mode = F.FromThenOn ? " from then on" : " once";
    switch (F.What) {
    case Fault::Kind::None:
        return "clean run";
    case Fault::Kind::Allocation:
        return "allocation " + std::to_string(F.Nth) + Mode;
    case Fault::Kind::Call:
        return std::string(F.CallName) + " " + std::to_string(F.Nth) + " (" + std::to_string(F.Error) + ")" + Mode;
    }
    return {};
}

constexpr std::size_t CallKinds = static_cast<std::size_t>(Syscall::Count);

// The points a child's run passed, taken at its very end, in memory shared with the parent.
struct PointCounts {
    bool Filled = false;
    std::uint64_t Allocations = 0;
    std::uint64_t Calls[CallKinds] = {};
};

PointCounts* Points = nullptr;

// The first exit handler, so the last to run: every way out of the run passes here.
void RecordPoints()
{
    Points->Allocations = platform::AllocationCount();
    for (std::size_t Kind = 0; Kind < CallKinds; ++Kind) {
        Points->Calls[Kind] = platform::linux_host::SyscallCount(static_cast<Syscall>(Kind));
    }
    Points->Filled = true;
}

struct RunResult {
    ChildResult Child;
    bool Reached = true;  // the run came to the failing point
    bool TopicsMade = false;
    bool ListMade = false;
    std::string Topics;
    std::string List;
    std::string Stderr;
};

struct Verdict {
    std::string Outcome;  // the class of an allowed outcome
    std::string Wrong;    // what is wrong, empty when the outcome is allowed
};

class FaultLoop : public testing_support::TempTree {
protected:
    void SetUp() override
    {
        TempTree::SetUp();
        for (const TreeFile& File : TreeFiles()) {
            if (std::string(File.HostPath) != "lib/latest.txt") WriteBytes(File.HostPath, File.Bytes);
        }
        // A link that stays inside the tree is followed like the file it leads to.
        ASSERT_EQ(::symlink("readme.txt", HostPath("lib/latest.txt").c_str()), 0);
        WriteBytes("lib/descript.ion", "readme.txt Start here\r\nbig.txt Long text\r\n\"my file.doc\" Quoted name\r\n"
                                       "latest.txt Newest notes\r\n");
        WriteBytes("lib/files.bbs", "big.txt Also long\r\nlogo.gif Company logo\r\n");
        WriteBytes("lib/docs/descript.ion", "guide.doc User guide\r\n");
        WriteBytes("lib/docs/deep/files.bbs", "tool.zip Handy tool\r\n");
        MakeDir("lib/empty");
        MakeDir("out");
        // The child's standard error goes to a directory of its own, so that the directory the
        // program resolves its arguments in stays as it was.
        MakeDir("run");
        WriteBytes("header.txt", HeaderBytes);
        WriteBytes("footer.txt", FooterBytes);

        Arguments = {"dorevo", "lib", "out/topics.cfg", "out/files.lst", "header.txt", "footer.txt"};
        for (std::string& Argument : Arguments) Argv.push_back(Argument.data());
        Argv.push_back(nullptr);
        Entries = CatalogueOfTree();

        void* Shared = ::mmap(nullptr, sizeof(PointCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(Shared, MAP_FAILED);
        Points = new (Shared) PointCounts();
    }

    void TearDown() override
    {
        if (Points != nullptr) ::munmap(Points, sizeof(PointCounts));
        Points = nullptr;
        TempTree::TearDown();
    }

    // Runs the whole program in a child with the fault planned, from the same outputs every time.
    RunResult RunWith(const Fault& F)
    {
        std::string TopicsPath = HostPath("out/topics.cfg");
        std::string ListPath = HostPath("out/files.lst");
        std::string StderrPath = HostPath("run/stderr.txt");
        // The topics file is left from an earlier run and replaced; the list is new.
        WriteBytes("out/topics.cfg", StaleTopics);
        ::unlink(ListPath.c_str());
        ::unlink(StderrPath.c_str());
        *Points = PointCounts();
        Current = F;
        // A run whose every mode change was refused may have left it writable.
        if (HeaderMode != 0) ::chmod(HostPath("header.txt").c_str(), HeaderMode);
        // A directory changed within the file system's time granularity before a look is looked
        // at again (see the note below): once the outputs' directory has been still for longer,
        // each run makes its calls in the very same way.
        if (Settle) ::usleep(SettleMicroseconds);
        RunResult Result;
        Result.Child = RunInChild([&] {
            // A run that does not end is killed and shows up as a signal death.
            ::alarm(60);
            if (::chdir(Root.c_str()) != 0) ::_exit(126);
            // The program writes nothing to standard error: whatever arrives there is a
            // sanitizer's report.
            int Errors = ::open(StderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (Errors < 0) ::_exit(126);
            ::dup2(Errors, STDERR_FILENO);
            ::close(Errors);
            InFaultedChild = F.What != Fault::Kind::None;
            int Argc = static_cast<int>(Argv.size() - 1);
            platform::Start(Argc, Argv.data());
            platform::AddExitHandler(RecordPoints);
            platform::linux_host::ResetSyscallCounts();
            platform::ResetAllocationCount();
            if (F.What == Fault::Kind::Allocation) platform::FailAllocations(F.Nth, F.FromThenOn);
            if (F.What == Fault::Kind::Call) platform::linux_host::FailSyscall(F.Call, F.Nth, F.Error, F.FromThenOn);
            platform::Exit(catalogue_builder::RunProgram());
        });
        // Directory indexes are trusted only once their directory has been still for a moment,
        // so how many calls a run makes varies a little: a run that ended before the Nth call
        // was never faulted.
        if (Points->Filled && F.What == Fault::Kind::Allocation) Result.Reached = Points->Allocations >= F.Nth;
        if (Points->Filled && F.What == Fault::Kind::Call) {
            Result.Reached = Points->Calls[static_cast<std::size_t>(F.Call)] >= F.Nth;
        }
        Result.TopicsMade = ReadHostFile(TopicsPath) != StaleTopics;
        Result.ListMade = ::access(ListPath.c_str(), F_OK) == 0;
        Result.Topics = ReadHostFile(TopicsPath);
        Result.List = ReadHostFile(ListPath);
        Result.Stderr = ReadHostFile(StderrPath);
        return Result;
    }

    // Matches the topics lines to the tree's entries in catalogue order; Chosen gets the entry
    // and the description of each line. Empty when they match, else what is wrong.
    std::string MatchTopics(const std::string& Topics, std::size_t FileCount,
                            std::vector<std::pair<std::string, std::string>>& Chosen) const
    {
        Chosen.clear();
        std::vector<std::string> Lines;
        if (!SplitLines(Topics, Lines)) return "a topics line lacks its CR LF";
        if (Lines.size() != FileCount) {
            return "the topics file has " + std::to_string(Lines.size()) + " lines for " + std::to_string(FileCount) +
                   " files";
        }
        std::size_t Next = 0;
        for (const std::string& Line : Lines) {
            bool Found = false;
            while (!Found && Next < Entries.size()) {
                const Catalogued& Entry = Entries[Next++];
                for (std::size_t Variant = 0; Variant < Entry.TopicVariants.size() && !Found; ++Variant) {
                    if (Entry.TopicVariants[Variant] != Line) continue;
                    Chosen.emplace_back(Entry.Path, Entry.Descriptions[Variant]);
                    Found = true;
                }
            }
            if (!Found) return "topics line not from the tree, or out of order: " + Escaped(Line);
        }
        return {};
    }

    static std::string ListLines(const std::vector<std::pair<std::string, std::string>>& Chosen)
    {
        std::string Lines;
        for (const auto& [Path, Description] : Chosen) {
            Lines += catalogue_builder::ComposeListLine(ShortString(Path), ShortString(Description)).View();
            Lines += "\r\n";
        }
        return Lines;
    }

    Verdict Judge(const RunResult& R) const
    {
        const ChildResult& Child = R.Child;
        if (Child.Signal == SIGALRM) return {{}, "no end within 60 seconds"};
        if (Child.Signal != 0) return {{}, "killed by signal " + std::to_string(Child.Signal)};
        if (!R.Stderr.empty()) return {{}, "standard error: " + R.Stderr};
        if (ReadHostFile(HostPath("header.txt")) != HeaderBytes ||
            ReadHostFile(HostPath("footer.txt")) != FooterBytes) {
            return {{}, "the header or the footer changed"};
        }
        // Only a host that refuses every mode change from some point on cannot give the header
        // its mode back.
        bool ChmodRefused = Current.What == Fault::Kind::Call && Current.Call == Syscall::FchmodAt && Current.FromThenOn;
        if (HeaderMode != 0 && ModeOf("header.txt") != HeaderMode && !ChmodRefused) return {{}, "the header's mode changed to " + std::to_string(ModeOf("header.txt"))};
        const std::string& Out = Child.Stdout;
        if (!Out.starts_with(Banner)) return {{}, "the console does not start with the banner"};

        // The scan's part of the console: progress lines and nothing else but the one warning.
        static const std::regex Summary(
            "\r\n \xFE\xFE\xFE ([0-9,]+) files were found in LIB\\\\ \\[([0-9,]+) subdirs\\]\r\n");
        std::smatch Found;
        bool Scanned = std::regex_search(Out, Found, Summary);
        std::size_t FileCount = 0;
        std::string AfterScan;
        if (Scanned) {
            std::string Count = Found[1].str();
            Count.erase(std::remove(Count.begin(), Count.end(), ','), Count.end());
            FileCount = std::stoul(Count);
            AfterScan = Found.suffix().str();
            std::string ScanPart = Found.prefix().str().substr((Banner + Preparing).size());
            if (!ScanPart.starts_with(ScanHeading)) return {{}, "the scan heading is missing"};
            static const std::regex ProgressLine("    LIB\\\\[A-Z\\\\]* *\r");
            ScanPart = std::regex_replace(ScanPart.substr(ScanHeading.size()), ProgressLine, "");
            std::size_t At = 0;
            while ((At = ScanPart.find(LinkWarning)) != std::string::npos) ScanPart.erase(At, LinkWarning.size());
            if (!ScanPart.empty()) return {{}, "unexpected scan console: " + Escaped(ScanPart)};
        }

        if (Child.ExitCode == 0) {
            if (!Scanned || !Out.starts_with(Banner + Preparing)) return {{}, "exit 0 without a scan summary"};
            bool Warned = AfterScan == MakingTopics + MakingList + HeaderWarning + ShutdownReport;
            if (!Warned && AfterScan != MakingTopics + MakingList + ShutdownReport) {
                return {{}, "unexpected console after the scan: " + Escaped(AfterScan)};
            }
            std::vector<std::pair<std::string, std::string>> Chosen;
            std::string Mismatch = MatchTopics(R.Topics, FileCount, Chosen);
            if (!Mismatch.empty()) return {{}, "exit 0 with " + Mismatch};
            if (R.List != (Warned ? "" : HeaderPart) + ListLines(Chosen) + FooterBytes) {
                return {{}, "exit 0 with a list file that does not match its topics: " + Escaped(R.List)};
            }
            if (Warned) return {"exit 0, header warning, list without its header", {}};
            if (Out.find(LinkWarning) != std::string::npos) return {"exit 0, link left out with a warning", {}};
            bool AsClean = R.Topics == Clean.Topics && R.List == Clean.List && Out == Clean.Child.Stdout;
            if (AsClean && Chosen.size() == Entries.size()) {
                return {"exit 0, outputs as in the clean run", {}};
            }
            return {"exit 0, unreadable listing, description or size passed over", {}};
        }

        if (Child.ExitCode == 203) {
            static const std::regex Report("Error number 203( in [a-z_]+\\.cpp, line [0-9,]+| at [0-9A-F]{8})\r\n"
                                           "CRITICAL ERROR: Heap overflow error\\.\r\n$");
            if (!std::regex_search(Out, Report)) return {{}, "exit 203 without its report"};
            return {"exit 203, heap overflow report", {}};
        }

        if (Child.ExitCode != 255) return {{}, "exit code " + std::to_string(Child.ExitCode)};
        if (!Out.starts_with(Banner + Preparing)) return {{}, "a stop before the memory rule was in force"};
        std::size_t ErrorAt = Out.rfind("Error: ");
        if (ErrorAt == std::string::npos || !Out.ends_with("\r\n\r\n")) return {{}, "exit 255 without an error line"};
        std::string Message = Out.substr(ErrorAt + 7, Out.size() - ErrorAt - 11);
        std::string Ending = "Error: " + Message + "\r\n\r\n";
        std::string Outcome = "exit 255, " + Message;

        if (Message == RootMissing) {
            if (Out != Banner + Preparing + Ending || R.TopicsMade || R.ListMade) {
                return {{}, "the root check stopped late"};
            }
            return {Outcome, {}};
        }
        if (Message == OutOfMemory) {
            if (Scanned || R.TopicsMade || R.ListMade) return {{}, "out of memory outside the scan"};
            return {Outcome, {}};
        }
        if (!Scanned) return {{}, "stopped in the scan with " + Message};
        if (Message == CantCreateTopics || Message == CantWriteTopics) {
            if (AfterScan != MakingTopics + Ending || R.ListMade) return {{}, "the topics step stopped wrongly"};
            return {Outcome, {}};
        }
        bool ListStop = Message == CantCreateList || Message == CantAppendList || Message == CantWriteList ||
                        Message == CantOpenFooter || Message == CantReadFooter;
        if (!ListStop) return {{}, "unexpected error line: " + Escaped(Message)};
        bool Warned = AfterScan == MakingTopics + MakingList + HeaderWarning + Ending;
        if (!Warned && AfterScan != MakingTopics + MakingList + Ending) {
            return {{}, "unexpected console after the scan: " + Escaped(AfterScan)};
        }
        // The list step begins only once the topics file is complete.
        std::vector<std::pair<std::string, std::string>> Chosen;
        std::string Mismatch = MatchTopics(R.Topics, FileCount, Chosen);
        if (!Mismatch.empty()) return {{}, "a stop in the list step with " + Mismatch};
        std::string Complete = (Warned ? "" : HeaderPart) + ListLines(Chosen) + FooterBytes;
        bool FooterStop = Message == CantOpenFooter || Message == CantReadFooter;
        if (FooterStop && R.List != Complete.substr(0, Complete.size() - FooterBytes.size())) {
            return {{}, "the footer stop lost list lines: " + Escaped(R.List)};
        }
        // The copied header stays, cut at its Ctrl-Z or not yet.
        if (Message == CantAppendList) {
            if (R.List != HeaderBytes && R.List != HeaderPart) {
                return {{}, "the append stop left more than the header: " + Escaped(R.List)};
            }
            return {Outcome, {}};
        }
        // Once a write has failed, nothing further reaches the file.
        if (!Complete.starts_with(R.List)) return {{}, "the list holds what it should not: " + Escaped(R.List)};
        if (Warned) Outcome += ", after the header warning";
        return {Outcome, {}};
    }

    struct Swept {
        std::uint64_t Once = 0;        // faulted runs, failing once
        std::uint64_t FromThenOn = 0;  // faulted runs, failing from then on
    };

    // Fails every point of one kind in both modes, N = 1, 2, ... until a run no longer reaches
    // the Nth; adds the outcomes. Every run is judged, the last one too.
    Swept Sweep(Fault F, std::map<std::string, int>& Outcomes)
    {
        Swept Faulted;
        for (bool FromThenOn : {false, true}) {
            F.FromThenOn = FromThenOn;
            // Far beyond any run over this tree: a loop that does not end is a fault of its own.
            constexpr std::uint64_t Limit = 2000;
            for (F.Nth = 1; F.Nth <= Limit; ++F.Nth) {
                Last = RunWith(F);
                Verdict V = Judge(Last);
                if (!V.Wrong.empty()) {
                    ADD_FAILURE() << Describe(F) << ": " << V.Wrong << "\nconsole: " << Escaped(Last.Child.Stdout);
                    ++Outcomes["WRONG"];
                } else if (Last.Reached) {
                    ++Outcomes[V.Outcome];
                }
                // A run that died before its end tells nothing of the points after it.
                if (!Last.Reached || !Points->Filled) break;
                ++(FromThenOn ? Faulted.FromThenOn : Faulted.Once);
            }
            EXPECT_LE(F.Nth, Limit) << Describe(F);
        }
        return Faulted;
    }

    // The clean run gives exactly the tree's catalogue.
    void RunClean()
    {
        Clean = RunWith(Fault{});
        ASSERT_TRUE(Points->Filled) << Escaped(Clean.Child.Stdout);
        std::string Topics;
        for (const Catalogued& Entry : Entries) Topics += Entry.TopicVariants.front() + "\r\n";
        ASSERT_EQ(Clean.Child.ExitCode, 0) << Escaped(Clean.Child.Stdout);
        ASSERT_EQ(Clean.Topics, Topics);
        std::vector<std::pair<std::string, std::string>> Chosen;
        ASSERT_EQ(MatchTopics(Clean.Topics, Entries.size(), Chosen), "");
        ASSERT_EQ(Clean.List, HeaderPart + ListLines(Chosen) + FooterBytes);
        Verdict V = Judge(Clean);
        ASSERT_EQ(V.Outcome, "exit 0, outputs as in the clean run") << V.Wrong;
    }

    static void Report(const std::string& Title, const std::map<std::string, int>& Outcomes)
    {
        std::printf("%s\n", Title.c_str());
        for (const auto& [Outcome, Count] : Outcomes) std::printf("  %5d  %s\n", Count, Outcome.c_str());
        std::fflush(stdout);
    }

    [[nodiscard]] mode_t ModeOf(const std::string& Relative) const
    {
        struct stat Info;
        return ::stat(HostPath(Relative).c_str(), &Info) == 0 ? Info.st_mode & 07777 : 0;
    }

    // Sweeps every host call of the table and reports the outcomes under Title, with each call's
    // counts; gives the runs added up.
    Swept SweepHostCalls(const std::string& Title)
    {
        std::map<std::string, int> Outcomes;
        std::string PerKind;
        struct Kind {
            Syscall Call;
            const char* Name;
            int Error;
        };
        // Each call fails with an error it meets on a real machine.
        const Kind Kinds[] = {
            {Syscall::OpenAt, "openat", EACCES},     {Syscall::Read, "read", EIO},
            {Syscall::Write, "write", ENOSPC},       {Syscall::Close, "close", EIO},
            {Syscall::Fstat, "fstat", EIO},          {Syscall::FstatAt, "fstatat", EACCES},
            {Syscall::GetDents, "getdents64", EIO},  {Syscall::Lseek, "lseek", EIO},
            {Syscall::Ftruncate, "ftruncate", EIO},  {Syscall::FchmodAt, "fchmodat", EPERM},
            {Syscall::Futimens, "futimens", EPERM},  {Syscall::RealPath, "realpath", EACCES},
            {Syscall::ReadLink, "readlink", EACCES}, {Syscall::ClockGetTime, "clock_gettime", EINVAL},
            {Syscall::OpenBeneath, "openat2", EACCES},
        };
        static_assert(std::size(Kinds) == CallKinds);
        Swept Faulted;
        for (const Kind& K : Kinds) {
            Fault F;
            F.What = Fault::Kind::Call;
            F.Call = K.Call;
            F.CallName = K.Name;
            F.Error = K.Error;
            Swept Runs = Sweep(F, Outcomes);
            Faulted.Once += Runs.Once;
            Faulted.FromThenOn += Runs.FromThenOn;
            PerKind.append(PerKind.empty() ? "" : ", ").append(K.Name).append(" ").append(std::to_string(Runs.Once));
            PerKind.append("+").append(std::to_string(Runs.FromThenOn));
        }
        EXPECT_GT(Faulted.Once, 0U);
        Report(Title + ": " + std::to_string(Faulted.Once) + " failing once + " + std::to_string(Faulted.FromThenOn) +
                   " failing from then on (" + PerKind + ")",
               Outcomes);
        LastPerKind = PerKind;
        LastOutcomes = Outcomes;
        return Faulted;
    }

    static constexpr useconds_t SettleMicroseconds = 30000;
    bool Settle = false;                       // each run waits for its directories to be still
    std::string LastPerKind;                   // of the latest sweep: each call's counts
    std::map<std::string, int> LastOutcomes;  // and its outcomes

    std::vector<std::string> Arguments;
    std::vector<char*> Argv;
    std::vector<Catalogued> Entries;
    RunResult Clean;
    RunResult Last;
    Fault Current;        // the fault of the run being judged
    mode_t HeaderMode = 0;  // when set, the mode the header must keep through every run
};

TEST_F(FaultLoop, EveryAllocationFailsOnceAndFromThenOn)
{
    RunClean();
    ASSERT_FALSE(HasFatalFailure());
    std::map<std::string, int> Outcomes;
    Fault F;
    F.What = Fault::Kind::Allocation;
    Swept Faulted = Sweep(F, Outcomes);
    EXPECT_GT(Faulted.Once, 0U);
    Report("allocation points: " + std::to_string(Faulted.Once) + " failing once + " +
               std::to_string(Faulted.FromThenOn) + " failing from then on",
           Outcomes);
    RecordProperty("AllocationPointsOnce", static_cast<int>(Faulted.Once));
    RecordProperty("AllocationPointsFromThenOn", static_cast<int>(Faulted.FromThenOn));
}

TEST_F(FaultLoop, EveryHostCallFailsOnceAndFromThenOn)
{
    RunClean();
    ASSERT_FALSE(HasFatalFailure());
    Swept Faulted = SweepHostCalls("system-call points");
    RecordProperty("SystemCallPointsOnce", static_cast<int>(Faulted.Once));
    RecordProperty("SystemCallPointsFromThenOn", static_cast<int>(Faulted.FromThenOn));
}

// Without reading ahead, every host call is made by the program's own thread in the program's own
// order: two sweeps over a tree left still meet the very same fault points, with the very same
// outcomes.
TEST_F(FaultLoop, WithoutReadingAheadEverySweepMeetsTheSameHostCalls)
{
    ASSERT_EQ(::setenv("DOREVO_READ_AHEAD", "0", 1), 0);
    Settle = true;
    RunClean();
    if (!HasFatalFailure()) {
        (void)SweepHostCalls("system-call points without reading ahead");
        const std::string FirstPerKind = LastPerKind;
        const std::map<std::string, int> FirstOutcomes = LastOutcomes;
        (void)SweepHostCalls("the same, again");
        EXPECT_EQ(LastPerKind, FirstPerKind);
        EXPECT_EQ(LastOutcomes, FirstOutcomes);
    }
    ::unsetenv("DOREVO_READ_AHEAD");
}

TEST_F(FaultLoop, AReadOnlyHeaderKeepsItsModeWhateverHostCallFails)
{
    // The copy makes the header writable while it reads it; whatever fails, the header ends as
    // it was. Its copy is read-only too, so the clean run stops when the list is to be appended.
    ASSERT_EQ(::chmod(HostPath("header.txt").c_str(), 0444), 0);
    HeaderMode = 0444;
    Clean = RunWith(Fault{});
    ASSERT_EQ(Clean.Child.ExitCode, 255) << Escaped(Clean.Child.Stdout);
    ASSERT_TRUE(Clean.Child.Stdout.ends_with(MakingList + "Error: " + CantAppendList + "\r\n\r\n")) << Escaped(Clean.Child.Stdout);
    ASSERT_EQ(Clean.List, HeaderBytes);
    Verdict V = Judge(Clean);
    ASSERT_EQ(V.Wrong, "");
    (void)SweepHostCalls("system-call points with a read-only header");
}

} // namespace
