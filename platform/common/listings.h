// What a directory listing does the same way on every host: the statuses it gives, the name
// pattern it was opened with, and the listing record itself, kept on malloc (outside the
// program's heap measure) from the first entry found to its close. The host reads the directory.
#pragma once

#include "platform/common/text_limits.h"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <string_view>

namespace platform::common {

// The statuses of a listing, as DOS numbers them (0 is an entry found).
inline constexpr int NoMoreFiles = 18;
inline constexpr int PathNotFound = 3;

// The name part of a listing's pattern, upper-cased as wildcards compare it.
class ListingPattern {
public:
    // False when Name is empty or longer than a name may be: such a listing finds nothing.
    [[nodiscard]] bool Take(std::string_view Name) noexcept;
    [[nodiscard]] std::string_view View() const noexcept { return {Text, Length}; }
    // The pattern names one entry: it holds no wildcard.
    [[nodiscard]] bool Single() const noexcept { return IsSingle; }
    // "*" or "*.*": every name matches.
    [[nodiscard]] bool MatchAll() const noexcept { return IsMatchAll; }
    [[nodiscard]] bool Matches(std::string_view ProgramName) const noexcept;

private:
    char Text[MaxTextLength + 1] = {};
    std::size_t Length = 0;
    bool IsSingle = false;
    bool IsMatchAll = false;
};

// Gives back a record StartListing made (its destructor lets go of what the host holds); null is
// nothing.
template <class ListingT>
void EndListing(ListingT* Handle) noexcept
{
    if (Handle == nullptr) return;
    Handle->~ListingT();
    std::free(Handle);
}

// Opens a listing record of type ListingT (which has a ListingPattern named Pattern) for the name
// part Name: the pattern taken, the record made, and the host's Open(ListingT&) run on it, which
// gives 0 with the first entry (in Entry) or a status. Handle holds the record on 0; otherwise it
// is null, the record is gone again and Entry is empty.
template <class ListingT, class EntryT, class OpenT>
[[nodiscard]] int StartListing(std::string_view Name, ListingT*& Handle, EntryT& Entry, OpenT&& Open) noexcept
{
    Handle = nullptr;
    Entry = EntryT{};
    ListingPattern Pattern;
    if (!Pattern.Take(Name)) return NoMoreFiles;
    void* Room = std::malloc(sizeof(ListingT));
    if (Room == nullptr) return PathNotFound;
    auto* Started = new (Room) ListingT();
    Started->Pattern = Pattern;
    int Status = Open(*Started);
    if (Status != 0) {
        Entry = EntryT{};
        EndListing(Started);
        return Status;
    }
    Handle = Started;
    return 0;
}

// The next entry of an open listing, read by the host's Next(ListingT&): a listing of one entry
// has no more.
template <class ListingT, class NextT>
[[nodiscard]] int ContinueListing(ListingT* Handle, NextT&& Next) noexcept
{
    if (Handle == nullptr || Handle->Pattern.Single()) return NoMoreFiles;
    return Next(*Handle);
}

} // namespace platform::common
