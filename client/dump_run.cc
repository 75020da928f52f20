#include "dump_run.h"

// Placeholder until the connection and dump phase land.
int run_dump_phase(int, char **) { return 0; }
