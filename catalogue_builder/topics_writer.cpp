// Placeholder until the module lands.
#include "catalogue_builder/topics_writer.h"

namespace catalogue_builder {
void WriteTopicsFile(const ShortString&, FileCatalogue&) {}
} // namespace catalogue_builder
