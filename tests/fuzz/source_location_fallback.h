// Fuzz build only: clang 14 lacks the builtin that the C++ library's <source_location> needs, so
// the header gives no std::source_location there. This stands in for it with the older builtins;
// with a compiler that has the real one, it adds nothing.
#pragma once

#include <source_location>

#if !defined(__cpp_lib_source_location)
#include <cstdint>

namespace std {

struct source_location {
    static constexpr source_location current(const char* File = __builtin_FILE(), const char* Function = __builtin_FUNCTION(),
                                             std::uint_least32_t Line = __builtin_LINE(),
                                             std::uint_least32_t Column = __builtin_COLUMN()) noexcept
    {
        source_location Place;
        Place.File = File;
        Place.Function = Function;
        Place.LineNumber = Line;
        Place.ColumnNumber = Column;
        return Place;
    }
    constexpr source_location() noexcept = default;
    constexpr const char* file_name() const noexcept { return File; }
    constexpr const char* function_name() const noexcept { return Function; }
    constexpr std::uint_least32_t line() const noexcept { return LineNumber; }
    constexpr std::uint_least32_t column() const noexcept { return ColumnNumber; }

private:
    const char* File = "";
    const char* Function = "";
    std::uint_least32_t LineNumber = 0;
    std::uint_least32_t ColumnNumber = 0;
};

} // namespace std
#endif
