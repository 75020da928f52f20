#include "triggers.h"

// Stub: trigger dumping is not implemented yet; nothing is sent or written.

int dump_triggers_for_table(char *, char *) { return 0; }
