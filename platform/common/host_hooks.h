// What a host must do for the host-neutral halves of the contract's services in this folder (the
// program end, the heap): each host folder defines every hook below, with its own calls only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::host {

// ---- Program end ---------------------------------------------------------------------------------

// The first byte of the program's image: code addresses are shown as offsets from it, so that
// they name the same place in the file on every run whatever the load address.
std::uintptr_t ImageStart() noexcept;
// Ends the process at once with Code: no handler, no static destructor runs. Safe after a fault.
[[noreturn]] void EndProcess(int Code) noexcept;
// Called by Exit before the C runtime's end: stops what runs beside the program's own thread.
void BeforeExit() noexcept;
// Called after the exit handlers at every end, a fault's included: gives back what the process
// changed outside itself for the run.
void AfterExitHandlers() noexcept;

// ---- Heap -----------------------------------------------------------------------------------------

// A block of Size bytes (never 0) from the C runtime, aligned to Align when it is not 0 (then a
// power of two, at least the size of a pointer); null when there is none. Never counted.
void* HeapBlock(std::size_t Size, std::size_t Align) noexcept;
// The room a block from HeapBlock really takes, as the C runtime reports it: the same from its
// taking to its release, so that the heap count returns to its former value.
std::size_t HeapBlockRoom(void* Block, std::size_t Align) noexcept;
// Gives a block from HeapBlock back, with the Align it was taken with.
void FreeHeapBlock(void* Block, std::size_t Align) noexcept;

} // namespace platform::host
