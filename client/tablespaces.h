#ifndef CLIENT_TABLESPACES_H
#define CLIENT_TABLESPACES_H

// Logfile groups and tablespaces, read from INFORMATION_SCHEMA.FILES and
// written to the main dump output (also with --tab) before any database is
// dumped: per logfile group one CREATE LOGFILE GROUP statement with its
// first undo file and one ALTER LOGFILE GROUP per further undo file, then
// the same for tablespaces and their data files. Names are quoted as
// identifiers, file names escaped for their literals.
//
// Every call returns 0 when done (also when the server has no
// INFORMATION_SCHEMA.FILES; a comment says so in the dump) and 1 after a
// failure, which has already been reported through the error policy (which
// may end the process without --force). In XML mode nothing is sent or
// written: the document has no place for these statements.

struct dump_run;

// Dumps the logfile groups and tablespaces selected by ts_where, a text
// appended to the file queries (" AND TABLESPACE_NAME IN (...)"), or all of
// them when ts_where is null. ts_where stays owned by the caller.
int dump_tablespaces(dump_run &run, const char *ts_where);

// All logfile groups and tablespaces of the server (--all-tablespaces, and
// --all-databases without --no-tablespaces): dump_tablespaces(nullptr).
int dump_all_tablespaces(dump_run &run);

// Only those holding partitions of the count (at least 1) tables
// table_names[0..count-1] of database db. The names stay owned by the caller.
int dump_tablespaces_for_tables(dump_run &run, const char *db, char **table_names, int count);

// Only those holding partitions of the databases of the null-terminated
// list databases. The names stay owned by the caller.
int dump_tablespaces_for_databases(dump_run &run, char **databases);

#endif
