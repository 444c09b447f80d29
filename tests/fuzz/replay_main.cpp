// Corpus replay: feeds the empty input and then every file of the directories (or the files)
// given on the command line to a fuzz target, in name order, so that the seed corpus runs in
// ctest without the fuzzer. A broken rule aborts; the input last named on stderr is the culprit.
// The replay keeps the scratch files on disk, so every seed also makes the real round trip through
// the file system that the fuzzer serves from memory.
#include "tests/fuzz/fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

namespace fs = std::filesystem;

bool ReadWhole(const fs::path& Path, std::vector<std::uint8_t>& Bytes)
{
    std::ifstream In(Path, std::ios::binary);
    if (!In) return false;
    Bytes.assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
    return !In.bad();
}

// The inputs an argument names: the regular files of a directory in name order, or the file.
bool CollectInputs(const fs::path& Argument, std::vector<fs::path>& Inputs)
{
    std::error_code Error;
    if (!fs::is_directory(Argument, Error)) {
        if (!fs::is_regular_file(Argument, Error)) return false;
        Inputs.push_back(Argument);
        return true;
    }
    std::vector<fs::path> Found;
    for (fs::directory_iterator It(Argument, Error), End; !Error && It != End; It.increment(Error)) {
        if (It->is_regular_file(Error)) Found.push_back(It->path());
    }
    if (Error) return false;
    std::sort(Found.begin(), Found.end());
    Inputs.insert(Inputs.end(), Found.begin(), Found.end());
    return true;
}

} // namespace

int main(int Argc, char** Argv)
{
    if (Argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR_OR_FILE...\n", Argv[0]);
        return 2;
    }
    fuzz_support::ContentOnDisk();
    std::vector<fs::path> Inputs;
    for (int I = 1; I < Argc; ++I) {
        if (!CollectInputs(Argv[I], Inputs)) {
            std::fprintf(stderr, "cannot read %s\n", Argv[I]);
            return 2;
        }
    }
    // An empty corpus would pass while testing nothing.
    if (Inputs.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 2;
    }
    std::fprintf(stderr, "replaying the empty input\n");
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::vector<std::uint8_t> Bytes;
    for (const fs::path& Input : Inputs) {
        if (!ReadWhole(Input, Bytes)) {
            std::fprintf(stderr, "cannot read %s\n", Input.c_str());
            return 2;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", Input.c_str(), Bytes.size());
        LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    }
    std::printf("%zu inputs replayed\n", Inputs.size() + 1);
    return 0;
}
