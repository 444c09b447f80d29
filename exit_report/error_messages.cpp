// Placeholder until the module lands.
#include "exit_report/error_messages.h"
