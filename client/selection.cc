#include "selection.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "consistency.h"
#include "database_walk.h"
#include "dump_errors.h"
#include "dump_progress.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "dump_table.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "quoting.h"
#include "routines.h"
#include "row_workers.h"
#include "session.h"
#include "special_tables.h"
#include "structure.h"
#include "table_dump.h"
#include "triggers.h"
#include "views.h"

namespace {

bool savepoints(const dump_run &run) {
  return run.opt.opt_single_transaction && server_version_above(run, SERVER_ABOVE_5_4_99);
}

bool eq_latin1(const char *a, const char *b) {
  return vq_strcasecmp(&vq_charset_latin1, a, b) == 0;
}

// The system databases of servers that have them: information_schema and
// performance_schema, which are never locked.
bool system_schema(const dump_run &run, const char *name) {
  return (server_version_above(run, SERVER_ABOVE_5_0_2) && eq_latin1(name, "information_schema")) ||
         (server_version_above(run, SERVER_ABOVE_5_5_2) && eq_latin1(name, "performance_schema"));
}

// Databases the whole-server walks leave out.
bool excluded_database(dump_run &run, const char *name) {
  if (system_schema(run, name)) return true;
  if (server_version_above(run, SERVER_ABOVE_5_7_6) && eq_latin1(name, "sys")) return true;
  return is_qrxinfo(run, name);
}

// One table of a walk: rows (with the structure), triggers, and the
// savepoint rollback that releases the table's metadata lock. With --jobs
// a worker does all of it, on its own connection (row_workers.h).
void dump_one_table(dump_run &run, const char *table, const char *database) {
  dump_table(run, table, database);
  if (run.opt.opt_triggers && server_version_above(run, SERVER_ABOVE_5_0_8) &&
      dump_triggers_for_table(run, table, database))
    maybe_exit(2);
  if (savepoints(run)) {
    verbose_msg("-- Rolling back to savepoint sp...\n");
    if (nuvra_query_with_error_report(run.nuvra, nullptr, "ROLLBACK TO SAVEPOINT sp"))
      maybe_exit(2);
  }
}

void walk_table(dump_run &run, const char *table, const char *database) {
  if (run.workers)
    hand_table_to_workers(run, table, database, dump_one_table);
  else
    dump_one_table(run, table, database);
}

// Whether a view was met among the tables walked so far; with --jobs once
// the workers have dumped every table handed over.
bool views_seen(dump_run &run) {
  settle_row_workers(run);
  return run.seen_views;
}

int set_savepoint(const dump_run &run) {
  if (!savepoints(run)) return 0;
  verbose_msg("-- Setting savepoint...\n");
  return nuvra_query_with_error_report(run.nuvra, nullptr, "SAVEPOINT sp") ? 1 : 0;
}

int release_savepoint(const dump_run &run) {
  if (!savepoints(run)) return 0;
  verbose_msg("-- Releasing savepoint...\n");
  return nuvra_query_with_error_report(run.nuvra, nullptr, "RELEASE SAVEPOINT sp") ? 1 : 0;
}

void events_and_routines(dump_run &run, const char *database) {
  if (run.opt.opt_events && server_version_above(run, SERVER_ABOVE_5_1_5))
    dump_events_for_db(run, database);
  if (run.opt.opt_routines && server_version_above(run, SERVER_ABOVE_5_0_8))
    dump_routines_for_db(run, database);
}

// The server's spelling of a named table, or an empty string when the
// server does not list it (or the look-up failed, already reported).
std::string get_actual_table_name(const dump_run &run, const char *name) {
  // The name is quoted as a LIKE pattern, so wildcard characters in it need the escaping of
  // quote_for_like_str to match literally.
  std::string query = "SHOW TABLES LIKE ";
  query += quote_for_like_str(name);
  NUVRA_RES *res = nullptr;
  std::string actual;
  if (nuvra_query_with_error_report(run.nuvra, &res, query.c_str()))
    return actual;
  // The pattern matches without regard to case on most servers; when the
  // server also lists a table spelled exactly as given, that one is meant.
  if (nuvra_num_fields(res) > 0) {
    // The first non-null name is kept as a fallback while the scan looks for an exact match. Asked
    // for "Orders" with rows "orders" and "Orders", actual is first "orders", then replaced by
    // "Orders". Asked for "ORDERS", the result stays "orders".
    bool first = true;
    while (NUVRA_ROW row = nuvra_fetch_row(res)) {
      if (!row[0]) continue;
      if (strcmp(row[0], name) == 0) {
        actual = row[0];
        break;
      }
      if (first) actual.assign(row[0], nuvra_fetch_lengths(res)[0]);
      first = false;
    }
  }
  nuvra_free_result(res);
  return actual;
}

// The structure of a log table of the "nuvra" database (its rows are never
// dumped).
void dump_log_table_structure(dump_run &run, const char *table, const char *database) {
  // The record lives just for this call and get_table_structure is called directly, without
  // dump_table, so no rows are read. A failure here gives a verbose message and does not change
  // the walk's result.
  table_dump log_table(table, database);
  if (!get_table_structure(run, log_table))
    verbose_msg("-- Warning: get_table_structure() failed with some internal "
                "error for '%s' table\n",
                table);
}

// The names of a SHOW DATABASES result, which is freed. Copied because the
// walk over them sends statements of its own.
std::vector<std::string> database_names(NUVRA_RES *res) {
  std::vector<std::string> names;
  if (nuvra_num_fields(res) > 0) {
    while (NUVRA_ROW row = nuvra_fetch_row(res))
      if (row[0]) names.emplace_back(row[0]);
  }
  nuvra_free_result(res);
  return names;
}

}  // namespace

