#ifndef CLIENT_TABLE_FILTER_H
#define CLIENT_TABLE_FILTER_H

// The --ignore-table filter, on its own so that the walk, the --progress
// estimates and the workers can all ask it without depending on each other.

#include <stddef.h>

struct dump_run;

// True unless the "database.table" key (length bytes, no terminator
// needed) is in the ignore_table set.
bool include_table(const dump_run &run, const char *key, size_t length);

#endif
