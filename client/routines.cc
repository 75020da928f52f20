#include "routines.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "nuvra.h"
#include "quoting.h"
#include "session.h"
#include "object_context.h"
#include "xml.h"

namespace {

// Positions in a SHOW CREATE FUNCTION/PROCEDURE row.
enum {
  RTN_SQL_MODE = 1,
  RTN_STATEMENT = 2,
  RTN_CLIENT_CS = 3,
  RTN_CONNECTION_CL = 4,
  RTN_DATABASE_CL = 5,
  RTN_CONTEXT_COLUMNS = 6,  // servers that report the character-set context
};

// Positions in a SHOW CREATE EVENT row.
enum {
  EVT_SQL_MODE = 1,
  EVT_TIME_ZONE = 2,
  EVT_STATEMENT = 3,
  EVT_CLIENT_CS = 4,
  EVT_CONNECTION_CL = 5,
  EVT_DATABASE_CL = 6,
  EVT_CONTEXT_COLUMNS = 7,
};

// Column 1 of the routine and event lists.
constexpr unsigned int LIST_NAME = 1;

constexpr const char kOldServerWarning[] =
    "--\n-- WARNING: old server version. The following dump may be incomplete.\n--\n";

const char *or_empty(const char *s) { return s ? s : ""; }

struct result_deleter {
  void operator()(NUVRA_RES *res) const { nuvra_free_result(res); }
};
using result_ptr = std::unique_ptr<NUVRA_RES, result_deleter>;

// The column i of row, or null when the result has no such column.
const char *column(char **row, unsigned int columns, unsigned int i) {
  return i < columns ? row[i] : nullptr;
}

// The bytes of column i of the current row (empty when NULL or missing).
std::string_view column_text(NUVRA_RES *res, char **row, unsigned int i) {
  if (i >= nuvra_num_fields(res) || !row[i]) return {};
  return std::string_view(row[i], nuvra_fetch_lengths(res)[i]);
}

// The name of the account the dump runs as, for the privilege messages.
const char *dump_user_name(const dump_run &run) {
  if (run.opt.opt_user) return run.opt.opt_user;
  if (run.nuvra && run.nuvra->user) return run.nuvra->user;
  return "";
}

// Writes the routines of one SHOW CREATE result. Returns false after a
// reported failure that ends the database's routines.
bool dump_routine_rows(const dump_run &run, DUMP_FILE *out, NUVRA_RES *create, const char *db,
                       const char *db_cl_name, const char *type,
                       const char *routine_name, const std::string &show_query) {
  const bool is_function = strcmp(type, "FUNCTION") == 0;
  const unsigned int columns = nuvra_num_fields(create);
  const bool has_context = columns >= RTN_CONTEXT_COLUMNS;
  const dump_settings &opt = run.opt;
  const std::string quoted_name = quote_name_str(run, routine_name, false);

  while (NUVRA_ROW row = nuvra_fetch_row(create)) {
    const char *stmt = column(row, columns, RTN_STATEMENT);
    if (!stmt) {
      // The account may list the routine but not read its body.
      print_comment_with_name(out, true, "\n-- insufficient privileges to %s\n",
                   show_query.c_str());
      print_comment_with_name(out, true, "-- does %s have permissions on nuvra.proc?\n\n",
                   dump_user_name(run));
      maybe_die(2, "%s has insufficent privileges to %s!", dump_user_name(run),
                show_query.c_str());
      continue;
    }
    const std::string_view body = column_text(create, row, RTN_STATEMENT);
    if (body.empty()) continue;

    if (opt.opt_xml) {
      xml_source src = xml_source_for(opt.charset_info, "routine", db, routine_name);
      print_xml_row(out, &src, "routine", create, &row,
                    is_function ? "Create Function" : "Create Procedure");
      check_io(out);
      continue;
    }

    if (opt.opt_add_drop_table)
      dump_printf(out, "/*!50003 DROP %s IF EXISTS %s */;\n", type,
                  quoted_name.c_str());

    bool db_cl_altered = false;
    if (has_context) {
      if (!switch_object_context(run, out, db, ";", db_cl_name, row[RTN_DATABASE_CL],
                                 row[RTN_CLIENT_CS], row[RTN_CONNECTION_CL],
                                 "routine", routine_name, &db_cl_altered))
        return false;
    } else {
      dump_puts(out, kOldServerWarning);
    }

    switch_object_sql_mode(out, ";", column(row, columns, RTN_SQL_MODE));

    // A body holding ";;" (in a literal or a comment) would end the
    // statement early on replay under the usual delimiter.
    const std::string delimiter = create_delimiter(body);
    dump_printf(out, "DELIMITER %s\n", delimiter.c_str());
    dump_write(out, body.data(), body.size());
    dump_printf(out, " %s\nDELIMITER ;\n", delimiter.c_str());

    restore_sql_mode(out, ";");
    if (has_context &&
        !restore_object_context(run, out, db, ";", db_cl_name, db_cl_altered))
      return false;
    check_io(out);
  }
  return true;
}

// Writes every event of the list. *delimiter is the DELIMITER in effect in
// the output, kept up to date also when this fails. Returns false after a
// reported failure.
bool dump_event_list(const dump_run &run, DUMP_FILE *out, NUVRA_RES *list, const char *db,
                     const char *db_cl_name, std::string *delimiter) {
  const dump_settings &opt = run.opt;
  NUVRA *nuvra = run.nuvra;
  while (NUVRA_ROW list_row = nuvra_fetch_row(list)) {
    const char *event_name = column(list_row, nuvra_num_fields(list), LIST_NAME);
    if (!event_name) continue;
    const std::string quoted_name = quote_name_str(run, event_name, false);
    const std::string show = "SHOW CREATE EVENT " + quoted_name;
    NUVRA_RES *raw = nullptr;
    if (nuvra_query_with_error_report(nuvra, &raw, show.c_str())) return false;
    result_ptr create(raw);
    const unsigned int columns = nuvra_num_fields(raw);
    const bool has_context = columns >= EVT_CONTEXT_COLUMNS;

    while (NUVRA_ROW row = nuvra_fetch_row(raw)) {
      if (opt.opt_xml) {
        xml_source src = xml_source_for(opt.charset_info, "event", db, event_name);
        print_xml_row(out, &src, "event", raw, &row, "Create Event");
        check_io(out);
        continue;
      }
      const std::string_view stmt = column_text(raw, row, EVT_STATEMENT);
      if (stmt.empty()) continue;  // the account may not see the body

      if (opt.opt_add_drop_table)
        dump_printf(out, "/*!50106 DROP EVENT IF EXISTS %s */%s\n",
                    quoted_name.c_str(), delimiter->c_str());

      *delimiter = create_delimiter(stmt);
      const char *delim = delimiter->c_str();
      dump_printf(out, "DELIMITER %s\n", delim);

      bool db_cl_altered = false;
      if (has_context) {
        if (!switch_object_context(run, out, db, delim, db_cl_name, row[EVT_DATABASE_CL],
                                   row[EVT_CLIENT_CS], row[EVT_CONNECTION_CL],
                                   "event", event_name, &db_cl_altered))
          return false;
      } else {
        dump_puts(out, kOldServerWarning);
      }

      switch_object_sql_mode(out, delim, column(row, columns, EVT_SQL_MODE));
      switch_time_zone(out, delim, or_empty(column(row, columns, EVT_TIME_ZONE)));

      std::optional<std::string> covered = cover_definer_clause(
          stmt.data(), stmt.size(), "50117", "50106", " EVENT", 6);
      const std::string_view text = covered ? std::string_view(*covered) : stmt;
      dump_puts(out, "/*!50106 ");
      dump_write(out, text.data(), text.size());
      dump_printf(out, " */ %s\n", delim);

      restore_time_zone(out, delim);
      restore_sql_mode(out, delim);
      if (has_context &&
          !restore_object_context(run, out, db, delim, db_cl_name, db_cl_altered))
        return false;
      check_io(out);
    }
  }
  return true;
}

}  // namespace

