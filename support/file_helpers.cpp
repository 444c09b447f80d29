// Placeholder until the module lands.
#include "support/file_helpers.h"