int init_dumping_tables(dump_run &run, const char *quoted_db_name) {
  const dump_settings &opt = run.opt;
  // Returning here also drops the DROP DATABASE statement, even when opt_add_drop_database is set.
  if (opt.opt_no_create_db) return 0;
  DUMP_FILE *out = run.md_result_file;
  std::string query = "SHOW CREATE DATABASE IF NOT EXISTS ";
  query += quoted_db_name;
  NUVRA_RES *res = nullptr;
  // A plain query is used because failure is expected to be survivable: it is not reported, and
  // the else branch writes a generic CREATE DATABASE from the name alone, without the server's
  // database options.
  if (!nuvra_query(run.nuvra, query.c_str()) &&
      (res = nuvra_store_result(run.nuvra)) != nullptr) {
    if (opt.opt_add_drop_database)
      dump_printf(out, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n",
                  quoted_db_name);
    NUVRA_ROW row = nuvra_fetch_row(res);
    // The second column holds the CREATE statement. It is written by its fetched length, and the
    // terminating semicolon is added here.
    if (row && nuvra_num_fields(res) > 1 && row[1]) {
      unsigned long *lengths = nuvra_fetch_lengths(res);
      dump_putc(out, '\n');
      dump_write(out, row[1], lengths[1]);
      dump_puts(out, ";\n");
    }
    nuvra_free_result(res);
  } else {
    if (opt.opt_add_drop_database)
      dump_printf(out, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n",
                  quoted_db_name);
    dump_printf(out, "\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;\n",
                quoted_db_name);
  }
  check_io(out);
  return 0;
}

