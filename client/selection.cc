#include "selection.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "dump_errors.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "quoting.h"
#include "routines.h"
#include "rows.h"
#include "special_tables.h"
#include "structure.h"
#include "triggers.h"
#include "views.h"
#include "xml.h"

namespace {

// COM_REFRESH argument that asks the server to flush its logs.
constexpr unsigned int REFRESH_LOG = 2;

// The table cursor of getTableName: the listing of the current database.
NUVRA_RES *table_cursor = nullptr;

// The qrxinfo test: asked once per run.
bool qrxinfo_checked = false;
bool qrxinfo_present = false;

// Drops the listing of the current database (a walk cut short leaves it).
void reset_table_cursor() {
  if (table_cursor) {
    nuvra_free_result(table_cursor);
    table_cursor = nullptr;
  }
}

unsigned long server_version() {
  return nuvra_get_server_version(g_dump.nuvra);
}

bool savepoints() {
  return g_dump.opt_single_transaction && server_version() > 50499;
}

bool eq_latin1(const char *a, const char *b) {
  return vq_strcasecmp(&vq_charset_latin1, a, b) == 0;
}


// Databases the whole-server walks leave out.
bool excluded_database(const char *name) {
  unsigned long v = server_version();
  if (v > 50002 && eq_latin1(name, "information_schema")) return true;
  if (v > 50502 && eq_latin1(name, "performance_schema")) return true;
  if (v > 50706 && eq_latin1(name, "sys")) return true;
  return is_qrxinfo(g_dump.nuvra, name);
}

// Ends the open LOCK TABLES list (without its final comma) and sends it.
void send_lock_tables(std::string &lock, const char *when) {
  lock.pop_back();
  if (nuvra_real_query(g_dump.nuvra, lock.c_str(),
                       static_cast<unsigned long>(lock.size())))
    DB_error(g_dump.nuvra, when);
}

void append_lock_entry(std::string &lock, const char *table) {
  lock += quote_name_str(table, true);
  lock += " READ /*!32311 LOCAL */,";
}

void flush_logs(const char *who) {
  if (nuvra_refresh(g_dump.nuvra, REFRESH_LOG))
    DB_error(g_dump.nuvra, "when doing refresh");
  else
    verbose_msg("-- %s : logs flushed successfully!\n", who);
}

// One table of a walk: rows (with the structure), triggers, and the
// savepoint rollback that releases the table's metadata lock.
void dump_one_table(char *table, char *database) {
  dump_table(table, database);
  release_order_by();
  if (g_dump.opt_triggers && server_version() > 50008 &&
      dump_triggers_for_table(table, database))
    maybe_exit(2);
  if (savepoints()) {
    verbose_msg("-- Rolling back to savepoint sp...\n");
    if (nuvra_query_with_error_report(g_dump.nuvra, nullptr,
                                      "ROLLBACK TO SAVEPOINT sp"))
      maybe_exit(2);
  }
}

int set_savepoint() {
  if (!savepoints()) return 0;
  verbose_msg("-- Setting savepoint...\n");
  return nuvra_query_with_error_report(g_dump.nuvra, nullptr, "SAVEPOINT sp")
             ? 1
             : 0;
}

int release_savepoint() {
  if (!savepoints()) return 0;
  verbose_msg("-- Releasing savepoint...\n");
  return nuvra_query_with_error_report(g_dump.nuvra, nullptr,
                                       "RELEASE SAVEPOINT sp")
             ? 1
             : 0;
}

void events_and_routines(char *database) {
  if (g_dump.opt_events && server_version() > 50105)
    dump_events_for_db(database);
  if (g_dump.opt_routines && server_version() > 50008)
    dump_routines_for_db(database);
}

void close_database_element() {
  if (g_dump.opt_xml) {
    dump_puts(g_dump.md_result_file, "</database>\n");
    check_io(g_dump.md_result_file);
  }
}

void unlock_tables() {
  if (g_dump.opt_lock_tables)
    nuvra_query_with_error_report(g_dump.nuvra, nullptr, "UNLOCK TABLES");
}

// The server's spelling of a named table, or an empty string when the
// server does not list it (or the look-up failed, already reported).
std::string get_actual_table_name(const char *name) {
  std::string query = "SHOW TABLES LIKE ";
  query += quote_for_like_str(name);
  NUVRA_RES *res = nullptr;
  std::string actual;
  if (nuvra_query_with_error_report(g_dump.nuvra, &res, query.c_str()))
    return actual;
  // The pattern matches without regard to case on most servers; when the
  // server also lists a table spelled exactly as given, that one is meant.
  if (nuvra_num_fields(res) > 0) {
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
void dump_log_table_structure(const char *table, char *database) {
  char table_type[TABLE_TYPE_LEN] = "";
  char ignore_flag = 0;
  std::vector<bool> real_columns;
  if (!get_table_structure(table, database, table_type, &ignore_flag,
                           real_columns))
    verbose_msg("-- Warning: get_table_structure() failed with some internal "
                "error for '%s' table\n",
                table);
  release_order_by();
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

bool include_table(const char *key, size_t length) {
  if (!vq_hash_inited(&g_dump.ignore_table)) return true;
  return vq_hash_search(&g_dump.ignore_table, key, length) == nullptr;
}

bool is_qrxinfo(st_nuvra *handle, const char *dbname) {
  if (!qrxinfo_checked) {
    qrxinfo_checked = true;
    std::string query = "SHOW VARIABLES LIKE ";
    query += quote_for_like_str("qrxinfo_version");
    NUVRA_RES *res = nullptr;
    if (nuvra_query_with_error_report(handle, &res, query.c_str())) return false;
    if (nuvra_fetch_row(res)) qrxinfo_present = true;
    nuvra_free_result(res);
  }
  return qrxinfo_present && eq_latin1(dbname, "qrxinfo");
}

char *getTableName(bool reset) {
  if (!table_cursor) {
    table_cursor = nuvra_list_tables(g_dump.nuvra, nullptr);
    if (!table_cursor) {
      // Reported so that a database whose tables cannot be listed does not
      // pass for an empty one.
      DB_error(g_dump.nuvra, "when listing tables");
      return nullptr;
    }
  }
  if (nuvra_num_fields(table_cursor) > 0) {
    // A NULL name cannot be dumped; the listing never has one.
    while (NUVRA_ROW row = nuvra_fetch_row(table_cursor))
      if (row[0]) return row[0];
  }
  if (reset) {
    nuvra_data_seek(table_cursor, 0);
  } else {
    nuvra_free_result(table_cursor);
    table_cursor = nullptr;
  }
  return nullptr;
}

int init_dumping_tables(char *quoted_db_name) {
  if (g_dump.opt_no_create_db) return 0;
  DUMP_FILE *out = g_dump.md_result_file;
  std::string query = "SHOW CREATE DATABASE IF NOT EXISTS ";
  query += quoted_db_name;
  NUVRA_RES *res = nullptr;
  if (!nuvra_query(g_dump.nuvra, query.c_str()) &&
      (res = nuvra_store_result(g_dump.nuvra)) != nullptr) {
    if (g_dump.opt_add_drop_database)
      dump_printf(out, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n",
                  quoted_db_name);
    NUVRA_ROW row = nuvra_fetch_row(res);
    if (row && nuvra_num_fields(res) > 1 && row[1]) {
      unsigned long *lengths = nuvra_fetch_lengths(res);
      dump_putc(out, '\n');
      dump_write(out, row[1], lengths[1]);
      dump_puts(out, ";\n");
    }
    nuvra_free_result(res);
  } else {
    if (g_dump.opt_add_drop_database)
      dump_printf(out, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n",
                  quoted_db_name);
    dump_printf(out, "\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;\n",
                quoted_db_name);
  }
  check_io(out);
  return 0;
}

int init_dumping_views(char *) { return 0; }

int init_dumping(char *database, init_func_t init_func) {
  if (is_qrxinfo(g_dump.nuvra, database)) {
    verbose_msg("-- Skipping dump of qrxinfo database\n");
    return INIT_DUMPING_SKIPPED;
  }
  // A listing left by an earlier database must not be walked in this one.
  reset_table_cursor();
  if (nuvra_select_db(g_dump.nuvra, database)) {
    DB_error(g_dump.nuvra, "when selecting the database");
    return INIT_DUMPING_FAILED;
  }
  if (!g_dump.opt_tab && !g_dump.opt_xml &&
      (g_dump.opt_databases || g_dump.opt_all_databases)) {
    DUMP_FILE *out = g_dump.md_result_file;
    std::string quoted = quote_name_str(database, g_dump.opt_quote_names);
    {
      print_comment_with_name(out, false, "\n--\n-- Current Database: %s\n--\n",
                              quoted.c_str());
    }
    init_func(quoted.data());
    dump_printf(out, "\nUSE %s;\n", quoted.c_str());
    check_io(out);
  }
  return INIT_DUMPING_DONE;
}

int dump_all_tables_in_db(char *database) {
  DUMP_FILE *out = g_dump.md_result_file;
  const bool nuvra_db = eq_dump_cs(database, "nuvra");
  bool general_log_seen = false, slow_log_seen = false;
  const std::string prefix = std::string(database) + ".";

  int init = init_dumping(database, init_dumping_tables);
  if (init == INIT_DUMPING_FAILED) return 1;
  if (init == INIT_DUMPING_SKIPPED) return 0;

  if (g_dump.opt_xml)
    print_xml_tag(out, "", "\n", "database", "name=", database,
                  XML_END_OF_ATTRIBUTES);

  if (g_dump.opt_lock_tables) {
    std::string lock = "LOCK TABLES ";
    bool any = false;
    while (char *table = getTableName(true)) {
      std::string key = prefix + table;
      if (!include_table(key.data(), key.size())) continue;
      append_lock_entry(lock, table);
      any = true;
    }
    if (any) send_lock_tables(lock, "when using LOCK TABLES");
  }

  if (g_dump.opt_flush_logs) flush_logs("dump_all_tables_in_db");

  if (set_savepoint()) {
    reset_table_cursor();
    return 1;
  }

  while (char *table = getTableName(false)) {
    std::string key = prefix + table;
    if (include_table(key.data(), key.size())) {
      // The name lives in the listing, which stays until the walk ends.
      dump_one_table(table, database);
    } else if (nuvra_db) {
      if (eq_dump_cs(table, "general_log")) general_log_seen = true;
      else if (eq_dump_cs(table, "slow_log")) slow_log_seen = true;
    }
  }

  if (release_savepoint()) return 1;

  events_and_routines(database);
  close_database_element();
  unlock_tables();

  if (nuvra_db) {
    if (general_log_seen) dump_log_table_structure("general_log", database);
    if (slow_log_seen) dump_log_table_structure("slow_log", database);
    if (g_dump.opt_flush_privileges && !g_dump.opt_xml) {
      dump_puts(out, "\n--\n-- Flush Grant Tables \n--\n");
      dump_puts(out, "\n/*! FLUSH PRIVILEGES */;\n");
      check_io(out);
    }
  }
  return 0;
}

int dump_selected_tables(char *db, char **table_names, int count) {
  DUMP_FILE *out = g_dump.md_result_file;

  int init = init_dumping(db, init_dumping_tables);
  if (init == INIT_DUMPING_FAILED) return 1;
  if (init == INIT_DUMPING_SKIPPED) return 0;

  // The names as the server spells them; they outlive every report that
  // returns under --force or --ignore-error.
  std::vector<std::string> found;
  found.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  std::string lock = "LOCK TABLES ";
  for (int i = 0; i < count; i++) {
    std::string actual = get_actual_table_name(table_names[i]);
    if (actual.empty()) {
      maybe_die(6, "Couldn't find table: \"%s\"", table_names[i]);
      continue;
    }
    if (g_dump.opt_lock_tables) append_lock_entry(lock, actual.c_str());
    found.push_back(std::move(actual));
  }

  if (g_dump.opt_lock_tables && !found.empty()) {
    unsigned long v = server_version();
    if (!(v > 50002 && eq_latin1(db, "information_schema")) &&
        !(v > 50502 && eq_latin1(db, "performance_schema")))
      send_lock_tables(lock, "when doing LOCK TABLES");
  }

  if (g_dump.opt_flush_logs) flush_logs("dump_selected_tables");

  if (g_dump.opt_xml)
    print_xml_tag(out, "", "\n", "database", "name=", db,
                  XML_END_OF_ATTRIBUTES);

  if (set_savepoint()) return 1;

  for (std::string &table : found) dump_one_table(table.data(), db);

  if (release_savepoint()) return 1;

  if (seen_views) {
    for (std::string &table : found) get_view_structure(table.data(), db);
  }

  events_and_routines(db);
  release_order_by();
  close_database_element();
  unlock_tables();
  return 0;
}

int dump_databases(char **db_names) {
  int result = 0;
  for (char **db = db_names; *db; db++) {
    if (dump_all_tables_in_db(*db)) result = 1;
  }
  if (!result && seen_views) {
    for (char **db = db_names; *db; db++) dump_all_views_in_db(*db);
  }
  return result;
}

int dump_all_databases() {
  NUVRA *nuvra = g_dump.nuvra;
  NUVRA_RES *res = nullptr;
  int result = 0;
  if (nuvra_query_with_error_report(nuvra, &res, "SHOW DATABASES")) return 1;
  std::vector<std::string> names = database_names(res);
  for (std::string &name : names) {
    if (excluded_database(name.c_str())) continue;
    if (dump_all_tables_in_db(name.data())) result = 1;
  }

  if (seen_views) {
    if (nuvra_query(nuvra, "SHOW DATABASES") ||
        !(res = nuvra_store_result(nuvra))) {
      print_error_msg("Error: Couldn't execute 'SHOW DATABASES': %s",
                      nuvra_error(nuvra));
      return 1;
    }
    names = database_names(res);
    for (std::string &name : names) {
      if (excluded_database(name.c_str())) continue;
      if (dump_all_views_in_db(name.data())) result = 1;
    }
  }
  return result;
}
