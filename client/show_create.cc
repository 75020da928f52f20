// The SHOW CREATE path of the structure stage: the server's own CREATE
// TABLE text inside a character-set wrapper (or, for a view, its
// placeholder), then the column listing the row stage needs.

#include <string.h>

#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "owned_result.h"
#include "quoting.h"
#include "session.h"
#include "structure_stage.h"
#include "tab.h"
#include "table_dump.h"
#include "views.h"

namespace {

// The statement to write verbatim, "CREATE TABLE " dropped for the tables
// that get "IF NOT EXISTS" (the log and replication-metadata tables).
void write_create_statement(structure_writer &w, const char *stmt, size_t stmt_len) {
  static const char kCreateTable[] = "CREATE TABLE ";
  constexpr size_t kCreateTableLen = sizeof(kCreateTable) - 1;
  DUMP_FILE *sql_file = w.sql_file;
  const bool if_not_exists = w.log_table;
  if (if_not_exists && stmt_len >= kCreateTableLen) {
    stmt += kCreateTableLen;
    stmt_len -= kCreateTableLen;
  }
  const char *prefix = if_not_exists ? "CREATE TABLE IF NOT EXISTS " : "";
  if (w.opt.opt_compatible_mode & COMPATIBLE_OLD_SERVER_MASK) {
    dump_puts(sql_file, prefix);
    dump_write(sql_file, stmt, stmt_len);
    dump_puts(sql_file, ";\n");
  } else {
    dump_puts(sql_file,
              "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
              "/*!40101 SET character_set_client = utf8 */;\n");
    dump_puts(sql_file, prefix);
    dump_write(sql_file, stmt, stmt_len);
    dump_puts(sql_file,
              ";\n/*!40101 SET character_set_client = @saved_cs_client */;\n");
  }
  check_io(sql_file);
}

// SHOW CREATE TABLE read with binary results. Null after a reported failure
// (the results are switched back to the dump's character set whatever
// failed after the switch to binary).
NUVRA_RES *read_show_create(structure_writer &w) {
  const dump_run &run = w.run;
  std::string query = "show create table ";
  query += w.t.result_table;
  if (!switch_results_checked(run, "binary")) return nullptr;
  NUVRA_RES *result = nullptr;
  if (nuvra_query_with_error_report(run.nuvra, &result, query.c_str())) {
    switch_character_set_results(run, run.opt.default_charset);
    return nullptr;
  }
  // Owned until returned: a stopped --jobs worker unwinds out of the check
  // below when its connection is shut down.
  owned_result held(result);
  if (!switch_results_checked(run, run.opt.default_charset)) return nullptr;
  return held.release();
}

// The CREATE part of the path (without --no-create-info): the comment, the
// DROP statement and the server's statement, or a view's placeholder.
structure_outcome write_show_create(structure_writer &w) {
  const table_dump &t = w.t;
  owned_result result(read_show_create(w));
  if (!result) return STRUCTURE_FAILED;

  if (!open_schema_file(w.run, t.name.c_str(), t.db.c_str(), &w.sql_file))
    return STRUCTURE_FAILED;

  print_comment_with_name(w.sql_file, false,
                          strcmp(t.table_type, "VIEW") == 0
                              ? "\n--\n-- Temporary table structure for view %s\n--\n\n"
                              : "\n--\n-- Table structure for table %s\n--\n\n",
                          t.result_table.c_str());

  if (w.opt.opt_add_drop_table && !w.log_table) {
    dump_printf(w.sql_file, "DROP TABLE IF EXISTS %s;\n", t.opt_quoted_table.c_str());
    check_io(w.sql_file);
  }

  const NUVRA_FIELD *field =
      nuvra_num_fields(result.get()) > 0 ? nuvra_fetch_field_direct(result.get(), 0) : nullptr;
  if (field && strcmp(field->name, "View") == 0) {
    // The placeholder takes over the result.
    dump_view_placeholder(w.run, w.sql_file, t.name.c_str(), t.result_table.c_str(),
                          t.opt_quoted_table.c_str(), result.release());
    return STRUCTURE_VIEW;
  }

  NUVRA_ROW row = nuvra_fetch_row(result.get());
  if (!row || nuvra_num_fields(result.get()) < 2 || !row[1]) {
    maybe_die(2, "Couldn't read the CREATE statement of table %s", t.result_table.c_str());
    return STRUCTURE_FAILED;
  }
  unsigned long *lengths = nuvra_fetch_lengths(result.get());
  write_create_statement(w, row[1], lengths[1]);
  return STRUCTURE_WRITTEN;
}

}  // namespace

structure_outcome show_create_path(structure_writer &w) {
  if (!w.opt.opt_no_create_info) {
    const structure_outcome created = write_show_create(w);
    if (created != STRUCTURE_WRITTEN) return created;
  }

  owned_result listing(read_column_listing(w, "show fields from " + w.t.result_table));
  if (!listing) return STRUCTURE_FAILED;
  // The name as the DROP line writes it, and as the server's CREATE text
  // spells it (bare with --skip-quote-names, which turns
  // SQL_QUOTE_SHOW_CREATE off); the column-listing path writes its own
  // CREATE text with result_table and follows that. The two forms differ
  // only with --skip-quote-names, and dumps already made have both.
  if (w.write_data) insert_pat_begin(w, w.t.opt_quoted_table);
  walk_columns(w, listing.get(), nullptr);
  return STRUCTURE_WRITTEN;
}
