// The cache generation: what was read of a directory within one generation (a listing's own
// reading, the description files read ahead with it) stands for that directory until the
// generation ends.
//
// A tree read (OpenMode::ReadTreeRegular) may take the spellings of a name from the snapshot the
// latest complete listing of its directory left, for as long as the program has done nothing
// since that could change the directory: every listing opened, every open other than a tree read
// and every change of attributes begins a new generation, and the services that do these call
// NewCacheGeneration first. The contract states this at OpenMode::ReadTreeRegular, so the program
// relies on nothing unwritten and takes no part. Generations are kept, rather than every tree read
// checking its directory afresh, because a tree read right after the listing of its directory (the
// description files of each directory) is the common case, and the listing's own reading then
// answers it without one more system call.
//
// The counter belongs to the program's own thread; helpers neither read nor move it. Linux only:
// the Windows host keeps no index of a listing and reads description files when due, so nothing
// there stands for a directory beyond one call.
#pragma once

#include <cstdint>

namespace platform::linux_host {

// Ends the current generation: nothing read before stands for a directory any longer.
void NewCacheGeneration() noexcept;
// The generation now (never 0, which stands for none).
[[nodiscard]] std::uint64_t CurrentCacheGeneration() noexcept;

} // namespace platform::linux_host
