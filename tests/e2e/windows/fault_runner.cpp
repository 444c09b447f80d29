// A test program for the Windows build: the whole Dorevo run, as dorevo.exe makes it, with one
// host call of the system-call table failing from its Nth use on. The plan comes from the
// environment as DOREVO_FAIL_CALL=<call>:<Nth>:<Win32 error>, the call numbered as in the table;
// without it the run is a plain one.
#include "catalogue_builder/run.h"
#include "platform/platform.h"
#include "platform/windows/syscalls.h"

#include <cstdio>
#include <cstdlib>

int main(int Argc, char** Argv)
{
    platform::Start(Argc, Argv);
    if (const char* Plan = std::getenv("DOREVO_FAIL_CALL")) {
        unsigned Call = 0;
        unsigned long long Nth = 0;
        unsigned long Error = 0;
        if (std::sscanf(Plan, "%u:%llu:%lu", &Call, &Nth, &Error) != 3 ||
            Call >= static_cast<unsigned>(platform::windows_host::Syscall::Count)) {
            return 125;
        }
        platform::windows_host::FailSyscall(static_cast<platform::windows_host::Syscall>(Call), Nth, Error, true);
    }
    platform::Exit(catalogue_builder::RunProgram());
}
