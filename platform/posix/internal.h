// Pieces of the POSIX layer that its own modules share; never included outside platform/posix.
#pragma once

namespace platform::posix {

// Keeps the command line for Arg and for creating new files with the spelling the user typed.
void KeepCommandLine(int Argc, char** Argv);

} // namespace platform::posix
