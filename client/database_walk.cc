/*
 * Takes one database at a time through its dump: select it, write its heading, lock its tables,
 * visit them, then close and unlock. The table listing is a cursor kept in the run; the locking
 * pass reads it and rewinds it, and the visiting pass reads it again and frees it. A database must
 * therefore be opened before its tables are walked, and closed after the last visit. The ignore
 * list is consulted in both passes, with keys of the form "database.table".
 */
#include "database_walk.h"

#include <string>

#include "consistency.h"
#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "row_workers.h"
#include "quoting.h"
#include "xml.h"

namespace {

bool eq_latin1(const char *a, const char *b) {
  return vq_strcasecmp(&vq_charset_latin1, a, b) == 0;
}

}  // namespace

bool include_table(const dump_run &run, const char *key, size_t length) {
  // A hash that was never set up means that no table is ignored; searching it is avoided.
  if (!vq_hash_inited(&run.opt.ignore_table)) return true;
  return vq_hash_search(&run.opt.ignore_table, key, length) == nullptr;
}

bool is_qrxinfo(dump_run &run, const char *dbname) {
  if (!run.qrxinfo_checked) {
    // Set before the query, so a failed lookup is not repeated for each database; later calls then
    // answer false.
    run.qrxinfo_checked = true;
    std::string query = "SHOW VARIABLES LIKE ";
    query += quote_for_like_str("qrxinfo_version");
    NUVRA_RES *res = nullptr;
    if (nuvra_query_with_error_report(run.nuvra, &res, query.c_str())) return false;
    if (nuvra_fetch_row(res)) run.qrxinfo_present = true;
    nuvra_free_result(res);
  }
  return run.qrxinfo_present && eq_latin1(dbname, "qrxinfo");
}

// Hands out the next table name, listing the tables on the first call. The pointer belongs to the
// cursor, so it must not be used after the cursor is freed. Null marks the end as well as a failed
// listing; at the end, reset chooses between rewinding for another pass and freeing.
char *getTableName(dump_run &run, bool reset) {
  NUVRA_RES *&table_cursor = run.table_cursor;
  if (!table_cursor) {
    table_cursor = nuvra_list_tables(run.nuvra, nullptr);
    if (!table_cursor) {
      // Reported so that a database whose tables cannot be listed does not
      // pass for an empty one.
      DB_error(run.nuvra, "when listing tables");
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

int init_dumping(dump_run &run, const char *database, init_func_t init_func) {
  const dump_settings &opt = run.opt;
  if (is_qrxinfo(run, database)) {
    verbose_msg("-- Skipping dump of qrxinfo database\n");
    return INIT_DUMPING_SKIPPED;
  }
  // A listing left by an earlier database must not be walked in this one.
  reset_table_cursor(run);
  if (nuvra_select_db(run.nuvra, database)) {
    DB_error(run.nuvra, "when selecting the database");
    return INIT_DUMPING_FAILED;
  }
  if (!opt.opt_tab && !opt.opt_xml &&
      (opt.opt_databases || opt.opt_all_databases)) {
    DUMP_FILE *out = run.md_result_file;
    std::string quoted = quote_name_str(run, database, opt.opt_quote_names);
    {
      print_comment_with_name(out, false, "\n--\n-- Current Database: %s\n--\n",
                              quoted.c_str());
    }
    // Called before USE is written, so whatever init_func writes to the dump stands ahead of it.
    // It gets the name already quoted as the settings ask.
    init_func(run, quoted.c_str());
    dump_printf(out, "\nUSE %s;\n", quoted.c_str());
    check_io(out);
  }
  return INIT_DUMPING_DONE;
}


void reset_table_cursor(dump_run &run) {
  if (run.table_cursor) {
    nuvra_free_result(run.table_cursor);
    run.table_cursor = nullptr;
  }
}

// With --jobs the tables are read by other connections than the one that
// holds the locks: a LOCAL lock would let other sessions append rows that
// those connections, unlike the locking one, would see.
void append_lock_entry(const dump_run &run, std::string &lock, const char *table) {
  lock += quote_name_str(run, table, true);
  lock += run.opt.opt_jobs > 1 ? " READ," : " READ /*!32311 LOCAL */,";
}

void send_lock_tables(const dump_run &run, std::string &lock, const char *when) {
  // Removes the comma that append_lock_entry leaves after the last table. The list must hold at
  // least one entry, or the space after "LOCK TABLES" would go instead.
  lock.pop_back();
  if (nuvra_real_query(run.nuvra, lock.c_str(), static_cast<unsigned long>(lock.size())))
    DB_error(run.nuvra, when);
}

void open_database_element(const dump_run &run, const char *database) {
  DUMP_FILE *out = run.md_result_file;
  xml_source src = xml_source_for(run.opt.charset_info, "database", nullptr, database);
  print_xml_tag(out, &src, "", "\n", "database", "name=", database, XML_END_OF_ATTRIBUTES);
  check_io(out);
}

int open_database(dump_run &run, const char *database, init_func_t init_func,
                  const char *who) {
  const dump_settings &opt = run.opt;
  const int init = init_dumping(run, database, init_func);
  // A skipped or failed database returns before its XML element is opened or a lock is taken, so
  // there is nothing to close.
  if (init != INIT_DUMPING_DONE) return init;

  if (opt.opt_xml) open_database_element(run, database);

  if (opt.opt_lock_tables) {
    const std::string prefix = std::string(database) + ".";
    std::string lock = "LOCK TABLES ";
    bool any = false;
    // Reads with reset, so that walk_tables later starts from the first name of the same listing
    // without asking the server again.
    while (char *table = getTableName(run, true)) {
      const std::string key = prefix + table;
      if (!include_table(run, key.data(), key.size())) continue;
      append_lock_entry(run, lock, table);
      any = true;
    }
    if (any) send_lock_tables(run, lock, "when using LOCK TABLES");
  }

  if (run.flush_logs) flush_server_logs(run, who);
  return INIT_DUMPING_DONE;
}

void walk_tables(dump_run &run, const char *database, const table_visitor &visit) {
  const std::string prefix = std::string(database) + ".";
  while (char *table = getTableName(run, false)) {
    const std::string key = prefix + table;
    // Ignored tables are visited too, with false as the second argument; the visitor decides what
    // to do with them.
    visit(table, include_table(run, key.data(), key.size()));
  }
}

void close_database(dump_run &run) {
  if (run.opt.opt_xml) {
    dump_puts(run.md_result_file, "</database>\n");
    check_io(run.md_result_file);
  }
  if (run.opt.opt_lock_tables) {
    // Row workers read on other connections under the locks held here, so they must be settled
    // before the unlock.
    settle_row_workers(run);
    nuvra_query_with_error_report(run.nuvra, nullptr, "UNLOCK TABLES");
  }
}
