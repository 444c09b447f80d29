// File kind tags: the extension lists, and the size rule for text files and files without an
// extension.
#include "catalogue_builder/kind_tags.h"

#include "support/file_helpers.h"

namespace catalogue_builder {

namespace {

enum class TagRule : std::uint8_t { Uue, SizeDecides, Empty };

[[nodiscard]] bool Listed(std::string_view List, const ShortString& Token) noexcept
{
    return support::PosInBuffer(List.data(), static_cast<std::uint16_t>(List.size()), Token) > 0;
}

[[nodiscard]] TagRule RuleOf(const ShortString& Path) noexcept
{
    ShortString Ext = support::LowerStr(support::TrimSet(support::ExtOf(Path), support::CharSet{'.'}));
    // Commas on both sides make a token match a whole entry only, never part of one.
    ShortString Token = "," + Ext + ",";
    if (Listed(ImageExtensions, Token)) return TagRule::Uue;
    if (Listed(ArchiveExtensions, Token)) return TagRule::Uue;
    if (Listed(TextExtensions, Token) || Ext.Empty()) return TagRule::SizeDecides;
    return TagRule::Empty;
}

} // namespace

bool SizeDecidesTag(const ShortString& Path) noexcept
{
    return RuleOf(Path) == TagRule::SizeDecides;
}

ShortString KindTagOf(const ShortString& Path, const std::function<std::int32_t()>& SizeOf)
{
    switch (RuleOf(Path)) {
    case TagRule::Uue:
        return UueTag;
    case TagRule::SizeDecides:
        // A size that cannot be read is -1, below the threshold.
        return SizeOf() >= LongTextSize ? ShortString(CutTag) : ShortString();
    case TagRule::Empty:
        break;
    }
    return {};
}

ShortString KindTagOf(const ShortString& Path)
{
    return KindTagOf(Path, [&Path] { return support::FileSizeOf(Path); });
}

} // namespace catalogue_builder
