// Host paths and the host directories the Linux host knows by id: the bounds of host paths and
// names, a host path being built, the directory table that listings' compact links point into,
// and how host sizes and permissions read to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/stat.h>

namespace platform::linux_host {

// Program paths hold at most 255 characters and each becomes at most three UTF-8 bytes, so a
// host path built from one, below a bound directory, fits with room to spare.
constexpr std::size_t MaxHostPath = 4096;
constexpr std::size_t MaxHostName = 255;
// Directories are read in batches of this many bytes of entries.
constexpr std::size_t ListingBatchBytes = 32768;

// A host path being built, always ended by a NUL.
class HostPath {
public:
    HostPath() noexcept { Text[0] = '\0'; }
    [[nodiscard]] const char* CStr() const noexcept { return Text; }
    [[nodiscard]] std::string_view View() const noexcept { return {Text, Length}; }
    [[nodiscard]] std::size_t Size() const noexcept { return Length; }
    bool Assign(std::string_view Path) noexcept;
    // Adds one name below the path ("." followed by a name is the name alone). False when the
    // result would not fit.
    bool Append(std::string_view Name) noexcept;

private:
    char Text[MaxHostPath + 1];
    std::size_t Length = 0;
};

// "." and "..": they stand only for themselves and are never looked up in another case.
[[nodiscard]] inline bool IsDotName(std::string_view Name) noexcept
{
    return Name == "." || Name == "..";
}

// Sizes as the program sees them: 2 GiB or more reads as 2147483647.
[[nodiscard]] std::int32_t ProgramSize(off_t Size) noexcept;
// Read-only as the program sees it: the owner may not write.
[[nodiscard]] inline bool OwnerMayNotWrite(const struct stat& Info) noexcept
{
    return (Info.st_mode & S_IWUSR) == 0;
}

// The id of the host directory at Path (the same text always gets the same id); 0 when the
// table cannot grow. Ids live as long as the process.
std::uint32_t InternDirectory(std::string_view Path) noexcept;
// The host path of a directory id; empty for an unknown id.
[[nodiscard]] std::string_view DirectoryPath(std::uint32_t Id) noexcept;

} // namespace platform::linux_host
