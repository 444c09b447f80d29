// Listings read ahead: the first entries of a directory the scan will soon list, read by a worker
// of the read-ahead queue, and handed to the listing of all its entries that asks for that very
// host directory. Never included outside platform/windows and the tests.
#pragma once

#include "platform/windows/syscalls.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::windows_host {

// At most so many entries are read ahead of one listing; the rest it reads as it goes on.
constexpr std::size_t ListingBatchEntries = 512;

// One entry as the listing gave it: what the program takes of a WIN32_FIND_DATAW.
struct AheadEntry {
    DWORD Attributes;
    DWORD SizeHigh;
    DWORD SizeLow;
    DWORD Tag;  // dwReserved0: the reparse tag
    std::uint32_t NameOffset;
    std::uint32_t NameLength;
};

// The first entries of a listing, in its order, and the search that goes on past them (open while
// the listing has more). Kept on malloc; Clear gives everything back.
struct ListingBatch {
    AheadEntry* Entries = nullptr;
    std::size_t Count = 0;
    std::size_t Room = 0;
    wchar_t* Names = nullptr;
    std::size_t NamesUsed = 0;
    std::size_t NamesRoom = 0;
    HANDLE Find = INVALID_HANDLE_VALUE;

    bool Add(const WIN32_FIND_DATAW& Data) noexcept;
    // Entry Index as FindNextFileW gives it (the fields the program takes).
    void Fill(std::size_t Index, WIN32_FIND_DATAW& Data) const noexcept;
    void Clear() noexcept;
};

// The listing of the host directory Directory (unparsed, as a listing of all its entries opens
// it) when it was read ahead: true with Into (empty before) holding it, the caller's from then on.
// A request not begun yet is dropped, and the caller lists the directory itself.
bool TakeListingAhead(std::wstring_view Directory, ListingBatch& Into) noexcept;

} // namespace platform::windows_host
