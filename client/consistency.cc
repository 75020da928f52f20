/*
 * Sends the replication, locking and snapshot statements of a dump run and writes the replication
 * statements of the dump text. The steps share the run's one connection and its output file, and
 * each returns non-zero on failure so that the caller can stop. Status rows are read through a
 * bounds-checked column lookup, and their values are escaped or checked for digits before they are
 * written. Pausing and resuming the replica are tied together by a flag in the run, so the pause
 * has to come first.
 */
#include "consistency.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "quoting.h"
#include "session.h"

namespace {

constexpr unsigned int kRefreshLog = 2;  // nuvra_refresh: flush the logs

// Columns of the replica status row.
constexpr unsigned int kSlaveMasterHost = 1;
constexpr unsigned int kSlaveMasterPort = 3;
constexpr unsigned int kSlaveRelayMasterLogFile = 9;
constexpr unsigned int kSlaveSqlRunning = 11;
constexpr unsigned int kSlaveExecMasterLogPos = 21;
constexpr unsigned int kSlaveChannelName = 55;

// Column col of row, or null when the result has no such column (a server
// that sends fewer columns than expected must not make us read past the row).
const char *column(NUVRA_RES *res, NUVRA_ROW row, unsigned int col) {
  // A null row, as fetched from an empty result, also gives null. Callers can therefore nest the
  // fetch in the call and test one pointer for both cases.
  if (!row || col >= nuvra_num_fields(res)) return nullptr;
  return row[col];
}

// The value as the inside of an apostrophe-quoted SQL literal, so that a
// log file name, host or GTID set from the server can never end the literal
// (or, with the "-- " prefix, the comment line) it is written in.
std::string literal(NUVRA *h, const char *value) { return escape_literal_text(h, value); }

// An executed GTID set: only an apostrophe or a backslash could end the
// literal, so only those are escaped. The line feeds a server puts between
// the sets of several sources are written as they came, keeping the
// statement as the server would print it.
std::string gtid_literal(const char *value) {
  std::string out;
  out.reserve(strlen(value));
  for (const char *p = value; *p; p++) {
    if (*p == '\'' || *p == '\\') out += '\\';
    out += *p;
  }
  return out;
}

// A log position goes into the dump unquoted: accept only decimal digits.
bool is_position(const char *value) {
  // An empty text would pass the loop below, which finds no bad character in it, and leave
  // "MASTER_LOG_POS=" without a number.
  if (!*value) return false;
  for (const char *p = value; *p; p++)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// SHOW SLAVE STATUS: *state gets the SQL thread state of the first row;
// *known tells whether there was one.
int slave_sql_state(NUVRA *h, std::string *state, bool *known) {
  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(h, &res, "SHOW SLAVE STATUS")) return 1;
  const char *value = column(res, nuvra_fetch_row(res), kSlaveSqlRunning);
  *known = value != nullptr;
  // value points into the result, so it is copied before the result is freed.
  if (value) *state = value;
  nuvra_free_result(res);
  return 0;
}

void write_direct(const dump_run &run, const char *text) {
  dump_puts(run.md_result_file, text);
  check_io(run.md_result_file);
}

int add_set_gtid_purged(dump_run &run) {
  NUVRA *h = run.nuvra;
  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(h, &res, "SELECT @@GLOBAL.GTID_EXECUTED")) return 1;
  my_ulonglong rows = nuvra_num_rows(res);
  if (rows > 0) {
    DUMP_FILE *out = run.md_result_file;
    if (run.opt.opt_comments) dump_puts(out, "\n--\n-- GTID state at the beginning of the backup \n--\n\n");
    dump_puts(out, "SET @@GLOBAL.GTID_PURGED='");
    for (my_ulonglong i = 0; i < rows; i++) {
      // A missing set is written as empty text, so the separators still match the row count.
      const char *set = column(res, nuvra_fetch_row(res), 0);
      dump_puts(out, gtid_literal(set ? set : "").c_str());
      // With two rows the first set is followed by a comma and the second by the closing
      // apostrophe and semicolon, which gives one literal holding both sets.
      dump_puts(out, i + 1 < rows ? "," : "';\n");
    }
    check_io(out);
  }
  nuvra_free_result(res);
  return 0;
}

}  // namespace

