#ifndef CLIENT_ROW_WRITERS_H
#define CLIENT_ROW_WRITERS_H

// How the rows of one table are written: the SQL form of each value, the
// packing of rows into extended INSERT statements, and the three row
// writers (extended INSERT, one-row INSERT, XML), one of which is chosen
// once per table. A writer works only from what it is given: the output
// stream, the connection whose character set escapes the values, the
// table's INSERT pattern and its column metadata, so it can run wherever
// the rows are read.

#include <stddef.h>

#include <string>
#include <vector>

#include "dump_file.h"
#include "nuvra.h"
#include "xml_text.h"

struct dump_settings;
struct table_dump;

// Whether a column's values are written as binary strings: binary character
// set (63) and a string, BIT, BLOB-family or GEOMETRY type.
bool is_blob_column(const NUVRA_FIELD *field);

// Appends the SQL form of one value (length bytes at value, null for SQL
// NULL) to row in the form of extended INSERT statements (the form the row
// writer puts straight into the output buffer). Escaping uses handle's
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

// How one column's values are written, decided once per table.
enum value_kind : unsigned char {
  KIND_SKIP,     // generated column: no value in the dump
  KIND_NUMBER,   // unquoted (inf/nan become NULL)
  KIND_DECIMAL,  // old DECIMAL: quoted digits
  KIND_BINARY,   // binary string: _binary '...' or 0x...
  KIND_TEXT,     // string literal
};

// One column's element starts in XML, rendered once per table: text holds
// the plain start tag (up to open_len), the start tag with the hexBinary
// type (up to nil) and the whole nil element with its line end (the rest).
struct xml_field_tags {
  std::string text;
  size_t open_len = 0;
  size_t nil = 0;
};

// The row writer of one table. Set up by init_row_writer for the table's
// output form and its result's columns; then begin_rows, write_row for
// every row in order, and finish_rows. Everything pointed to must outlive
// the writer: the stream, the connection, the table record, the column
// metadata (the result's, valid until the result is freed).
struct row_writer {
  DUMP_FILE *out = nullptr;
  NUVRA *nuvra = nullptr;              // escaping follows its character set
  const CHARSET_INFO *cs = nullptr;    // classes the letters of inf and nan
  bool hex_blob = false;               // --hex-blob
  // XML: which values can stand as text, by the dump's character set.
  xml_text_rule text_rule = xml_text_rule::CONTROLS_ONLY;
  // XML: the table's names (its own, its columns') are checked as its.
  xml_source xml;
  const table_dump *table = nullptr;   // name (XML) and INSERT pattern
  const NUVRA_FIELD *fields = nullptr;
  unsigned int num_fields = 0;
  std::vector<value_kind> kinds;       // per column; KIND_SKIP for generated
  std::vector<xml_field_tags> xml_tags;  // per column, XML only
  extended_insert_packer packer;       // the extended form only

  // The output form's steps, chosen by init_row_writer.
  void (*begin)(row_writer &w) = nullptr;
  void (*write)(row_writer &w, NUVRA_ROW row, const unsigned long *lengths) = nullptr;
  void (*finish)(row_writer &w) = nullptr;
};

// Chooses the writer of table's rows by the output form (--xml, else
// --extended-insert) and prepares it for the num_fields columns described by
// fields, the generated ones (table.real_columns) left out. Values are
// written to out, escaped for nuvra's connection.
void init_row_writer(row_writer &w, const dump_settings &opt, NUVRA *nuvra, DUMP_FILE *out,
                     const table_dump &table, const NUVRA_FIELD *fields,
                     unsigned int num_fields);

// The start of the rows (the XML table_data element; nothing in SQL).
inline void begin_rows(row_writer &w) { w.begin(w); }

// Writes one row: its values and their lengths, one per column.
inline void write_row(row_writer &w, NUVRA_ROW row, const unsigned long *lengths) {
  w.write(w, row, lengths);
}

// Whether w writes extended INSERT statements, whose row lists a joiner
// packs with w's packer (write_row_list, extended_insert_packer::add_row).
bool writes_row_lists(const row_writer &w);

// Writes one row's list ("(" values ")") of the extended form to w.out
// without packing it into a statement; returns its length. Packing the lists
// in order with w.packer.add_row gives the bytes write_row gives.
size_t write_row_list(row_writer &w, NUVRA_ROW row, const unsigned long *lengths);

// The end of the rows: the open extended INSERT statement ended, or the XML
// element closed.
inline void finish_rows(row_writer &w) { w.finish(w); }

#endif
