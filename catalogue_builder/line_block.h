// Line blocks for the two writers: lines composed in place in a large buffer and handed to the
// file in whole blocks, and the name part of a catalogued path.
#pragma once

#include "support/short_string.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace catalogue_builder {

using support::ShortString;

// Lines composed in place, one after another, each keeping its first 255 characters as a
// ShortString would and ended with CR LF. The writers hand the file whole blocks of lines: a
// block at least as large as the file's own buffer goes out without being copied again.
class LineBlock {
public:
    static constexpr std::size_t WriterCapacity = 256 * 1024;

    // Capacity is the size at which the block counts as full; one line always fits beyond it.
    explicit LineBlock(std::size_t Capacity)
        : Capacity(Capacity), Bytes(std::make_unique_for_overwrite<char[]>(Capacity + ShortString::MaxLength + 2))
    {
    }
    void Append(std::string_view Text) noexcept
    {
        std::size_t Take = std::min(Text.size(), LineStart + ShortString::MaxLength - Length);
        if (Take == 0) return;
        std::memcpy(Bytes.get() + Length, Text.data(), Take);
        Length += Take;
    }
    void PadTo(std::size_t Width) noexcept
    {
        if (Length - LineStart >= Width) return;
        std::memset(Bytes.get() + Length, ' ', LineStart + Width - Length);
        Length = LineStart + Width;
    }
    // The line being composed.
    [[nodiscard]] std::string_view Line() const noexcept { return {Bytes.get() + LineStart, Length - LineStart}; }
    void EndLine() noexcept
    {
        Bytes[Length++] = '\r';
        Bytes[Length++] = '\n';
        LineStart = Length;
    }
    [[nodiscard]] bool Full() const noexcept { return Length >= Capacity; }
    // The whole lines composed so far; the block starts afresh.
    [[nodiscard]] std::string_view Take() noexcept
    {
        std::string_view Lines(Bytes.get(), LineStart);
        Length = 0;
        LineStart = 0;
        return Lines;
    }

private:
    std::size_t Capacity;
    std::unique_ptr<char[]> Bytes;
    std::size_t Length = 0;
    std::size_t LineStart = 0;
};

// The name part of a path: after the last separator, up to its last dot.
[[nodiscard]] std::string_view NamePart(std::string_view Path) noexcept;

} // namespace catalogue_builder
