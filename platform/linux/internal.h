// Pieces of the Linux host that its own modules share; never included outside platform/linux.
#pragma once

namespace platform::linux_host {

// Keeps the command line for Arg and for creating new files with the spelling the user typed.
void KeepCommandLine(int Argc, char** Argv);

} // namespace platform::linux_host
