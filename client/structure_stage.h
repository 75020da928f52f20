#ifndef CLIENT_STRUCTURE_STAGE_H
#define CLIENT_STRUCTURE_STAGE_H

// The steps of the structure stage (structure.h), shared by its units:
// structure.cc drives them (begin-table, the choice of path, end of
// structure), show_create.cc holds the SHOW CREATE path and
// column_listing.cc what both paths share (the column-listing reader and
// the start of the INSERT pattern it completes) and the writers of the
// rebuilt CREATE TABLE statement (columns, indexes, table options, or their
// XML elements).

#include <string>

#include "dump_file.h"
#include "nuvra.h"
#include "xml_text.h"

struct dump_run;
struct dump_settings;
struct table_dump;

// What one table's structure steps share while the structure is written.
struct structure_writer {
  structure_writer(dump_run &run, table_dump &table);

  dump_run &run;
  const dump_settings &opt;
  table_dump &t;
  // Where the structure goes: the run's output, or the table's --tab schema
  // file once a path has opened it. Only end_structure closes it.
  DUMP_FILE *sql_file;
  bool write_data = false;       // the table's rows are dumped
  bool complete_insert = false;  // the INSERT statements list their columns
  // A log or replication-metadata table of the "nuvra" database.
  bool log_table = false;
  // The column listing's row count (generated columns included), once read.
  unsigned int num_fields = 0;
  // XML: the table's texts (names, comments, options) are checked as its.
  xml_source xml;
};

// How a path ended.
enum structure_outcome {
  STRUCTURE_FAILED,   // reported; the table gets no rows
  STRUCTURE_VIEW,     // a view: its placeholder was written
  STRUCTURE_WRITTEN,  // the structure is complete
};

// The SHOW CREATE path: the server's CREATE TABLE text (or a view's
// placeholder), then the column listing for the row stage.
structure_outcome show_create_path(structure_writer &w);

// The column-listing path: the CREATE TABLE statement (or the XML
// table_structure element) rebuilt from the column listing, the index
// listing and the table status. session_failed: the session statement of
// the SHOW CREATE path was refused (not XML mode).
structure_outcome column_listing_path(structure_writer &w, bool session_failed);

// The column listing `query` as the row stage needs it: when the rows are
// dumped without a column list, a first read tells whether some column is
// generated (then w.complete_insert is set: the INSERT statements must name
// their columns) and the listing is read again, so that it is returned at
// its first row. Null after a reported failure. The caller frees it.
NUVRA_RES *read_column_listing(structure_writer &w, const std::string &query);

// Writes one dumped (non-generated) column of the column-listing path:
// quoted is its name quoted as needed, first whether it is the first
// dumped column.
typedef void (*column_writer)(structure_writer &w, NUVRA_RES *listing, NUVRA_ROW row,
                              const std::string &quoted, bool first);

// Walks the listing from its current row: fills real_columns, appends the
// dumped columns to the INSERT column list when w.complete_insert, and
// hands each dumped column to write_column (null: nothing written). Sets
// w.num_fields to the listing's row count.
void walk_columns(structure_writer &w, NUVRA_RES *listing, column_writer write_column);

// Starts the INSERT pattern: "INSERT " or "REPLACE ", " IGNORE " with
// --insert-ignore, "INTO " and table_name, then " (" for a column list or
// " VALUES " (and "(" without --extended-insert).
void insert_pat_begin(structure_writer &w, const std::string &table_name);

#endif
