#ifndef CLIENT_ROWS_H
#define CLIENT_ROWS_H

// The rows of one table as SQL: INSERT (or REPLACE) statements, many rows per
// statement with --extended-insert, each statement kept below
// --net_buffer_length; in XML mode the rows become elements, with --tab the
// server writes them to the table's data file.
//
// The value writers and the statement packer are exposed for testing; the
// dump program itself only calls dump_table.

#include <stddef.h>

#include "dump_errors.h"
#include "nuvra.h"

struct dump_run;

// Dumps table (unquoted, as the server spells it) of database db, the
// session's current database: first its structure (get_table_structure),
// then, unless the table is a view, a replication-metadata table, an ignored
// engine, or --no-data is on, its rows read with one SELECT statement.
// Failures are reported and handed to the error policy (status 2 for server
// errors, 3 for a column-count mismatch or a failed fetch in the middle of
// the rows); without --force the process ends there. Rows already written
// stay in the output, and an open INSERT statement is always ended.
void dump_table(dump_run &run, const char *table, const char *db);

// Whether a column's values are written as binary strings: binary character
// set (63) and a string, BIT, BLOB-family or GEOMETRY type.
bool is_blob_column(const NUVRA_FIELD *field);

// Appends the SQL form of one value (length bytes at value, null for SQL
// NULL) to row in the form of extended INSERT statements (the form the row
// dumper writes straight into the output buffer). Escaping uses handle's
// character set; letters of inf/nan are classed by cs. The string grows
// once to the value's worst-case size.
void append_extended_value(DYNAMIC_STRING *row, const NUVRA_FIELD *field,
                           const char *value, unsigned long length,
                           NUVRA *handle, const CHARSET_INFO *cs,
                           bool hex_blob);

// Writes the SQL form of one value straight into the output buffer, in the
// form of one-row INSERT statements (an empty binary value keeps its
// _binary introducer there).
void write_single_value(DUMP_FILE *out, const NUVRA_FIELD *field,
                        const char *value, unsigned long length,
                        NUVRA *handle, const CHARSET_INFO *cs, bool hex_blob);

// Packs row lists into extended INSERT statements. A statement is started
// with the INSERT pattern and the first row's list and charged
// pattern length + 4 + row length + 2; each further row costs its length + 2
// and joins the statement only while the charge stays strictly below the
// limit. The charge overestimates the written text, so a statement of two or
// more rows is always shorter than the limit; a single longer row still forms
// a statement of its own.
struct extended_insert_packer {
  unsigned long limit = 0;         // --net_buffer_length
  unsigned long total_length = 0;  // charge of the open statement
  size_t init_length = 0;          // pattern length + 4
  bool row_break = false;          // a statement is open

  // Prepares a new table; the first row always starts a statement.
  void start(unsigned long net_buffer_length, size_t insert_pat_length);
  // Charges a row list of row_len bytes. True: the row joins the open
  // statement (write "," and the row). False: it starts a new statement
  // (write ";\n" first when *end_open is set, then the INSERT pattern and
  // the row).
  bool charge_row(size_t row_len, bool *end_open);
  // Writes one row list ("(" values ")") of row_len bytes.
  void add_row(DUMP_FILE *out, const char *insert_pat, size_t insert_pat_len,
               const char *row, size_t row_len);
  // Ends the open statement, if any, with ";\n".
  void finish(DUMP_FILE *out);
};

#endif
