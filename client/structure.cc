// The structure stage's driver: begin-table, the choice between the SHOW
// CREATE path (show_create.cc) and the column-listing path
// (column_listing.cc), and the end of the structure.

#include "structure.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "header.h"
#include "m_ctype.h"
#include "quoting.h"
#include "special_tables.h"
#include "structure_stage.h"
#include "tab.h"
#include "table_status.h"

namespace {

// Begin-table: the table status, the INSERT pattern emptied, the quoted
// names and, with --order-by-primary, the ORDER BY list. Returns the session
// statement of the SHOW CREATE path.
std::string begin_table(structure_writer &w) {
  const dump_settings &opt = w.opt;
  table_dump &t = w.t;
  const char *table = t.name.c_str();

  t.num_fields = 0;
  t.ignore_flag = check_if_ignore_table(w.run, table, t.table_type);
  w.write_data = !(t.ignore_flag & IGNORE_ROWS);
  if (w.write_data) {
    w.complete_insert = opt.opt_complete_insert;
    t.reset_insert_pat();
  }
  t.real_columns.clear();

  verbose_msg("-- Retrieving table structure for table %s...\n", table);

  std::string session_stmt = "SET SQL_QUOTE_SHOW_CREATE=";
  session_stmt += (opt.opt_quote_names || opt.opt_allow_keywords) ? "1" : "0";
  if (!opt.opt_create_options)
    session_stmt +=
        "/*!40102 ,SQL_MODE=concat(@@sql_mode, _utf8 "
        "',NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS') */";

  t.result_table = quote_name_str(w.run, table, true);
  t.opt_quoted_table = quote_name_str(w.run, table, false);

  if (opt.opt_order_by_primary)
    t.set_order_by(primary_key_fields(w.run, t.result_table.c_str()));

  w.log_table = general_log_or_slow_log_tables(opt, t.db.c_str(), table) ||
                replication_metadata_tables(opt, t.db.c_str(), table);
  return session_stmt;
}

// End of the structure, the one place a schema file is closed: a complete
// structure gets the end of its INSERT pattern and, in a schema file, a line
// end and the footer (a failed structure or a view's placeholder gets
// neither). Returns the table's column count, 0 unless complete.
unsigned int end_structure(structure_writer &w, structure_outcome outcome) {
  table_dump &t = w.t;
  const bool written = outcome == STRUCTURE_WRITTEN;
  if (written && w.complete_insert) {
    dynstr_append_checked(&t.insert_pat, ") VALUES ");
    if (!w.opt.opt_extended_insert) dynstr_append_checked(&t.insert_pat, "(");
  }
  if (w.sql_file != w.run.md_result_file) {
    if (written) {
      dump_putc(w.sql_file, '\n');
      write_footer(w.run, w.sql_file);
    }
    close_sql_file_for_table(w.sql_file);
    w.sql_file = w.run.md_result_file;
  }
  t.num_fields = written ? w.num_fields : 0;
  return t.num_fields;
}

}  // namespace

structure_writer::structure_writer(dump_run &r, table_dump &table)
    : run(r),
      opt(r.opt),
      t(table),
      sql_file(r.md_result_file),
      xml(xml_source_for(r.opt.charset_info, "table", table.db.c_str(), table.name.c_str())) {}

char *primary_key_fields(dump_run &run, const char *result_table) {
  std::string query = "SHOW KEYS FROM ";
  query += result_table;
  NUVRA *nuvra = run.nuvra;
  NUVRA_RES *res = nullptr;
  if (nuvra_query(nuvra, query.c_str()) || !(res = nuvra_store_result(nuvra))) {
    print_message_in_order(
        "Warning: Couldn't read keys from table %s; records are NOT sorted (%s)\n", result_table,
        nuvra_error(nuvra));
    return nullptr;
  }
  char *list = nullptr;
  NUVRA_ROW row = nuvra_fetch_row(res);
  // The server lists PRIMARY first and unique indexes before the others, so
  // the first index decides.
  if (row && nuvra_num_fields(res) > 4 && row[1] && atoi(row[1]) == 0) {
    std::string names;
    bool first = true;
    do {
      if (!first) names += ',';
      first = false;
      names += quote_name_str(run, row[4] ? row[4] : "", false);
      row = nuvra_fetch_row(res);
    } while (row && row[3] && atoi(row[3]) > 1);
    list = static_cast<char *>(vq_malloc(names.size() + 10, MYF(0)));
    if (!list) {
      print_message_in_order("Error: Not enough memory to store ORDER BY clause\n");
    } else {
      memcpy(list, names.c_str(), names.size() + 1);
    }
  }
  nuvra_free_result(res);
  return list;
}

unsigned int get_table_structure(dump_run &run, table_dump &table) {
  structure_writer w(run, table);
  const std::string session_stmt = begin_table(w);
  structure_outcome outcome;
  if (run.opt.opt_xml) {
    outcome = column_listing_path(w, false);
  } else if (nuvra_query_with_error_report(run.nuvra, nullptr, session_stmt.c_str())) {
    outcome = column_listing_path(w, true);
  } else {
    outcome = show_create_path(w);
  }
  return end_structure(w, outcome);
}
