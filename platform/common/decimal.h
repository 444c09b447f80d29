// Decimal numbers written into a caller's buffer: no heap, no locale, no library state, so the
// same routine serves the console messages and the reports written from a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::common {

// A sign and the 19 digits of the largest 64-bit magnitude.
inline constexpr std::size_t MaxDecimalLength = 20;

// Writes Value in decimal, "-" first when it is negative, into Out (MaxDecimalLength bytes of
// room) and gives the length. Async-signal-safe.
constexpr std::size_t FormatDecimal(std::int64_t Value, char* Out) noexcept
{
    // The magnitude is worked unsigned so that the most negative value has one.
    std::uint64_t Magnitude = Value < 0 ? 0 - static_cast<std::uint64_t>(Value) : static_cast<std::uint64_t>(Value);
    char Digits[MaxDecimalLength] = {};
    std::size_t Count = 0;
    do {
        Digits[Count++] = static_cast<char>('0' + Magnitude % 10);
        Magnitude /= 10;
    } while (Magnitude != 0);
    std::size_t Length = 0;
    if (Value < 0) Out[Length++] = '-';
    while (Count > 0) Out[Length++] = Digits[--Count];
    return Length;
}

} // namespace platform::common
