#ifndef CLIENT_TAB_H
#define CLIENT_TAB_H

// The --tab form: one schema file per table (name.sql, written by this
// program) and one data file per table (name.txt, written by the server with
// SELECT ... INTO OUTFILE) in the --tab directory.
//
// Every file lies directly in the --tab directory: a table name is never
// read as a path. A "/" in a table name (the only byte that cannot occur in
// a file name) is written as "@002f"; everything else, "." and ".." included,
// stays as the server spells it, and the extension is always appended, so
// the name can never climb out of the directory.

#include <string>

#include "dump_file.h"
#include "nuvra.h"
#include "vq_sys.h"

struct dump_run;
struct dump_settings;
struct table_dump;

// Open modes of open_sql_file_for_table.
enum tab_open_mode {
  TAB_OPEN_WRITE = 0,   // create or empty the file
  TAB_OPEN_APPEND = 1,  // create or extend the file
};

// Opens the schema file of table (the server's spelling) in run's --tab
// directory. Returns the stream, owned by the caller (close with
// dump_file_close), or null after the failure was reported
// ("Can't create/write to file '%s' (Errcode: %d - %s)" through the error
// policy with status 1, so it ends the run unless --force is on).
DUMP_FILE *open_sql_file_for_table(const dump_run &run, const char *table, int mode);

// Flushes and closes a schema file opened by open_sql_file_for_table. A
// write, flush or close failure ends the run like any other write error
// (die(5, "Got errno %d on write")): a schema file cut short must not pass
// for a complete one. A null file is accepted and does nothing.
void close_sql_file_for_table(DUMP_FILE *sql_file);

// Replaces the row stage of table (its name, database, quoted name and
// ORDER BY list as the structure stage left them): asks the server, on
// handle's connection, to write the rows into the table's data file. The
// --where condition and the field/line options come from opt. Failures are
// reported through the error policy (DB_error "when executing 'SELECT INTO
// OUTFILE'"). Returns 0 on success, 1 on a reported failure.
int dump_table_to_tab_file(const dump_settings &opt, NUVRA *handle, const table_dump &table);

// Appends the option text and value (a 0x literal as it is, anything else
// through field_escape) to str when option_value is not null.
void add_load_option(DYNAMIC_STRING *str, const char *option,
                     const char *option_value);

// Appends option_value to in as a single-quoted string literal whose
// backslash sequences are passed through for the server to interpret.
void field_escape(DYNAMIC_STRING *in, const char *option_value);

// The file name (without directory) that table gets in the --tab directory
// with extension ext (".sql" or ".txt"): the table name with "/" written as
// "@002f", then ext.
std::string tab_file_name(const char *table, const char *ext);

// The --tab directory text dir as it is used for the files: a leading "~"
// or "~user" expanded to that home directory (left as it is when unknown),
// and a "/" appended unless it ends in one (an empty text stays empty: the
// current directory). With absolute set, a relative
// result is prefixed with the current working directory (false returned
// when that cannot be determined). Returns true and sets *out on success.
bool tab_directory(const char *dir, bool absolute, std::string *out);

// With --tab, points *sql_file at the new (emptied) schema file of table,
// its header written; without, leaves *sql_file alone. Returns false after
// the open failure was reported (*sql_file untouched).
bool open_schema_file(const dump_run &run, const char *table, const char *db,
                      DUMP_FILE **sql_file);

#endif
