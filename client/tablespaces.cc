#include "tablespaces.h"

// Stub: tablespace dumping is not implemented yet. These calls send nothing
// to the server and write nothing; they report success so that the rest of
// the run goes on.

int dump_tablespaces(const char *) { return 0; }

int dump_all_tablespaces() { return dump_tablespaces(nullptr); }

int dump_tablespaces_for_tables(char *, char **, int) { return 0; }

int dump_tablespaces_for_databases(char **) { return 0; }
