#ifndef CLIENT_TAB_H
#define CLIENT_TAB_H

// The --tab form: one schema file per table (name.sql, written by this
// program) and one data file per table (name.txt, written by the server with
// SELECT ... INTO OUTFILE) in the --tab directory.
//
// NOTE: this unit is still a stub: no file is opened and no statement sent.
// The interface below is the final one.

#include "dump_errors.h"

// Open modes of open_sql_file_for_table.
enum tab_open_mode {
  TAB_OPEN_WRITE = 0,   // create or empty the file
  TAB_OPEN_APPEND = 1,  // create or extend the file
};

// Opens the schema file of table (the server's spelling) in the --tab
// directory. Returns the stream, owned by the caller (close with
// dump_file_close), or null after the failure was reported.
DUMP_FILE *open_sql_file_for_table(const char *table, int mode);

// Replaces the row dump of table of database db: asks the server to write
// the rows into the table's data file. result_table is the table name always
// quoted; order_by is the ORDER BY column list or null. The --where
// condition and the field/line options come from the settings. Failures are
// reported through the error policy (DB_error "when executing 'SELECT INTO
// OUTFILE'"). Returns 0 on success, 1 on a reported failure.
int dump_table_to_tab_file(const char *table, const char *db,
                           const char *result_table, const char *order_by);

// Appends the option text and value (a 0x literal as it is, anything else
// through field_escape) to str when option_value is not null.
void add_load_option(DYNAMIC_STRING *str, const char *option,
                     const char *option_value);

// Appends option_value to in as a single-quoted string literal whose
// backslash sequences are passed through for the server to interpret.
void field_escape(DYNAMIC_STRING *in, const char *option_value);

#endif
