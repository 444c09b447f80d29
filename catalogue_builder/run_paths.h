// The five command-line arguments as the run keeps them; the writers read them.
#pragma once

#include "support/short_string.h"

namespace catalogue_builder {

using support::ShortString;

// The five command-line arguments as stored by Prepare: upper-cased, RootDir ending in "\",
// HeaderPath and FooterPath empty when not given.
struct RunPaths {
    ShortString RootDir;
    ShortString TopicsPath;
    ShortString ListPath;
    ShortString HeaderPath;
    ShortString FooterPath;
};

} // namespace catalogue_builder