// Any state but "No", and also an unknown one, leads to the STOP statement. The flag is set after
// that statement has succeeded, so do_start_slave_sql does nothing when the thread was already
// stopped or the stop failed.
int do_stop_slave_sql(dump_run &run) {
  NUVRA *h = run.nuvra;
  std::string state;
  bool known = false;
  if (slave_sql_state(h, &state, &known)) return 1;
  if (known && state == "No") return 0;  // already stopped: leave it so
  if (nuvra_query_with_error_report(h, nullptr, "STOP SLAVE SQL_THREAD")) return 1;
  run.slave_stopped_by_dump = true;
  return 0;
}

// The flag is tested before any query, so a run that stopped nothing sends nothing here. An
// unknown state still sends START SLAVE, and the flag is cleared once that has succeeded.
int do_start_slave_sql(dump_run &run) {
  NUVRA *h = run.nuvra;
  if (!run.slave_stopped_by_dump) return 0;
  std::string state;
  bool known = false;
  if (slave_sql_state(h, &state, &known)) return 1;
  if (known && state == "Yes") return 0;  // running: nothing to resume
  if (nuvra_query_with_error_report(h, nullptr, "START SLAVE")) {
    print_error_msg("Error: Unable to start slave");
    return 1;
  }
  run.slave_stopped_by_dump = false;
  return 0;
}

int do_flush_tables_read_lock(dump_run &run) {
  const dump_settings &opt = run.opt;
  NUVRA *h = run.nuvra;
  // The LOCAL form is chosen when coordinates are to be written or several jobs run. The plain
  // flush goes first so that less is left to close while the global read lock is being taken; if
  // it fails, the lock is not requested.
  const char *flush = opt.opt_master_data || opt.opt_jobs > 1 ? "FLUSH /*!40101 LOCAL */ TABLES"
                                                              : "FLUSH TABLES";
  if (nuvra_query_with_error_report(h, nullptr, flush) ||
      nuvra_query_with_error_report(h, nullptr, "FLUSH TABLES WITH READ LOCK"))
    return 1;
  return 0;
}

int flush_server_logs(const dump_run &run, const char *who) {
  NUVRA *h = run.nuvra;
  // The error policy may end the run inside DB_error; the return value serves the case where it
  // lets the run go on.
  if (nuvra_refresh(h, kRefreshLog)) {
    DB_error(h, "when doing refresh");
    return 1;
  }
  verbose_msg("-- %s : logs flushed successfully!\n", who);
  return 0;
}

int do_flush_logs(dump_run &run) { return flush_server_logs(run, "main"); }

int get_bin_log_name(dump_run &run, char *buffer, size_t size) {
  NUVRA *h = run.nuvra;
  // Emptied before anything can fail, so that after an error the caller finds an empty name and
  // not stale bytes. A buffer of size 0 is not touched.
  if (size) buffer[0] = '\0';
  // A run that cannot learn the log name must not purge anything; say why
  // it stops (the driver gives the stopped run a non-zero status).
  if (nuvra_query(h, "SHOW MASTER STATUS")) {
    print_error_msg("Error: Couldn't execute 'SHOW MASTER STATUS': %s (%d)", nuvra_error(h),
                    static_cast<int>(nuvra_errno(h)));
    return 1;
  }
  // A null result, an empty one and a null first column all end in the same "not active" error, as
  // does a buffer of size 0, which could not hold even the terminator.
  NUVRA_RES *res = nuvra_store_result(h);
  const char *name = res ? column(res, nuvra_fetch_row(res), 0) : nullptr;
  if (!name || size == 0) {
    if (res) nuvra_free_result(res);
    print_error_msg("Error: Binlogging on server not active");
    return 1;
  }
  // name points into the result, so it is copied before the free. A name longer than size - 1
  // bytes is cut and still terminated.
  snprintf(buffer, size, "%s", name);
  nuvra_free_result(res);
  return 0;
}

