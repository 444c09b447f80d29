// Program entry: runs the sequence and nothing else.
#include "catalogue_builder/run.h"
#include "platform/platform.h"

int main(int Argc, char** Argv)
{
    platform::Start(Argc, Argv);
    platform::Exit(catalogue_builder::RunProgram());
}
