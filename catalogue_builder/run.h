// Run sequence: the program's entry order, the program-wide state (the stored arguments and the
// one catalogue) and the shutdown report. The phases it calls do not include it.
#pragma once

#include "catalogue_builder/file_catalogue.h"
#include "catalogue_builder/memory_reserve.h"
#include "catalogue_builder/run_paths.h"

#include <memory>

namespace catalogue_builder {

// Program-wide state, set by Prepare and read by the phases.
struct RunState {
    RunPaths Paths;
    std::unique_ptr<FileCatalogue> Catalogue;
    std::int64_t MemAtStart = 0;
};

RunState& Run();

// The whole run: exit report, Prepare, scan, topics file, list file, Shutdown. The arguments are
// the ones platform::Start kept. Returns the exit code of a normal end.
int RunProgram();

// Banner, argument check, memory reserve, stored arguments, root check, empty catalogue.
// Returns only when the run can go on.
void Prepare();
// Prints the usage text and ends the process with exit code 0.
[[noreturn]] void ShowUsage();
// Destroys the catalogue, gives up the reserve and prints the memory report.
void Shutdown();

} // namespace catalogue_builder
