// Topics file: one line per catalogue entry: kind tag and name filled to 14, the path, and the
// description in double quotes from column 54 on when there is one.
#pragma once

#include "catalogue_builder/file_catalogue.h"
#include "support/short_string.h"

#include <span>

namespace catalogue_builder {

// The line of one entry, without its CR LF; at most 255 characters.
[[nodiscard]] ShortString ComposeTopicLine(const ShortString& Tag, const ShortString& Path, const ShortString& Description) noexcept;
[[nodiscard]] ShortString TopicLine(const FileEntry& Entry);

// Writes TopicsPath; stops through Fatal when it cannot be created or written, and before it is
// created when it names one of LaterFiles (files the run writes or reads after it: the list, its
// header and footer; empty ones are passed over), by its text in any case or by the file it
// leads to.
void WriteTopicsFile(const ShortString& TopicsPath, FileCatalogue& Catalogue, std::span<const ShortString> LaterFiles = {});

} // namespace catalogue_builder
