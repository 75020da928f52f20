/*
 * Writes the triggers of one table as SQL statements or XML elements. dump_triggers_for_table
 * lists them with SHOW TRIGGERS and sends SHOW CREATE TRIGGER for each name. dump_trigger writes
 * that result, while dump_trigger_old builds the statement from the list row when the query fails.
 * A trigger_dump_scope spans the whole call, so the quoting mode and the --tab file are put in
 * order on every return path.
 */
#include "triggers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "object_context.h"
#include "owned_result.h"
#include "quoting.h"
#include "session.h"
#include "tab.h"
#include "xml.h"

namespace {

// Positions in a SHOW TRIGGERS row.
enum {
  TRG_LIST_NAME = 0,
  TRG_LIST_EVENT = 1,
  // Positions 2 and 5 are not used here, hence the gaps in the numbering.
  TRG_LIST_STATEMENT = 3,
  TRG_LIST_TIMING = 4,
  TRG_LIST_SQL_MODE = 6,
  TRG_LIST_DEFINER = 7,
};

// Positions in a SHOW CREATE TRIGGER row.
enum {
  TRG_NAME = 0,
  TRG_SQL_MODE = 1,
  TRG_STATEMENT = 2,
  TRG_CLIENT_CS = 3,
  TRG_CONNECTION_CL = 4,
  TRG_DATABASE_CL = 5,
  // One more than the highest index above, so a row with at least this many columns can be indexed
  // by every name.
  TRG_CREATE_COLUMNS = 6,
};

// Keeps NULL columns away from %s, strlen and std::string, which need a real string.
const char *or_empty(const char *s) { return s ? s : ""; }

// Ends a table's trigger dump: restores the quoting mode and releases the
// --tab schema file, however the dump ended.
struct trigger_dump_scope {
  dump_run &run;
  uint64_t saved_compatible_mode;
  // Stays null unless --tab is on and there is a trigger to write.
  DUMP_FILE *tab_file = nullptr;
  binary_results results;  // destroyed after the body below has run

  explicit trigger_dump_scope(dump_run &r)
      : run(r), saved_compatible_mode(r.compatible_mode), results(r) {
    // Trigger statements come back from the server with back-quoted
    // identifiers; the names written around them must match.
    run.compatible_mode &= ~COMPATIBLE_ANSI_QUOTES_MASK;
  }
  ~trigger_dump_scope() {
    run.compatible_mode = saved_compatible_mode;
    // A failed close ends the run like any write error.
    close_sql_file_for_table(tab_file);
  }
  // A copy would restore the mode and close tab_file a second time.
  trigger_dump_scope(const trigger_dump_scope &) = delete;
  trigger_dump_scope &operator=(const trigger_dump_scope &) = delete;
};

}  // namespace

