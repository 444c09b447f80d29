// Placeholder until the module lands.
#include "exit_report/exit_report.h"
