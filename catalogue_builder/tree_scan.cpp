// Placeholder until the module lands.
#include "catalogue_builder/tree_scan.h"
