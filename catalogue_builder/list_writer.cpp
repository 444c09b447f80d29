// Placeholder until the module lands.
#include "catalogue_builder/list_writer.h"

namespace catalogue_builder {
void WriteListFile(const RunPaths&, FileCatalogue&) {}
} // namespace catalogue_builder
