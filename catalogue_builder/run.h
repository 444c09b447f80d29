// Run sequence: the program's entry order, the five stored arguments, the one catalogue, the
// memory reserve and the shutdown report.
#pragma once

#include "catalogue_builder/file_catalogue.h"
#include "support/short_string.h"

#include <memory>

namespace catalogue_builder {

// The five command-line arguments as stored by Prepare: upper-cased, RootDir ending in "\",
// HeaderPath and FooterPath empty when not given.
struct RunPaths {
    ShortString RootDir;
    ShortString TopicsPath;
    ShortString ListPath;
    ShortString HeaderPath;
    ShortString FooterPath;
};

// Program-wide state, set by Prepare and read by the phases.
struct RunState {
    RunPaths Paths;
    std::unique_ptr<FileCatalogue> Catalogue;
    std::int64_t MemAtStart = 0;
};

RunState& Run();

// The whole run: exit report, Prepare, scan, topics file, list file, Shutdown. Returns the exit
// code of a normal end.
int RunProgram(int Argc, char** Argv);

// Banner, argument check, memory reserve, stored arguments, root check, empty catalogue.
// Returns only when the run can go on.
void Prepare();
// Prints the usage text and ends the process with exit code 0.
[[noreturn]] void ShowUsage();
// Destroys the catalogue, gives up the reserve and prints the memory report.
void Shutdown();
// False while the memory reserve is held or can be set aside again; true when it cannot.
bool LowMemory();

// The memory rule: a failed allocation gives up the reserve and is tried once more; with no
// reserve left it stops with run-time error 203.
void SetAsideMemoryReserve();
void GiveUpMemoryReserve() noexcept;
[[nodiscard]] bool MemoryReserveHeld() noexcept;

} // namespace catalogue_builder
