// List file: the header copied in front, one line per catalogue entry (name filled to 14 and
// the description), and the footer copied after, line by line.
#pragma once

#include "catalogue_builder/file_catalogue.h"
#include "catalogue_builder/run_paths.h"
#include "support/short_string.h"

namespace catalogue_builder {

// The line of one entry, without its CR LF; at most 255 characters.
[[nodiscard]] ShortString ComposeListLine(const ShortString& Path, const ShortString& Description) noexcept;
[[nodiscard]] ShortString ListLine(const FileEntry& Entry);

// Writes ListPath with its header and footer; stops through Fatal on the failures that end the
// run, and before anything is created or copied when ListPath names the header, the footer or the
// topics file, by its text in any case or by the file it leads to.
void WriteListFile(const RunPaths& Paths, FileCatalogue& Catalogue);

} // namespace catalogue_builder
