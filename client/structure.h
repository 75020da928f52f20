#ifndef CLIENT_STRUCTURE_H
#define CLIENT_STRUCTURE_H

// The structure stage of a table dump: the statements that recreate one
// table (or view), and the model of the table the row stage works from
// (table_dump.h): the storage engine, whether the rows are dumped at all,
// which columns carry values (generated columns do not), the text that
// opens every INSERT statement and, with --order-by-primary, the ORDER BY
// column list.
//
// The CREATE TABLE statement is normally the server's own SHOW CREATE TABLE
// text inside a character-set wrapper. In XML mode, and when the server
// rejects the SQL_QUOTE_SHOW_CREATE session statement, it is rebuilt from
// the column list, the index list and the table status instead.

#include <stddef.h>

#include "dump_file.h"
#include "nuvra.h"
#include "table_dump.h"

struct dump_run;

// Writes the structure of table.name of database table.db (the session's
// current database) to the run's output (or to the table's schema file with
// --tab) and fills table:
//  - table_type gets the engine name, or "VIEW" (left untouched when the
//    table status cannot be read);
//  - ignore_flag gets the ignore flags (IGNORE_ROWS);
//  - result_table and opt_quoted_table the quoted names;
//  - real_columns one entry per column of the table's column listing, in
//    server order (sized by the listing: there is no column limit);
//  - insert_pat is rebuilt when the rows are dumped;
//  - order_by with --order-by-primary.
// Returns the number of columns in the table's column listing (generated
// columns included; also kept in table.num_fields), or 0 when the structure
// could not be read (the failure has been reported) or the object is a view
// (its placeholder was written and run.seen_views set).
unsigned int get_table_structure(dump_run &run, table_dump &table);

// The column list of the first index of result_table (the name always
// quoted) when that index is unique, names quoted as needed and joined by
// ","; null when there is none or the keys cannot be read (then a warning is
// printed and the rows stay unsorted). The result comes from vq_malloc and
// is owned by the caller (vq_free, or table_dump::set_order_by).
char *primary_key_fields(dump_run &run, const char *result_table);

// Writes one table option: at the first column of the status result named
// name whose value in row is not NULL, not empty and not "0", writes " ",
// prefix and the value (as an SQL string literal escaped for handle's
// connection when string_value is set). Writes nothing when there is no
// such column.
void print_value(NUVRA *handle, DUMP_FILE *file, NUVRA_RES *result, NUVRA_ROW row,
                 const char *prefix, const char *name, int string_value);

// Writes the length bytes at pos as a single-quoted SQL string literal,
// escaped for handle's connection.
void unescape(NUVRA *handle, DUMP_FILE *file, const char *pos, size_t length);

#endif
