// What tests need of the host beneath the platform layer, on every host: the system-call table put
// back to the real calls after a test, failures planned in it, a standard output that no longer
// takes anything, and where the test program's image starts.
#pragma once

#include <cstdint>

namespace testing_support {

void RestoreHostCalls();

// The Nth use (1-based, from this call) of the host's file write fails as on a full disk, or of
// its file read with an I/O error; once only. RestoreHostCalls cancels the plan.
void FailFileWrite(std::uint64_t Nth);
void FailFileRead(std::uint64_t Nth);

// Standard output becomes a pipe whose reading end is closed: every later write to it fails.
void BreakStandardOutput();

// The first byte of this program's image: a run-time error's code address is an offset from it.
std::uintptr_t ImageStart();

} // namespace testing_support
