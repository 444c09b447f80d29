// Placeholder until the module lands.
#include "catalogue_builder/topics_writer.h"
