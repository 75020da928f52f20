#ifndef CLIENT_ROWS_H
#define CLIENT_ROWS_H

// The row stage of a table dump: the rows of one table read with one SELECT
// statement and written as INSERT (or REPLACE) statements, many rows per
// statement with --extended-insert, each statement kept below
// --net_buffer_length, or as XML elements. The stage is: the SELECT text,
// opening the result, the statements before the rows, the rows through the
// table's row writer (row_writers.h), and the statements after them.
//
// It works only from what it is given: the settings, the connection to read
// on, the stream to write to and the table's model from the structure stage
// (table_dump.h); errors go to the error policy of the calling thread.

#include "dump_file.h"
#include "nuvra.h"

struct dump_settings;
struct table_dump;

// Reads the rows of table (whose structure stage has run and whose rows are
// wanted) on nuvra's connection, where table.db is the current database,
// and writes them to out. Failures are reported and handed to the error
// policy (status 2 for server errors, 3 for a column-count mismatch or a
// failed fetch in the middle of the rows); without --force the process ends
// there. Rows already written stay in the output, and an open INSERT
// statement is always ended.
void dump_table_rows(const dump_settings &opt, NUVRA *nuvra, DUMP_FILE *out,
                     const table_dump &table);

#endif