std::string create_delimiter(std::string_view stmt) {
  size_t longest = 0;
  size_t run = 0;
  for (char c : stmt) {
    run = c == ';' ? run + 1 : 0;
    if (run > longest) longest = run;
  }
  return std::string(longest < 2 ? 2 : longest + 1, ';');
}

int dump_routines_for_db(dump_run &run, const char *db) {
  static const char *const kRoutineTypes[] = {"FUNCTION", "PROCEDURE"};
  const dump_settings &opt = run.opt;
  NUVRA *nuvra = run.nuvra;
  DUMP_FILE *out = run.md_result_file;
  const std::string db_name_buff = escape_literal_text(nuvra, db);

  print_comment_with_name(out, false, "\n--\n-- Dumping routines for database '%s'\n--\n", db);

  // Without the lock the listing is read unlocked; not worth a report.
  if (opt.opt_lock_tables) nuvra_query(nuvra, "LOCK TABLES nuvra.proc READ");

  char db_cl_name[DB_COLLATION_LEN] = {0};
  if (fetch_db_collation(run, db, db_cl_name)) return 1;

  binary_results results(run);
  if (!results.start()) return 1;

  if (opt.opt_xml) {
    dump_puts(out, "\t<routines>\n");
    check_io(out);
  }
  // A forced run goes on after a failure: the element must still close.
  auto fail = [&]() {
    if (opt.opt_xml) {
      dump_puts(out, "\t</routines>\n");
      check_io(out);
    }
    return 1;
  };

  for (const char *type : kRoutineTypes) {
    std::string list_query = "SHOW ";
    list_query += type;
    list_query += " STATUS WHERE Db = '";
    list_query += db_name_buff;
    list_query += "'";
    NUVRA_RES *raw_list = nullptr;
    if (nuvra_query_with_error_report(nuvra, &raw_list, list_query.c_str())) return fail();
    result_ptr list(raw_list);

    while (NUVRA_ROW list_row = nuvra_fetch_row(raw_list)) {
      const char *routine_name = column(list_row, nuvra_num_fields(raw_list), LIST_NAME);
      if (!routine_name) continue;
      std::string show = "SHOW CREATE ";
      show += type;
      show += " ";
      show += quote_name_str(run, routine_name, false);
      NUVRA_RES *raw = nullptr;
      if (nuvra_query_with_error_report(nuvra, &raw, show.c_str())) return fail();
      result_ptr create(raw);
      if (!dump_routine_rows(run, out, raw, db, db_cl_name, type, routine_name, show))
        return fail();
    }
  }

  if (opt.opt_xml) {
    dump_puts(out, "\t</routines>\n");
    check_io(out);
  }

  if (!results.finish()) return 1;

  if (opt.opt_lock_tables &&
      nuvra_query_with_error_report(nuvra, nullptr, "UNLOCK TABLES"))
    return 1;
  return 0;
}