// Each SQL statement is wrapped in a fixed nesting: object context, then SQL mode, then the
// delimiter change, undone in the reverse order. Every row repeats the full wrapping, so no
// trigger depends on the one before it.
int dump_trigger(const dump_run &run, DUMP_FILE *sql_file, st_nuvra_res *show_create_trigger_rs,
                 const char *db_name, const char *db_cl_name) {
  const dump_settings &opt = run.opt;
  NUVRA_RES *res = show_create_trigger_rs;
  // The SQL branch reads columns up to index 5, so a result of 5 columns is refused here. XML
  // output is exempt because it only looks at column 0 itself, after checking that it exists.
  if (!opt.opt_xml && nuvra_num_fields(res) < TRG_CREATE_COLUMNS) {
    maybe_die(2, "Couldn't read the CREATE statement of a trigger of database %s",
              db_name);
    return 1;
  }
  while (NUVRA_ROW row = nuvra_fetch_row(res)) {
    if (opt.opt_xml) {
      // The first column is the trigger's name.
      const char *name = nuvra_num_fields(res) > 0 && row[0] ? row[0] : "";
      xml_source src = xml_source_for(opt.charset_info, "trigger", db_name, name);
      print_xml_row(sql_file, &src, "trigger", res, &row, "SQL Original Statement");
      check_io(sql_file);
      continue;
    }
    const unsigned long *lengths = nuvra_fetch_lengths(res);
    const char *stmt = or_empty(row[TRG_STATEMENT]);
    // The length comes from the server, not from strlen, so the statement is written byte for
    // byte; a NULL statement gives length 0.
    const size_t stmt_len = row[TRG_STATEMENT] ? lengths[TRG_STATEMENT] : 0;
    std::optional<std::string> covered =
        cover_definer_clause(stmt, stmt_len, "50017", "50003", " TRIGGER", 8);

    // Filled in by switch_object_context and passed to restore_object_context, which has to know
    // whether the database collation was changed.
    bool db_cl_altered = false;
    if (!switch_object_context(run, sql_file, db_name, ";", db_cl_name,
                               row[TRG_DATABASE_CL], row[TRG_CLIENT_CS],
                               row[TRG_CONNECTION_CL], "trigger",
                               or_empty(row[TRG_NAME]), &db_cl_altered))
      return 1;

    switch_object_sql_mode(sql_file, ";", row[TRG_SQL_MODE]);

    if (opt.opt_add_drop_trigger) {
      std::string name = quote_name_str(run, or_empty(row[TRG_NAME]), false);
      dump_printf(sql_file, "/*!50032 DROP TRIGGER IF EXISTS %s */;\n",
                  name.c_str());
    }

    // A trigger body may contain semicolons, so the client's delimiter is ";;" while the statement
    // is read.
    dump_puts(sql_file, "DELIMITER ;;\n/*!50003 ");
    // The rewritten text is used when there is one, otherwise the server's statement goes out
    // unchanged.
    if (covered)
      dump_write(sql_file, covered->data(), covered->size());
    else
      dump_write(sql_file, stmt, stmt_len);
    dump_puts(sql_file, " */;;\nDELIMITER ;\n");

    restore_sql_mode(sql_file, ";");
    if (!restore_object_context(run, sql_file, db_name, ";", db_cl_name, db_cl_altered))
      return 1;
    check_io(sql_file);
  }
  return 0;
}

// Assembles the statement from separate columns: timing BEFORE, event INSERT and table t, for
// example, give "BEFORE INSERT ON t FOR EACH ROW" followed by the body.
void dump_trigger_old(const dump_run &run, DUMP_FILE *sql_file, st_nuvra_res *show_triggers_rs,
                      char ***row_ptr, const char *table_name) {
  const dump_settings &opt = run.opt;
  static const char kOldServerWarning[] =
      "\nWarning! nuvradump being run against old server that does not\n"
      "support 'SHOW CREATE TRIGGERS' statement. Skipping..\n";
  char **row = *row_ptr;
  const std::string quoted_table = quote_name_str(run, table_name, true);

  if (opt.opt_xml) {
    // The length leaves out the array's terminating zero byte.
    print_xml_comment(sql_file, nullptr, sizeof(kOldServerWarning) - 1,
                      kOldServerWarning);
    check_io(sql_file);
    return;
  }

  const unsigned int columns = nuvra_num_fields(show_triggers_rs);
  // A missing column reads as an empty string, just like a NULL one, so a shorter list row is
  // never indexed past its end.
  auto column = [&](unsigned int i) {
    return i < columns ? or_empty(row[i]) : "";
  };
  const std::string quoted_name = quote_name_str(run, column(TRG_LIST_NAME), false);

  dump_puts(sql_file,
            "--\n-- WARNING: old server version. "
            "The following dump may be incomplete.\n--\n");
  // Saves the session's mode in the variable that the matching opt_compact branch at the end
  // restores.
  if (opt.opt_compact)
    dump_puts(sql_file, "/*!50003 SET @OLD_SQL_MODE=@@SQL_MODE*/;\n");
  if (opt.opt_add_drop_trigger)
    dump_printf(sql_file, "/*!50032 DROP TRIGGER IF EXISTS %s */;\n",
                quoted_name.c_str());
  dump_printf(sql_file,
              "DELIMITER ;;\n/*!50003 SET SESSION SQL_MODE=\"%s\" */;;\n"
              "/*!50003 CREATE */ ",
              column(TRG_LIST_SQL_MODE));

  // The definer is index 7: a list of 7 columns gets no DEFINER clause, one of 8 does.
  if (columns > TRG_LIST_DEFINER) {
    const char *definer = column(TRG_LIST_DEFINER);
    char user[97];
    char host[61];
    size_t user_len = 0;
    size_t host_len = 0;
    parse_user(definer, strlen(definer), user, &user_len, host, &host_len);
    dump_printf(sql_file, "/*!50017 DEFINER=%s@%s */ ",
                quote_name_str(run, user, false).c_str(),
                quote_name_str(run, host, false).c_str());
  }

  const char *body = column(TRG_LIST_STATEMENT);
  // Keeps ROW and the body apart: "SET ..." gets a space in front, while a body that is empty or
  // already starts with white space gets none.
  const char *space =
      (*body == '\0' || strchr(" \t\n\r", *body) != nullptr) ? "" : " ";
  dump_printf(sql_file,
              "/*!50003 TRIGGER %s %s %s ON %s FOR EACH ROW%s%s */;;\n"
              "DELIMITER ;\n",
              quoted_name.c_str(), column(TRG_LIST_TIMING),
              column(TRG_LIST_EVENT), quoted_table.c_str(), space, body);
  if (opt.opt_compact)
    dump_puts(sql_file, "/*!50003 SET SESSION SQL_MODE=@OLD_SQL_MODE */;\n");
  check_io(sql_file);
}

