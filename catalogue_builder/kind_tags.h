// File kind tags: "[UUE] " for pictures, archives and programs, "[CUT] " for text files (and
// files without an extension) of 16384 bytes or more, empty otherwise.
#pragma once

#include "support/short_string.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace catalogue_builder {

using support::ShortString;

inline constexpr std::string_view ImageExtensions = ",bmp,jpg,jpeg,pcx,tif,tga,psd,gif,";
inline constexpr std::string_view ArchiveExtensions = ",arj,ha,pak,zip,rar,lha,uc2,tgz,tar,jar,exe,com,";
inline constexpr std::string_view TextExtensions =
    ",txt,me,!!!,doc,tab,crd,pas,c,cpp,h,hpp,bas,asm,faq,bat,inc,inf,dpr,cfg,ctl,uue,asc,";
inline constexpr std::int32_t LongTextSize = 16384;

inline constexpr std::string_view UueTag = "[UUE] ";
inline constexpr std::string_view CutTag = "[CUT] ";

// What decides the tag of a path: its extension alone, or its size.
enum class KindRule : std::uint8_t { Uue, SizeDecides, Empty };
[[nodiscard]] KindRule KindRuleOf(std::string_view Path) noexcept;

// True when the tag of Path depends on the file's size (a text extension, or none).
[[nodiscard]] bool SizeDecidesTag(const ShortString& Path) noexcept;

// The tag of Path; SizeOf is asked only when the size decides, and gives -1 when the size
// cannot be read. Every tag the program writes comes from here.
template <class SizeReader>
[[nodiscard]] std::string_view KindTagOf(std::string_view Path, SizeReader&& SizeOf)
{
    switch (KindRuleOf(Path)) {
    case KindRule::Uue:
        return UueTag;
    case KindRule::SizeDecides:
        // A size that cannot be read is -1, below the threshold.
        return SizeOf() >= LongTextSize ? CutTag : std::string_view();
    case KindRule::Empty:
        break;
    }
    return {};
}
// The same for a ShortString path.
[[nodiscard]] ShortString KindTagOf(const ShortString& Path, const std::function<std::int32_t()>& SizeOf);
// The same with the size read by the path itself.
[[nodiscard]] ShortString KindTagOf(const ShortString& Path);

} // namespace catalogue_builder
