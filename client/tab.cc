#include "tab.h"

// Stub: the --tab output is not implemented yet. No file is opened and no
// statement is sent.

DUMP_FILE *open_sql_file_for_table(const char *, int) { return nullptr; }

int dump_table_to_tab_file(const char *, const char *, const char *,
                           const char *) {
  return 0;
}

void add_load_option(DYNAMIC_STRING *, const char *, const char *) {}

void field_escape(DYNAMIC_STRING *, const char *) {}