int dump_events_for_db(dump_run &run, const char *db) {
  const dump_settings &opt = run.opt;
  NUVRA *nuvra = run.nuvra;
  DUMP_FILE *out = run.md_result_file;

  print_comment_with_name(out, false, "\n--\n-- Dumping events for database '%s'\n--\n", db);

  if (opt.opt_lock_tables) nuvra_query(nuvra, "LOCK TABLES nuvra.event READ");

  NUVRA_RES *raw_list = nullptr;
  if (nuvra_query_with_error_report(nuvra, &raw_list, "show events")) return 0;
  result_ptr list(raw_list);

  if (nuvra_num_rows(raw_list) > 0) {
    bool time_zone_saved = false;
    std::string delimiter = ";";
    char db_cl_name[DB_COLLATION_LEN] = {0};
    binary_results results(run);

    // Brings a failed dump back to the plain delimiter and the saved time
    // zone (or closes the XML element), so that what a forced run writes
    // after it still replays (or parses).
    auto fail = [&]() {
      if (opt.opt_xml) dump_puts(out, "\t</events>\n");
      if (delimiter != ";") dump_puts(out, "DELIMITER ;\n");
      if (time_zone_saved)
        dump_puts(out, "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n");
      check_io(out);
      return 1;
    };

    if (opt.opt_xml) {
      dump_puts(out, "\t<events>\n");
    } else {
      dump_puts(out, "/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;\n");
      time_zone_saved = true;
      if (fetch_db_collation(run, db, db_cl_name)) return fail();
    }
    check_io(out);

    if (!results.start()) return fail();
    if (!dump_event_list(run, out, raw_list, db, db_cl_name, &delimiter)) return fail();

    if (opt.opt_xml) {
      dump_puts(out, "\t</events>\n");
    } else {
      dump_puts(out, "DELIMITER ;\n");
      dump_puts(out, "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n");
    }
    check_io(out);

    if (!results.finish()) return 1;
  }

  list.reset();
  if (opt.opt_lock_tables &&
      nuvra_query_with_error_report(nuvra, nullptr, "UNLOCK TABLES"))
    return 1;
  return 0;
}
