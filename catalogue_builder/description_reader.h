// Description files: "descript.ion" then "files.bbs" of one directory give one-line
// descriptions to that directory's catalogue entries.
#pragma once

#include "catalogue_builder/file_catalogue.h"
#include "support/short_string.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace catalogue_builder {

// In reading order; the scan leaves files of these names out of the catalogue in any case.
inline constexpr std::array<std::string_view, 2> DescriptionFileNames = {"descript.ion", "files.bbs"};

// A description file whose path would pass 255 characters counts as absent: cut to 255, the path
// could name another file.
[[nodiscard]] constexpr bool DescriptionPathFits(std::size_t DirLength, std::string_view FileName) noexcept
{
    return DirLength + FileName.size() <= ShortString::MaxLength;
}

// Reads both description files of Dir (upper-cased, ending in "\") and sets the Description of
// each entry they name that has none yet. Prints nothing.
void ReadDescriptions(const ShortString& Dir, FileCatalogue& Catalogue);

// One line of a description file: the name it gives (upper-cased) and its description.
struct DescriptionLine {
    ShortString Name;
    ShortString Description;
};
// Splits a line as read; false for a line that is empty once trimmed.
[[nodiscard]] bool ParseDescriptionLine(const ShortString& Line, DescriptionLine& Parsed) noexcept;
// Applies one line to the catalogue for the directory Dir.
void ApplyDescriptionLine(const ShortString& Dir, const ShortString& Line, FileCatalogue& Catalogue);

} // namespace catalogue_builder
