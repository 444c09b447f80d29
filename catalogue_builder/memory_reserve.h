// The memory reserve: a block set aside at the start and given up when an allocation fails, so
// that the run can finish what it is doing and stop in order (the run installs that rule).
#pragma once

namespace catalogue_builder {

// False while the memory reserve is held or can be set aside again; true when it cannot.
bool LowMemory();

void SetAsideMemoryReserve();
void GiveUpMemoryReserve() noexcept;
[[nodiscard]] bool MemoryReserveHeld() noexcept;

} // namespace catalogue_builder
