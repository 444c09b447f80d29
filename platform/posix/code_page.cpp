// Placeholder until the module lands.
#include "platform/platform.h"
