// Placeholder until the module lands.
#include "catalogue_builder/list_writer.h"
