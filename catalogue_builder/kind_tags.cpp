// Placeholder until the module lands.
#include "catalogue_builder/kind_tags.h"
