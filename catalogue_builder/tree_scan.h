// Directory tree scan: walks the tree below RootDir depth first, catalogues every accepted file
// and has each directory's descriptions read before its sub-directories are entered.
#pragma once

#include "catalogue_builder/file_catalogue.h"
#include "support/short_string.h"

#include <cstdint>

namespace catalogue_builder {

struct ScanCounts {
    std::int32_t FileCount = 0;
    std::int32_t DirCount = 0;
};

// Heading, one progress line per directory, summary. Stops through Fatal with "Out of memory !"
// when the memory reserve cannot be set aside again after an insertion.
ScanCounts ScanTree(const ShortString& RootDir, FileCatalogue& Catalogue);

} // namespace catalogue_builder
