// Hints to the processor about memory the program will soon read. They change no result: a
// compiler without them gets a routine that does nothing.
#pragma once

namespace support {

// Asks for the memory at Place to be brought near the processor; Place need not be valid.
inline void PrefetchForRead(const void* Place) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(Place);
#else
    static_cast<void>(Place);
#endif
}

} // namespace support
