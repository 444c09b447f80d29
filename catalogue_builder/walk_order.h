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

// The Names the order is made of, by slot (the entries numbered in insertion order).
class NamesBySlot {
public:
    [[nodiscard]] virtual std::string_view NameOf(std::uint32_t Slot) const noexcept = 0;

protected:
    ~NamesBySlot() = default;
};

// Fills Order with every slot, in walk order. DirectoryOf gives each slot's directory part as a
// number; Parts gives, by number, an entry whose Name holds that part and the part's length.
void MakeWalkOrder(const NamesBySlot& Names, const std::vector<std::uint32_t>& DirectoryOf,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& Parts, std::vector<std::uint32_t>& Order);

} // namespace catalogue_builder
