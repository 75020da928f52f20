#ifndef CLIENT_SELECTION_H
#define CLIENT_SELECTION_H

// The walk over what a run dumps: every database of the server, a list of
// databases, or one database with a list of its tables. Each database is
// opened and closed by the frame of database_walk.h (the "Current
// Database" comment, CREATE DATABASE and USE lines for --databases /
// --all-databases, the per-database table locks and log flush); this pass
// keeps the --single-transaction savepoint around every table and calls
// the object dumpers in their fixed order: per table structure, rows and
// triggers; then events and routines; after the whole walk the final view
// definitions (the views pass of views.h).
//
// All calls use the driver's one connection and the dump output; errors are
// reported through the error policy, which may end the process (without
// --force). A call that returns after a report has already recorded the
// status in first_error; callers need not report again.

struct dump_run;

// Dumps every database the server lists ("SHOW DATABASES"), in the server's
// order, leaving out information_schema (server > 50002), performance_schema
// (> 50502), sys (> 50706), compared case-insensitively, and the qrxinfo
// database. Afterwards, when a view placeholder was written, runs the view
// pass over the same databases.
// Returns 0, or 1 when the listing failed or some database failed (the walk
// goes on after a failed database).
int dump_all_databases(dump_run &run);

// Dumps the databases of the null-terminated list db_names, in order, each
// whatever its name (system databases included, except the qrxinfo
// database). The view pass runs only when no database failed.
// db_names and its strings stay owned by the caller and must stay valid for
// the call. Returns 0, or 1 when the tables pass of some database failed.
int dump_databases(dump_run &run, char **db_names);

// Dumps all tables of one database in the server's order (minus the
// ignore_table entries), then its events and routines. In the "nuvra"
// database the log tables general_log and slow_log get their structure only,
// and --flush-privileges adds the grant-flush statement after it.
// Returns 0, or 1 when the database could not be selected or a savepoint
// statement failed.
int dump_all_tables_in_db(dump_run &run, const char *database);

// Dumps the count tables table_names[0..count-1] of database db, in the
// given order, under the server's spelling of each name (SHOW TABLES LIKE;
// a listed name equal byte for byte to the given one wins over the first
// listed one). A name the server does not know is reported ("Couldn't find
// table: ...", status 6) and, when the policy lets the run go on, skipped.
// Views among the tables get their final definitions at the end of the
// call. table_names stays owned by the caller. Returns 0, or 1 when the
// database could not be selected or a savepoint statement failed.
int dump_selected_tables(dump_run &run, const char *db, char **table_names, int count);

// The init_func of the tables pass (database_walk.h): writes CREATE
// DATABASE (and, with --add-drop-database, DROP DATABASE) for the database.
// Always 0.
int init_dumping_tables(dump_run &run, const char *quoted_db_name);

#endif