int dump_triggers_for_table(dump_run &run, const char *table_name, const char *db_name) {
  const dump_settings &opt = run.opt;
  NUVRA *nuvra = run.nuvra;
  trigger_dump_scope scope(run);
  char db_cl_name[DB_COLLATION_LEN] = {0};

  // Has to come before the queries below, and is paired with finish() after the list is released.
  if (!scope.results.start()) return 1;
  if (fetch_db_collation(run, db_name, db_cl_name)) return 1;

  std::string query = "SHOW TRIGGERS LIKE ";
  query += quote_for_like_str(table_name);
  NUVRA_RES *listed = nullptr;
  if (nuvra_query_with_error_report(nuvra, &listed, query.c_str())) return 1;
  // Declared after scope, so an early return releases the list before scope is destroyed.
  owned_result list(listed);

  int err = 0;
  // Without triggers nothing is written: no --tab file is opened and no "triggers" element
  // appears.
  if (nuvra_num_rows(list.get()) > 0) {
    DUMP_FILE *sql_file = run.md_result_file;
    if (opt.opt_tab) {
      // Opened only when there is something to append, after the table's
      // structure and footer.
      scope.tab_file = open_sql_file_for_table(run, table_name, TAB_OPEN_APPEND);
      if (!scope.tab_file) return 1;
      sql_file = scope.tab_file;
    }
    if (opt.opt_xml) {
      xml_source src = xml_source_for(opt.charset_info, "table", db_name, table_name);
      print_xml_tag(sql_file, &src, "\t", "\n", "triggers", "name=", table_name,
                    XML_END_OF_ATTRIBUTES);
      check_io(sql_file);
    }
    while (NUVRA_ROW row = nuvra_fetch_row(list.get())) {
      if (!row[TRG_LIST_NAME]) continue;
      std::string show = "SHOW CREATE TRIGGER ";
      show += quote_name_str(run, row[TRG_LIST_NAME], true);
      if (nuvra_query(nuvra, show.c_str())) {
        // A server without SHOW CREATE TRIGGER: the list row must do.
        dump_trigger_old(run, sql_file, list.get(), &row, table_name);
        continue;
      }
      // Owned by this iteration, so it is released before the next SHOW CREATE TRIGGER is sent.
      owned_result create(nuvra_store_result(nuvra));
      if (!create) {
        DB_error(nuvra, "when reading the result of SHOW CREATE TRIGGER");
        // Leaves the loop instead of returning, so that the list is still released and finish()
        // still runs.
        err = 1;
        break;
      }
      if (dump_trigger(run, sql_file, create.get(), db_name, db_cl_name)) {
        err = 1;
        break;
      }
    }
    // After an error the closing tag is left out.
    if (!err && opt.opt_xml) {
      dump_puts(sql_file, "\t</triggers>\n");
      check_io(sql_file);
    }
  }
  // Releases the list explicitly, since its destructor would run only after finish().
  list.reset();
  // A failure here makes the call fail even when each trigger was written.
  if (!scope.results.finish()) return 1;
  return err;
}
