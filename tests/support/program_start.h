// Starts the host layer in a test as the program's entry does, with the program's name alone.
#pragma once

#include "platform/platform.h"

namespace testing_support {

inline void StartAsTheProgram()
{
    char Program[] = "dorevo";
    char* Argv[] = {Program, nullptr};
    platform::Start(1, Argv);
}

} // namespace testing_support
