#include "dump_table.h"

#include <string.h>

#include <memory>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "row_workers.h"
#include "rows.h"
#include "special_tables.h"
#include "structure.h"
#include "tab.h"
#include "table_dump.h"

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

void dump_table(dump_run &run, const char *table, const char *db) {
  auto t = std::make_unique<table_dump>(table, db);
  get_table_structure(run, *t);
  if (!rows_wanted(run.opt, *t)) return;
  verbose_msg("-- Sending SELECT query...\n");
  if (run.opt.opt_tab)
    dump_table_to_tab_file(run.opt, run.nuvra, *t);
  else
    dump_table_rows(run.opt, run.nuvra, run.md_result_file, *t);
}
