// Run sequence: the program's entry order, the five stored arguments, the one catalogue, the
// memory rule and the shutdown report.
#include "catalogue_builder/run.h"

#include "catalogue_builder/list_writer.h"
#include "catalogue_builder/topics_writer.h"
#include "catalogue_builder/tree_scan.h"
#include "exit_report/exit_report.h"
#include "platform/platform.h"
#include "support/console.h"
#include "support/file_helpers.h"

#include <new>

namespace catalogue_builder {

namespace {

constexpr std::string_view Banner = "\r\nList builder for Morrowdex [ver 0.5] // by Dorevo authors [dorevo@localhost]";
constexpr std::string_view UsageText =
    "Syntax:\r\n  Dorevo.exe <Directory> <Out Topics.cfg> <Out list> [ListHeader] [ListFooter]\r\n";

// The memory rule: with the reserve held, give it up and let the allocation try again; with no
// reserve left, the program cannot go on. The stop is raised here, so that its report names
// the run as its place.
void OnFailedAllocation()
{
    if (MemoryReserveHeld()) {
        GiveUpMemoryReserve();
        return;
    }
    platform::RunError(203);
}

// A directory or file that cannot be read for want of descriptors or memory, even once the host's
// helpers have given back theirs, would leave a gap in the outputs that nobody sees: the run stops.
void OnShortage(platform::Shortage What)
{
    support::Fatal(What == platform::Shortage::Memory ? "Out of memory !" : "Too many open files");
}

ShortString ArgumentUpper(int Index)
{
    return support::UpperStr(ShortString(platform::Arg(Index)));
}

// A path argument too long to be held whole would name some other file once cut, so the run
// stops before anything is created or read: the first such argument is shown upper-cased, cut
// to end in "...", as the scan shows the paths it skips.
void RefuseLongArguments()
{
    constexpr std::size_t ShownLength = 226;
    for (int Index = 1; Index <= 5; ++Index) {
        std::string_view Given = platform::Arg(Index);
        if (Given.size() <= ShortString::MaxLength) continue;
        support::Fatal(support::UpperStr(ShortString(Given.substr(0, ShownLength))) + "..." + ": path too long");
    }
}

} // namespace

RunState& Run()
{
    static RunState State;
    return State;
}

int RunProgram()
{
    exit_report::InstallExitReport();
    Prepare();
    RunState& State = Run();
    ScanTree(State.Paths.RootDir, *State.Catalogue);
    const ShortString LaterFiles[] = {State.Paths.ListPath, State.Paths.HeaderPath, State.Paths.FooterPath};
    WriteTopicsFile(State.Paths.TopicsPath, *State.Catalogue, LaterFiles);
    WriteListFile(State.Paths, *State.Catalogue);
    Shutdown();
    return 0;
}

void Prepare()
{
    support::SayLine(Banner);
    if (platform::ArgCount() < 3) ShowUsage();

    RunState& State = Run();
    // Measured before the reserve is taken, so that the reserve given up at shutdown evens out.
    State.MemAtStart = platform::HeapInUse();
    SetAsideMemoryReserve();
    std::set_new_handler(OnFailedAllocation);
    platform::OnShortage(OnShortage);

    support::SayLine(" \xFE Preparing");
    RefuseLongArguments();
    State.Paths.RootDir = support::AddBackslash(ArgumentUpper(1));
    State.Paths.TopicsPath = ArgumentUpper(2);
    State.Paths.ListPath = ArgumentUpper(3);
    State.Paths.HeaderPath = ArgumentUpper(4);
    State.Paths.FooterPath = ArgumentUpper(5);

    if (!support::DirExists(State.Paths.RootDir)) support::Fatal(State.Paths.RootDir + " doesn't exist");

    State.Catalogue = std::make_unique<FileCatalogue>();
}

void ShowUsage()
{
    support::SayLine(UsageText);
    platform::Exit(0);
}

void Shutdown()
{
    support::SayLine(" \xFE Shutdowning");
    RunState& State = Run();
    State.Catalogue.reset();
    GiveUpMemoryReserve();
    auto Leak = static_cast<std::int32_t>(platform::HeapInUse() - State.MemAtStart);
    support::SayLine("[memory leak = " + support::GroupedInt(Leak) + "]");
}

} // namespace catalogue_builder
