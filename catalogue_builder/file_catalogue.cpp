// Placeholder until the module lands.
#include "catalogue_builder/file_catalogue.h"
