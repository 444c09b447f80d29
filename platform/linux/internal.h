// Pieces of the Linux host that its own modules share; never included outside platform/linux.
#pragma once

#include "platform/common/command_line.h"

namespace platform::linux_host {

// Keeps the command line for Arg and for creating new files with the spelling the user typed.
void KeepCommandLine(int Argc, char** Argv);
// The argument as it was given, bytes unchanged (1-based; empty beyond the count).
using common::OriginalArg;

// Finds out whether standard output is a terminal and which encoding it shows; called once at
// start, before any text is written.
void PrepareConsole() noexcept;

} // namespace platform::linux_host
