#include "routines.h"

// Stub: routine and event dumping is not implemented yet; nothing is sent or
// written.

int dump_routines_for_db(char *) { return 0; }

int dump_events_for_db(char *) { return 0; }
