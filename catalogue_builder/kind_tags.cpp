// File kind tags: the extension lists, and the size rule for text files and files without an
// extension.
#include "catalogue_builder/kind_tags.h"

#include "platform/common/letter_case.h"
#include "support/file_helpers.h"

#include <array>

namespace catalogue_builder {

namespace {

[[nodiscard]] bool Listed(std::string_view List, const ShortString& Token) noexcept
{
    return support::PosInBuffer(List.data(), static_cast<std::uint16_t>(List.size()), Token) > 0;
}

// The rule as the lists read it: the extension (its dots trimmed, lower-cased) between commas is
// searched in each list. Used where an extension holds a comma, which can match across entries.
[[nodiscard]] KindRule RuleByListSearch(const ShortString& Path) noexcept
{
    ShortString Ext = support::LowerStr(support::TrimSet(support::ExtOf(Path), support::CharSet{'.'}));
    // Commas on both sides make a token match a whole entry only, never part of one.
    ShortString Token = "," + Ext + ",";
    if (Listed(ImageExtensions, Token)) return KindRule::Uue;
    if (Listed(ArchiveExtensions, Token)) return KindRule::Uue;
    if (Listed(TextExtensions, Token) || Ext.Empty()) return KindRule::SizeDecides;
    return KindRule::Empty;
}

// Every topics line asks for its rule, so the list entries are kept packed into words: an
// extension without a comma is then one of them exactly or none, found without a text search.
constexpr std::size_t MaxPackedLength = 8;

struct PackedExtension {
    std::uint64_t Bytes = 0;
    std::size_t Length = 0;
    KindRule Rule = KindRule::Empty;
};

constexpr std::uint64_t PackBytes(std::string_view Text) noexcept
{
    std::uint64_t Bytes = 0;
    for (std::size_t I = 0; I < Text.size(); ++I) Bytes |= std::uint64_t{static_cast<unsigned char>(Text[I])} << (8 * I);
    return Bytes;
}

// A small open-addressed table, filled in the order the lists are searched so that the first
// entry found keeps its place; at most a quarter full, so a probe run is short.
constexpr unsigned TableBits = 8;
constexpr std::size_t TableSize = std::size_t{1} << TableBits;

constexpr std::size_t SlotOf(std::uint64_t Bytes) noexcept
{
    return static_cast<std::size_t>((Bytes * 0x9E3779B97F4A7C15ULL) >> (64 - TableBits));
}

using PackedTable = std::array<PackedExtension, TableSize>;

constexpr void PackList(PackedTable& Table, std::string_view List, KindRule Rule) noexcept
{
    std::size_t Start = 1;
    for (std::size_t I = 1; I < List.size(); ++I) {
        if (List[I] != ',') continue;
        std::string_view Entry = List.substr(Start, I - Start);
        Start = I + 1;
        std::uint64_t Bytes = PackBytes(Entry);
        std::size_t Slot = SlotOf(Bytes);
        while (Table[Slot].Length != 0 && !(Table[Slot].Bytes == Bytes && Table[Slot].Length == Entry.size())) {
            Slot = (Slot + 1) % TableSize;
        }
        if (Table[Slot].Length == 0) Table[Slot] = PackedExtension{Bytes, Entry.size(), Rule};
    }
}

constexpr PackedTable PackLists() noexcept
{
    PackedTable Table{};
    PackList(Table, ImageExtensions, KindRule::Uue);
    PackList(Table, ArchiveExtensions, KindRule::Uue);
    PackList(Table, TextExtensions, KindRule::SizeDecides);
    return Table;
}

constexpr bool ListsPackable() noexcept
{
    std::size_t Entries = 0;
    for (std::string_view List : {ImageExtensions, ArchiveExtensions, TextExtensions}) {
        if (List.size() < 2 || List.front() != ',' || List.back() != ',') return false;
        std::size_t Start = 1;
        for (std::size_t I = 1; I < List.size(); ++I) {
            if (List[I] != ',') continue;
            if (I == Start || I - Start > MaxPackedLength) return false;
            for (std::size_t J = Start; J < I; ++J) {
                if (support::LoCase866(static_cast<unsigned char>(List[J])) != static_cast<unsigned char>(List[J])) return false;
            }
            ++Entries;
            Start = I + 1;
        }
    }
    return Entries * 4 <= TableSize;
}
static_assert(ListsPackable(), "each list entry must be 1 to 8 lower-case bytes between commas");

constexpr PackedTable PackedLists = PackLists();

// Every topics line asks, so the bytes are classed and lower-cased by table.
enum class ExtensionByte : std::uint8_t { Plain, Ends, Comma };

constexpr std::array<ExtensionByte, 256> ExtensionBytes = [] {
    std::array<ExtensionByte, 256> Table{};
    Table['.'] = Table['\\'] = Table[':'] = ExtensionByte::Ends;
    Table[','] = ExtensionByte::Comma;
    return Table;
}();

} // namespace

KindRule KindRuleOf(std::string_view Path) noexcept
{
    // The extension follows the last dot after the last separator. It is packed lower-cased on
    // the way back to that dot, so its first byte, met last, lands lowest.
    std::uint64_t Bytes = 0;
    std::size_t Length = 0;
    std::size_t Start = Path.size();
    for (; Start > 0; --Start) {
        auto Ch = static_cast<unsigned char>(Path[Start - 1]);
        if (ExtensionBytes[Ch] == ExtensionByte::Ends) break;
        if (ExtensionBytes[Ch] == ExtensionByte::Comma) return RuleByListSearch(ShortString(Path));
        Bytes = (Bytes << 8) | platform::common::LowerCase866[Ch];
        ++Length;
    }
    if (Start == 0 || Path[Start - 1] != '.' || Length == 0) return KindRule::SizeDecides;
    if (Length > MaxPackedLength) return KindRule::Empty;
    for (std::size_t Slot = SlotOf(Bytes); PackedLists[Slot].Length != 0; Slot = (Slot + 1) % TableSize) {
        if (PackedLists[Slot].Bytes == Bytes && PackedLists[Slot].Length == Length) return PackedLists[Slot].Rule;
    }
    return KindRule::Empty;
}

bool SizeDecidesTag(const ShortString& Path) noexcept
{
    return KindRuleOf(Path.View()) == KindRule::SizeDecides;
}

ShortString KindTagOf(const ShortString& Path, const std::function<std::int32_t()>& SizeOf)
{
    return ShortString(KindTagOf(Path.View(), SizeOf));
}

ShortString KindTagOf(const ShortString& Path)
{
    return KindTagOf(Path, [&Path] { return support::FileSizeOf(Path); });
}

} // namespace catalogue_builder
