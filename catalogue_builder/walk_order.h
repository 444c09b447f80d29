// Walk order: the slots of the catalogue's entries in the byte order of their Names; among equal
// Names the later-inserted entry comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace catalogue_builder {

// The length of a Name's directory part: up to and including its last backslash.
[[nodiscard]] std::size_t DirectoryPartLength(std::string_view Name) noexcept;

class FileCatalogue;

// Gives the Name of the catalogue's entry in a slot (the entries numbered in insertion order).
using NameOfSlot = std::string_view (*)(const FileCatalogue& Catalogue, std::uint32_t Slot) noexcept;

// Fills Order with every slot of the catalogue, in walk order. DirectoryOf gives each slot's
// directory part as a number; Parts gives, by number, an entry whose Name holds that part and the
// part's length.
void MakeWalkOrder(const FileCatalogue& Catalogue, NameOfSlot NameOf, const std::vector<std::uint32_t>& DirectoryOf,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Parts, std::vector<std::uint32_t>& Order);

} // namespace catalogue_builder