int start_transaction(dump_run &run) {
  const dump_settings &opt = run.opt;
  NUVRA *h = run.nuvra;
  verbose_msg("-- Starting transaction...\n");
  if (nuvra_get_server_version(h) <= SERVER_ABOVE_4_0 && opt.opt_master_data) {
    const char *version = nuvra_get_server_info(h);
    fprintf(stderr,
            "-- %s: the combination of --single-transaction and --master-data requires a Nuvra "
            "server version of at least 4.1 (current server's version is %s). %s\n",
            opt.opt_force ? "Warning" : "Error", version ? version : "unknown",
            opt.opt_force ? "Continuing due to --force, backup may not be consistent across all "
                               "tables!"
                             : "Aborting.");
    fflush(stderr);
    // With --force an old server goes on to the statements below. The version comment hides WITH
    // CONSISTENT SNAPSHOT from servers before 4.1.0, which then start a plain transaction.
    if (!opt.opt_force) exit_run(2);
  }
  // The isolation level must be set before the transaction starts, because it applies to
  // transactions begun after it. Repeatable read is what lets the later reads keep seeing the one
  // snapshot.
  if (nuvra_query_with_error_report(h, nullptr,
                                    "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ") ||
      nuvra_query_with_error_report(h, nullptr,
                                    "START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */"))
    return 1;
  return 0;
}

void add_stop_slave(dump_run &run) {
  if (run.opt.opt_comments)
    dump_puts(run.md_result_file, "\n--\n-- stop slave statement to make a recovery dump)\n--\n\n");
  write_direct(run, "STOP SLAVE;\n");
}

void add_slave_statements(dump_run &run) {
  if (run.opt.opt_comments)
    dump_puts(run.md_result_file,
              "\n--\n-- start slave statement to make a recovery dump)\n--\n\n");
  write_direct(run, "START SLAVE;\n");
}

int process_set_gtid_purged(dump_run &run) {
  const dump_settings &opt = run.opt;
  NUVRA *h = run.nuvra;
  // Off means that the server is not even asked for its GTID mode.
  if (opt.opt_set_gtid_purged_mode == SET_GTID_PURGED_OFF) return 0;
  char like[quote_for_like_size(sizeof("gtid_mode"))];
  char query[64];
  snprintf(query, sizeof(query), "SHOW VARIABLES LIKE %s", quote_for_like("gtid_mode", like));
  NUVRA_RES *vars = nullptr;
  if (nuvra_query_with_error_report(h, &vars, query)) return 1;
  const char *mode = column(vars, nuvra_fetch_row(vars), 1);
  // A server without the variable sends no row and is treated like one with the mode off. The AUTO
  // setting then skips the step quietly, while ON makes it an error.
  if (!mode || strcmp(mode, "OFF") == 0) {
    nuvra_free_result(vars);
    if (opt.opt_set_gtid_purged_mode == SET_GTID_PURGED_ON) {
      fprintf(stderr, "Error: Server has GTIDs disabled.\n");
      fflush(stderr);
      return 1;
    }
    return 0;
  }
  // Leaving out one of the four options, or naming databases, is enough for the warning. It does
  // not stop the step: the full executed set is written all the same.
  if (opt.opt_databases || !opt.opt_all_databases || !opt.opt_triggers ||
      !opt.opt_routines || !opt.opt_events) {
    fprintf(stderr,
            "Warning: A partial dump from a server that has GTIDs will by default include the "
            "GTIDs of all transactions, even those that changed suppressed parts of the database. "
            "If you don't want to restore GTIDs, pass --set-gtid-purged=OFF. To make a complete "
            "dump, pass --all-databases --triggers --routines --events. \n");
    fflush(stderr);
  }
  // Has to precede the GTID statement, so that the restoring session has its binary logging off
  // before it assigns the purged set.
  set_session_binlog(run, false);
  int rc = add_set_gtid_purged(run);
  nuvra_free_result(vars);
  return rc;
}

