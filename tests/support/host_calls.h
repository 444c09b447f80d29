// The host layer's system-call table, put back to the real calls after a test, on every host,
// and where the test program's image starts, from which the host reports code addresses.
#pragma once

#include <cstdint>

namespace testing_support {

void RestoreHostCalls();

// The first byte of this program's image: a run-time error's code address is an offset from it.
std::uintptr_t ImageStart();

} // namespace testing_support
