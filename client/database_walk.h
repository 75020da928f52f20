#ifndef CLIENT_DATABASE_WALK_H
#define CLIENT_DATABASE_WALK_H

// The frame of one database in a pass over databases, shared by the tables
// pass (selection.h) and the views pass (views.h): selecting the database
// and writing its preamble, the XML database element, the per-database
// table locks and log flush, the walk over the tables the server lists,
// and the end of the database. What each pass does with a table is its
// own.
//
// All calls use the run's connection and dump output; failures are
// reported through the error policy, which may end the process (without
// --force). The table cursor and the qrxinfo test state are the run's
// (dump_run.h).

#include <cstddef>
#include <functional>
#include <string>

struct dump_run;

// Results of init_dumping.
enum {
  INIT_DUMPING_DONE = 0,     // database selected, preamble written
  INIT_DUMPING_FAILED = 1,   // reported failure
  INIT_DUMPING_SKIPPED = 2,  // the qrxinfo database: the caller returns 0
};

// Writes the CREATE part of a database preamble; gets the database name
// quoted as an identifier (valid for the call only). Returns 0 on success.
typedef int (*init_func_t)(dump_run &run, const char *quoted_db_name);

// Makes database the session's current one and, for --databases and
// --all-databases outside --tab and --xml, writes the "Current Database"
// comment, calls init_func and writes "USE name;". Returns one of the
// INIT_DUMPING_* values.
int init_dumping(dump_run &run, const char *database, init_func_t init_func);

// True unless the "database.table" key (length bytes, no terminator
// needed) is in the ignore_table set.
bool include_table(const dump_run &run, const char *key, size_t length);

// Whether dbname is the qrxinfo database of a server that has one. The first
// call asks the server once ("SHOW VARIABLES LIKE 'qrxinfo\_version'"); a
// failure there is reported and the answer is false for the rest of the run.
bool is_qrxinfo(dump_run &run, const char *dbname);

// The next table name of the current database, or null at the end of the
// listing, or when the listing failed (reported through the error policy:
// "Got error: %d: %s when listing tables", status 2). At the end, reset keeps the listing and
// rewinds it so the next call starts again at the first name; without reset
// the listing is freed. The returned text is owned by the listing and stays
// valid until the next call.
char *getTableName(dump_run &run, bool reset);

// Drops the listing of the current database, if any (a walk cut short
// leaves it).
void reset_table_cursor(dump_run &run);

// Opens database for a pass: init_dumping with init_func; then with --xml
// the database element; with --lock-tables one "LOCK TABLES ... READ
// LOCAL" statement (READ only, with --jobs) for every listed table not on
// the ignore list (failure:
// "when using LOCK TABLES"); with --flush-logs still due, the logs flushed
// (flush_server_logs, its message naming the pass `who`). Returns one of
// the INIT_DUMPING_* values; close_database is due only after
// INIT_DUMPING_DONE.
int open_database(dump_run &run, const char *database, init_func_t init_func,
                  const char *who);

// What a pass does with one table of the listing: table is its name (owned
// by the listing, valid for the call), included whether "database.table"
// is not on the ignore list.
using table_visitor = std::function<void(const char *table, bool included)>;

// Hands every table of the current database's listing to visit, in the
// server's order; the listing is freed at its end. database is the
// session's current database.
void walk_tables(dump_run &run, const char *database, const table_visitor &visit);

// Ends a database of a pass: with --xml the end of the database element,
// with --lock-tables "UNLOCK TABLES" (a failure is only reported), once the
// --jobs workers have dumped every table handed over (settle_row_workers):
// they read the tables under these locks.
void close_database(dump_run &run);

// The start of the XML database element for database (--xml only).
void open_database_element(const dump_run &run, const char *database);

// One entry of a LOCK TABLES statement being built in lock (which starts
// as "LOCK TABLES "): the name always quoted and " READ /*!32311 LOCAL */,".
void append_lock_entry(const dump_run &run, std::string &lock, const char *table);

// Sends the statement built by append_lock_entry, without its final comma;
// a failure is reported with `when` ("when using LOCK TABLES").
void send_lock_tables(const dump_run &run, std::string &lock, const char *when);

#endif
