#ifndef CLIENT_STRUCTURE_H
#define CLIENT_STRUCTURE_H

// The structure of one table (or view): the statements that recreate it, and
// what the row dumper needs to write its rows: the storage engine, whether
// the rows are dumped at all, which columns carry values (generated columns
// do not), the text that opens every INSERT statement (g_dump.insert_pat)
// and, with --order-by-primary, the ORDER BY column list (order_by).
//
// The CREATE TABLE statement is normally the server's own SHOW CREATE TABLE
// text inside a character-set wrapper. In XML mode, and when the server
// rejects the SQL_QUOTE_SHOW_CREATE session statement, it is rebuilt from
// the column list, the index list and the table status instead.
//
// Single-threaded: order_by, seen_views and g_dump.insert_pat are
// process-wide.

#include <stddef.h>

#include <vector>

#include "dump_errors.h"
#include "nuvra.h"

// ignore_flag bit: the rows of the table are not dumped.
#define IGNORE_ROWS 0x01

// Size of the table_type buffer: the engine name (at most 191 bytes) or
// "VIEW", zero-terminated.
#define TABLE_TYPE_LEN 192

// The column list of the current table's first unique index, comma-separated
// and quoted as needed, set by get_table_structure with --order-by-primary
// (else null). Owned here; the driver releases it with release_order_by()
// after each table.
extern char *order_by;

// Set once a view placeholder has been written; the view pass runs only when
// it is set. Never cleared.
extern bool seen_views;

// Frees order_by and sets it to null. Safe to call when it is null.
void release_order_by();

// Writes the structure of table (unquoted, as the server spells it) of
// database db (the session's current database) to the dump output (or to the
// table's schema file with --tab) and prepares the row dump:
//  - *table_type gets the engine name, or "VIEW" (buffer of TABLE_TYPE_LEN
//    bytes; left untouched when the table status cannot be read);
//  - *ignore_flag gets the ignore flags (IGNORE_ROWS);
//  - real_columns gets one entry per column of the table's column listing,
//    in server order: true when the column's values are dumped, false for a
//    generated column (sized by the listing: there is no column limit);
//  - g_dump.insert_pat is rebuilt when the rows are dumped.
// Returns the number of columns in the table's column listing (generated
// columns included), or 0 when the structure could not be read (the failure
// has been reported) or the object is a view (its placeholder was written).
unsigned int get_table_structure(const char *table, const char *db,
                                 char *table_type, char *ignore_flag,
                                 std::vector<bool> &real_columns);

// Reads the table status of table_name (a view, or an engine whose rows are
// not dumped: MRG_VqISAM, MRG_ISAM, FEDERATED unless --no-data) and returns
// the ignore flags. *table_type (TABLE_TYPE_LEN bytes) gets the engine name
// or "VIEW"; it is left untouched when the status cannot be read.
char check_if_ignore_table(const char *table_name, char *table_type);

// The column list of the first index of result_table (the name always
// quoted) when that index is unique, names quoted as needed and joined by
// ","; null when there is none or the keys cannot be read (then a warning is
// printed and the rows stay unsorted). The result is malloc'ed and owned by
// the caller (free()).
char *primary_key_fields(const char *result_table);

// Writes one table option: at the first column of the status result named
// name whose value in row is not NULL, not empty and not "0", writes " ",
// prefix and the value (as an SQL string literal when string_value is set).
// Writes nothing when there is no such column.
void print_value(DUMP_FILE *file, NUVRA_RES *result, NUVRA_ROW row,
                 const char *prefix, const char *name, int string_value);

// Writes the length bytes at pos as a single-quoted SQL string literal,
// escaped for the dump's connection.
void unescape(DUMP_FILE *file, const char *pos, size_t length);

#endif
