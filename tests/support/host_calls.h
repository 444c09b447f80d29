// The host layer's system-call table, put back to the real calls after a test, on every host.
#pragma once

namespace testing_support {

void RestoreHostCalls();

} // namespace testing_support
