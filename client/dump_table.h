#ifndef CLIENT_DUMP_TABLE_H
#define CLIENT_DUMP_TABLE_H

// The driver of one table's dump: the structure stage (structure.h) fills
// the table's model (table_dump.h), then the row stage reads the rows from
// it (rows.h, the --tab export of tab.h, or the --jobs workers of
// row_workers.h).

struct dump_run;
struct dump_settings;
struct table_dump;

// Whether the rows of a table whose structure stage has run are dumped: not
// for a view, a replication-metadata table, a table of an ignored engine, a
// table without columns, nor with --no-data (each but the first two says so
// with --verbose).
bool rows_wanted(const dump_settings &opt, const table_dump &table);

// Dumps the table (unquoted, as the server spells it) of database db, the
// session's current database: first its structure (get_table_structure),
// then, when rows_wanted, its rows read with one SELECT statement
// (dump_table_rows), or with --tab exported by the server into the table's
// data file (dump_table_to_tab_file); with --jobs above 1 the rows are
// handed to the run's workers (row_workers.h). Failures are reported and handed to
// the error policy; without --force the process ends there.
void dump_table(dump_run &run, const char *table, const char *db);

#endif
