// Placeholder until the module lands.
#include "support/text_file.h"