int dump_all_tables_in_db(dump_run &run, const char *database) {
  const dump_settings &opt = run.opt;
  DUMP_FILE *out = run.md_result_file;
  const bool nuvra_db = eq_dump_cs(opt, database, "nuvra");
  bool general_log_seen = false, slow_log_seen = false;

  const int init = open_database(run, database, init_dumping_tables, "dump_all_tables_in_db");
  if (init == INIT_DUMPING_FAILED) return 1;
  if (init == INIT_DUMPING_SKIPPED) return 0;

  if (set_savepoint(run)) {
    reset_table_cursor(run);
    return 1;
  }

  walk_tables(run, database, [&](const char *table, bool included) {
    if (included) {
      // The name lives in the listing, which stays until the walk ends.
      walk_table(run, table, database);
    } else if (nuvra_db) {
      if (eq_dump_cs(opt, table, "general_log")) general_log_seen = true;
      else if (eq_dump_cs(opt, table, "slow_log")) slow_log_seen = true;
    }
  });

  if (release_savepoint(run)) return 1;

  events_and_routines(run, database);
  close_database(run);

  if (nuvra_db) {
    if (general_log_seen) dump_log_table_structure(run, "general_log", database);
    if (slow_log_seen) dump_log_table_structure(run, "slow_log", database);
    if (opt.opt_flush_privileges && !opt.opt_xml) {
      dump_puts(out, "\n--\n-- Flush Grant Tables \n--\n");
      dump_puts(out, "\n/*! FLUSH PRIVILEGES */;\n");
      check_io(out);
    }
  }
  return 0;
}

int dump_selected_tables(dump_run &run, const char *db, char **table_names, int count) {
  const dump_settings &opt = run.opt;

  begin_dump_progress_for_tables(run, db, table_names, static_cast<size_t>(count));
  int init = init_dumping(run, db, init_dumping_tables);
  if (init == INIT_DUMPING_FAILED) return 1;
  if (init == INIT_DUMPING_SKIPPED) return 0;

  // The names as the server spells them; they outlive every report that
  // returns under --force or --ignore-error.
  std::vector<std::string> found;
  found.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  std::string lock = "LOCK TABLES ";
  for (int i = 0; i < count; i++) {
    std::string actual = get_actual_table_name(run, table_names[i]);
    if (actual.empty()) {
      maybe_die(6, "Couldn't find table: \"%s\"", table_names[i]);
      continue;
    }
    if (opt.opt_lock_tables) append_lock_entry(run, lock, actual.c_str());
    found.push_back(std::move(actual));
  }

  if (opt.opt_lock_tables && !found.empty() && !system_schema(run, db))
    send_lock_tables(run, lock, "when doing LOCK TABLES");

  if (run.flush_logs) flush_server_logs(run, "dump_selected_tables");

  if (opt.opt_xml) open_database_element(run, db);

  if (set_savepoint(run)) return 1;

  for (const std::string &table : found) walk_table(run, table.c_str(), db);

  if (release_savepoint(run)) return 1;

  if (views_seen(run)) {
    for (const std::string &table : found) get_view_structure(run, table.c_str(), db);
  }

  events_and_routines(run, db);
  close_database(run);
  return 0;
}

int dump_databases(dump_run &run, char **db_names) {
  int result = 0;
  size_t count = 0;
  while (db_names[count]) count++;
  begin_dump_progress(run, db_names, count);
  for (char **db = db_names; *db; db++) {
    if (dump_all_tables_in_db(run, *db)) result = 1;
  }
  if (!result && views_seen(run)) {
    for (char **db = db_names; *db; db++) dump_all_views_in_db(run, *db);
  }
  return result;
}

int dump_all_databases(dump_run &run) {
  NUVRA *nuvra = run.nuvra;
  NUVRA_RES *res = nullptr;
  int result = 0;
  if (nuvra_query_with_error_report(nuvra, &res, "SHOW DATABASES")) return 1;
  std::vector<std::string> names = database_names(res);
  std::vector<const char *> dumped;
  for (const std::string &name : names)
    if (!excluded_database(run, name.c_str())) dumped.push_back(name.c_str());
  begin_dump_progress(run, dumped.data(), dumped.size());
  for (const char *name : dumped)
    if (dump_all_tables_in_db(run, name)) result = 1;

  if (views_seen(run)) {
    if (nuvra_query(nuvra, "SHOW DATABASES") ||
        !(res = nuvra_store_result(nuvra))) {
      print_error_msg("Error: Couldn't execute 'SHOW DATABASES': %s",
                      nuvra_error(nuvra));
      return 1;
    }
    names = database_names(res);
    for (const std::string &name : names) {
      if (excluded_database(run, name.c_str())) continue;
      if (dump_all_views_in_db(run, name.c_str())) result = 1;
    }
  }
  return result;
}
