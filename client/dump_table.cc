/*
 * Dumps one table in two stages that share a table_dump: the structure stage fills it, then its
 * contents decide whether the rows are skipped, exported by the server or read over the
 * connection.
 */
#include "dump_table.h"

#include <string.h>

#include <memory>

#include "dump_errors.h"
#include "dump_progress.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "progress_counters.h"
#include "rows.h"
#include "special_tables.h"
#include "structure.h"
#include "tab.h"
#include "table_dump.h"

// The first matching test decides, so a table of an ignored engine under --no-data gets just the
// --no-data message.
bool rows_wanted(const dump_settings &opt, const table_dump &t) {
  const char *table = t.name.c_str();
  if (strcmp(t.table_type, "VIEW") == 0) return false;
  if (replication_metadata_tables(opt, t.db.c_str(), table)) return false;
  if (opt.opt_no_data) {
    verbose_msg("-- Skipping dump data for table '%s', --no-data was used\n", table);
    return false;
  }
  if (t.ignore_flag & IGNORE_ROWS) {
    verbose_msg("-- Warning: Skipping data for table '%s' because it's of type %s\n", table,
                t.table_type);
    return false;
  }
  if (t.num_fields == 0) {
    verbose_msg("-- Skipping dump data for table '%s', it has no fields\n", table);
    return false;
  }
  return true;
}

namespace {

// The progress of a table whose rows the program does not read itself:
// none, or written by the server into the --tab data file.
void table_without_row_stage(const table_dump &t, uint64_t rows) {
  // Null when no progress is attached to the table.
  if (!t.progress) return;
  progress_item item(t.progress, table_progress_name(t), t.progress_rows_estimate, 0);
  item.add_units(rows);
}

}  // namespace

void dump_table(dump_run &run, const char *table, const char *db) {
  auto t = std::make_unique<table_dump>(table, db);
  attach_table_progress(run, *t);
  // Has to come before rows_wanted, which tests what this stage fills in, such as num_fields.
  get_table_structure(run, *t);
  // A skipped table still gets its progress item, with 0 rows added.
  if (!rows_wanted(run.opt, *t)) return table_without_row_stage(*t, 0);
  verbose_msg("-- Sending SELECT query...\n");
  if (run.opt.opt_tab) {
    const bool failed = dump_table_to_tab_file(run.opt, run.nuvra, *t) != 0;
    // The server tells how many rows it wrote into the file.
    const my_ulonglong rows = failed || !t->progress ? 0 : nuvra_affected_rows(run.nuvra);
    // The all-ones value, 18446744073709551615 in 64 bits, is no row count; it is reported as 0
    // instead of swamping the progress total.
    table_without_row_stage(*t, rows == static_cast<my_ulonglong>(-1) ? 0 : rows);
  } else {
    dump_table_rows(run.opt, run.nuvra, run.md_result_file, *t);
  }
}
