// Placeholder until the module lands.
#include "catalogue_builder/run.h"
