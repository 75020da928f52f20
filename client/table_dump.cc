/*
 * Manages the memory a table's dump owns by hand: its INSERT pattern and ORDER BY list.
 */
#include "table_dump.h"

#include "dump_errors.h"

table_dump::table_dump(const char *name_, const char *db_) : name(name_), db(db_) {}

table_dump::~table_dump() {
  // The pattern exists only once reset_insert_pat has run.
  if (insert_pat_inited_) dynstr_free(&insert_pat);
  vq_free(order_by);
}

void table_dump::reset_insert_pat() {
  if (!insert_pat_inited_) {
    init_dynamic_string_checked(&insert_pat, "", 1024, 1024);
    insert_pat_inited_ = true;
  } else {
    dynstr_set_checked(&insert_pat, "");
  }
}

void table_dump::set_order_by(char *list) {
  vq_free(order_by);
  order_by = list;
}
