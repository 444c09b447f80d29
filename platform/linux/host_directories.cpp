// Host paths and the table of host directories known by id.
#include "platform/linux/host_directories.h"

#include "platform/common/raw_tables.h"

#include <climits>
#include <cstring>

namespace platform::linux_host {

using common::Forever;
using common::TextHash;
using common::TextMap;

bool HostPath::Assign(std::string_view Path) noexcept
{
    if (Path.size() > MaxHostPath) return false;
    std::memcpy(Text, Path.data(), Path.size());
    Length = Path.size();
    Text[Length] = '\0';
    return true;
}

bool HostPath::Append(std::string_view Name) noexcept
{
    if (Length == 1 && Text[0] == '.') Length = 0;
    bool Separator = Length > 0 && Text[Length - 1] != '/';
    if (Length + (Separator ? 1 : 0) + Name.size() > MaxHostPath) return false;
    if (Separator) Text[Length++] = '/';
    std::memcpy(Text + Length, Name.data(), Name.size());
    Length += Name.size();
    Text[Length] = '\0';
    return true;
}

std::int32_t ProgramSize(off_t Size) noexcept
{
    if (Size < 0) return 0;
    if (Size >= off_t{2147483647}) return 2147483647;
    return static_cast<std::int32_t>(Size);
}

namespace {

// Host path -> id (the record number + 1).
struct DirectoryTable {
    TextMap Paths;
};

} // namespace

std::uint32_t InternDirectory(std::string_view Path) noexcept
{
    TextMap& Directories = Forever<DirectoryTable>().Paths;
    std::uint32_t Hash = TextHash(Path);
    if (std::uint32_t* Known = Directories.Find(Path, Hash)) return *Known;
    // The id is the record number + 1, so DirectoryPath finds the text by the id alone.
    if (Directories.Count() >= INT32_MAX) return 0;
    std::uint32_t Id = static_cast<std::uint32_t>(Directories.Count() + 1);
    return Directories.Insert(Path, Hash, Id) < 0 ? 0 : Id;
}

std::string_view DirectoryPath(std::uint32_t Id) noexcept
{
    if (Id == 0) return {};
    return Forever<DirectoryTable>().Paths.KeyAt(Id - 1);
}

} // namespace platform::linux_host
