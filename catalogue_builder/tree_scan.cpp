// Placeholder until the module lands.
#include "catalogue_builder/tree_scan.h"

namespace catalogue_builder {
ScanCounts ScanTree(const ShortString&, FileCatalogue&) { return {}; }
} // namespace catalogue_builder
