// Placeholder until the module lands.
#include "catalogue_builder/description_reader.h"