int do_show_master_status(dump_run &run) {
  const dump_settings &opt = run.opt;
  NUVRA *h = run.nuvra;
  // The value 2 turns the statement into an SQL comment: the coordinates can be read in the dump,
  // but restoring it does not run them. The other values leave the statement active.
  const char *prefix = opt.opt_master_data == 2 ? "-- " : "";
  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(h, &res, "SHOW MASTER STATUS")) return 1;
  NUVRA_ROW row = nuvra_fetch_row(res);
  const char *file = column(res, row, 0);
  const char *position = column(res, row, 1);
  // Both are null when the server sent no row, so a server without binary logging takes the path
  // after this block.
  if (file && position) {
    if (!is_position(position)) {
      // The text lives in the result, which must go before the policy may
      // end the run.
      const std::string shown = position;
      nuvra_free_result(res);
      maybe_die(2, "Error: Invalid binary log position '%s' in SHOW MASTER STATUS",
                shown.c_str());
      return 1;
    }
    DUMP_FILE *out = run.md_result_file;
    print_comment(out, false,
                  "\n--\n-- Position to start replication or point-in-time recovery from\n--\n\n");
    dump_printf(out, "%sCHANGE MASTER TO MASTER_LOG_FILE='%s', MASTER_LOG_POS=%s;\n", prefix,
                literal(h, file).c_str(), position);
    check_io(out);
    nuvra_free_result(res);
    return 0;
  }
  nuvra_free_result(res);
  // Under --force missing coordinates are no failure: the dump goes on without the statement and
  // without a message.
  if (opt.opt_force) return 0;
  print_error_msg("Error: Binlogging on server not active");
  // May end the process here; when it returns, the 1 below reports the failure to the caller.
  maybe_exit(2);
  return 1;
}

int do_show_slave_status(dump_run &run) {
  const dump_settings &opt = run.opt;
  NUVRA *h = run.nuvra;
  const char *prefix = opt.opt_dump_slave == 2 ? "-- " : "";
  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(h, &res, "SHOW SLAVE STATUS")) {
    if (!opt.opt_force) print_error_msg("Error: Slave not set up");
    return 1;
  }
  DUMP_FILE *out = run.md_result_file;
  // The channel clause is written when there is more than one row. A single source keeps the plain
  // statement, which needs no channel column.
  const bool several = nuvra_num_rows(res) > 1;
  while (NUVRA_ROW row = nuvra_fetch_row(res)) {
    const char *file = column(res, row, kSlaveRelayMasterLogFile);
    const char *position = column(res, row, kSlaveExecMasterLogPos);
    // A row lacking either coordinate is passed over and the remaining rows are still written.
    // With no usable row the dump gets no statement and the result is still 0.
    if (!file || !position) continue;
    if (!is_position(position)) {
      const std::string shown = position;
      nuvra_free_result(res);
      maybe_die(2, "Error: Invalid binary log position '%s' in SHOW SLAVE STATUS",
                shown.c_str());
      return 1;
    }
    if (opt.opt_comments)
      dump_puts(out,
                "\n--\n-- Position to start replication or point-in-time recovery from (the "
                "master of this slave)\n--\n\n");
    dump_printf(out, "%sCHANGE MASTER TO ", prefix);
    if (opt.opt_include_master_host_port) {
      if (const char *host = column(res, row, kSlaveMasterHost))
        dump_printf(out, "MASTER_HOST='%s', ", literal(h, host).c_str());
      // The port is written unquoted, so it must be all digits. Unlike a bad log position, a bad
      // port does not end the step; the clause is just left out.
      if (const char *port = column(res, row, kSlaveMasterPort); port && is_position(port))
        dump_printf(out, "MASTER_PORT=%s, ", port);
    }
    dump_printf(out, "MASTER_LOG_FILE='%s', MASTER_LOG_POS=%s", literal(h, file).c_str(), position);
    if (several) {
      const char *channel = column(res, row, kSlaveChannelName);
      // Without a channel value the clause names the empty channel, so the statement stays
      // complete.
      dump_printf(out, " FOR CHANNEL '%s'", literal(h, channel ? channel : "").c_str());
    }
    dump_puts(out, ";\n");
  }
  check_io(out);
  // The strings taken from the rows point into this result, so it is freed after the last of them
  // has been written.
  nuvra_free_result(res);
  return 0;
}

int do_unlock_tables(dump_run &run) {
  NUVRA *h = run.nuvra;
  return nuvra_query_with_error_report(h, nullptr, "UNLOCK TABLES") ? 1 : 0;
}

int purge_bin_logs_to(dump_run &run, const char *log_name) {
  NUVRA *h = run.nuvra;
  DYNAMIC_STRING query;
  // The name goes inside the apostrophes through literal(), so a quote in it cannot end the
  // statement early. The query string is owned here and freed after the call on success and
  // failure alike.
  init_dynamic_string_checked(&query, "PURGE BINARY LOGS TO '", 1024, 1024);
  dynstr_append_checked(&query, literal(h, log_name).c_str());
  dynstr_append_checked(&query, "'");
  int rc = nuvra_query_with_error_report(h, nullptr, query.str);
  dynstr_free(&query);
  return rc;
}
