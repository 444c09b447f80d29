// The run-time error message table: number to class and meaning.
#pragma once

#include <cstdint>
#include <string_view>

namespace exit_report {

// "DOS ERROR: " for 1-18, "I/O ERROR: " for 100-106, "CRITICAL ERROR: " for 150-162 and
// 200-216; the empty text for every other number (the report then ends after its first line).
[[nodiscard]] std::string_view ErrorClassOf(std::int32_t Number) noexcept;
// The message of a number of the class ranges; "Unknown Error." for one without a row.
[[nodiscard]] std::string_view ErrorMessageOf(std::int32_t Number) noexcept;

} // namespace exit_report
