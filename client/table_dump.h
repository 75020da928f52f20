#ifndef CLIENT_TABLE_DUMP_H
#define CLIENT_TABLE_DUMP_H

// One table's dump, shaped read -> model -> write: the structure stage
// (structure.h) reads the table's structure from the server, writes its
// CREATE statement and fills a table_dump, the model of the table; the row
// stage (rows.h, or the --tab export of tab.h) reads only that record, the
// settings and the connection and output it is given, never the structure
// stage's state, so the two stages can run apart.

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "vq_sys.h"

struct progress_counters;

// ignore_flag bit: the rows of the table are not dumped.
#define IGNORE_ROWS 0x01

// Size of the table_type buffer: the engine name (at most 191 bytes) or
// "VIEW", zero-terminated.
#define TABLE_TYPE_LEN 192

// What the structure stage hands the row stage for one table. Created per
// table, owned by whoever runs the table's stages; not copyable (it owns
// its INSERT pattern and ORDER BY text).
struct table_dump {
  // name: the table name as the server spells it; db: its database, the
  // session's current one. Both are copied.
  table_dump(const char *name, const char *db);
  ~table_dump();
  table_dump(const table_dump &) = delete;
  table_dump &operator=(const table_dump &) = delete;

  std::string name;
  std::string db;
  // The table name always quoted, and quoted as needed (--quote-names, or
  // a name that is not plain); set by the structure stage.
  std::string result_table;
  std::string opt_quoted_table;

  // The engine name, or "VIEW"; empty when the table status was unreadable.
  char table_type[TABLE_TYPE_LEN] = "";
  char ignore_flag = 0;  // IGNORE_ROWS
  // --progress: the run's counters, which the row stage feeds, and the
  // table's row estimate (dump_progress.h); null and 0 without.
  progress_counters *progress = nullptr;
  uint64_t progress_rows_estimate = 0;
  // Columns of the table's column listing, generated ones included; 0 when
  // the structure could not be read or the object is a view.
  unsigned int num_fields = 0;
  // One entry per column of the listing, in server order: true when the
  // column's values are dumped, false for a generated column.
  std::vector<bool> real_columns;
  // The text that opens every INSERT statement of the table ("INSERT INTO
  // `t` VALUES ", with the column list for --complete-insert and tables
  // with generated columns, ending in "(" without --extended-insert).
  // Built by the structure stage when the table's rows are dumped.
  DYNAMIC_STRING insert_pat{};
  // With --order-by-primary, the column list of the first unique index
  // ("`a`,`b`"), from vq_malloc and owned here; else null.
  char *order_by = nullptr;

  // Empties insert_pat, creating it (capacity 1024, growth 1024) on first
  // use; a failure ends the process like every growable-string failure.
  void reset_insert_pat();
  // Replaces order_by by list (from vq_malloc, or null), releasing the old.
  void set_order_by(char *list);

 private:
  bool insert_pat_inited_ = false;
};

#endif
