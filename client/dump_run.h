#ifndef CLIENT_DUMP_RUN_H
#define CLIENT_DUMP_RUN_H

// The run context: everything one dump run holds beyond its settings.
//
// The settings (dump_settings.h) are parsed once into the process's one
// record and only read from then on. Everything the run changes as it goes
// lives in a dump_run: the connection, the output, the first error, the
// session, replica and table-walk state. Every dumper gets the run it works
// for as its first argument and reaches nothing else; what one table's
// structure stage hands to its row stage travels in a table_dump
// (table_dump.h), not in the run. The phase that drives a run is in
// dump_phase.h.
//
// The error policy (dump_errors.h) acts for one run: the driver binds it
// with bind_error_policy before anything can be reported. The policy
// records first_error here, reads --force and --ignore-error from the
// settings and tests the error number of this run's connection; what the
// run must do when the process ends, the driver registers as the policy's
// hooks.
//
// The worker threads of --jobs (row_workers.h) each get a dump_run of
// their own over the same settings, bound to the worker's thread: its own
// connection (row_worker set, so that the settings' warnings are not given
// again), and as its output (md_result_file) the stream of the table it
// dumps, which goes into that table's segment of the ordered output. A
// worker's run dumps whole tables (structure, rows, triggers): of what a
// run changes only its connection's state, the quoting modes the trigger
// dumper sets and restores, and seen_views (handed to the main run with the
// table's segment) are used there; the table cursor and the consistency
// state are the main run's, so nothing a run changes is shared between
// threads.

#include <cstdint>

#include "dump_file.h"
#include "dump_settings.h"
#include "nuvra.h"

struct dump_progress;
struct progress_counters;
struct row_workers;

struct dump_run {
  // The settings of the run, read-only. The referenced record must outlive
  // the run. The output starts as settings.md_result_file and --flush-logs,
  // --set-charset and the --compatible bits are copied below, since the run
  // changes them.
  explicit dump_run(const dump_settings &settings);
  // Closes the connection if it is still open and frees the table cursor.
  // Does not close the output, which belongs to the settings record.
  ~dump_run();
  dump_run(const dump_run &) = delete;
  dump_run &operator=(const dump_run &) = delete;

  const dump_settings &opt;

  // ---- Output and status --------------------------------------------------
  // The dump output: the main output of the settings; owned there.
  DUMP_FILE *md_result_file;
  // The exit status of the first error reported through the policy.
  int first_error = 0;
  // Set by die(): from then on neither --force nor --ignore-error forgives.
  bool policy_forgives_nothing = false;

  // ---- Connection and session (session.h) ---------------------------------
  NUVRA nuvra_connection{};        // the run's one connection handle
  NUVRA *nuvra = nullptr;          // connected handle, or null
  bool connection_inited = false;  // nuvra_init ran: nuvra_close is due
  // The server can switch the result character set (false up to 4.0 and
  // with --compatible=nuvra323/nuvra40).
  bool server_supports_switching_charsets = true;
  // --set-charset as the server allows it (turned off for old servers).
  bool set_charset;
  // The dump text has turned the restoring session's binary logging off.
  bool binlog_turned_off = false;

  // ---- Quoting (quoting.h) ------------------------------------------------
  // The --compatible bits identifiers are quoted by; the trigger dumper
  // clears the double-quote modes while it writes.
  uint64_t compatible_mode;

  // ---- Consistency and replication (consistency.h) ------------------------
  // --flush-logs still to be done per database: cleared once the logs were
  // flushed for the whole run.
  bool flush_logs;
  // The replica's SQL thread was stopped by this run and must be resumed.
  bool slave_stopped_by_dump = false;
  char bin_log_name[512] = {0};  // for --delete-master-logs

  // ---- The walk over databases and tables (selection.h, views.h) ----------
  // The listing of the current database that getTableName walks, or null.
  NUVRA_RES *table_cursor = nullptr;
  // The qrxinfo test: asked once per run.
  bool qrxinfo_checked = false;
  bool qrxinfo_present = false;
  // A view placeholder was written: the view pass runs. Never cleared.
  bool seen_views = false;

  // ---- --jobs above 1 (row_workers.h) -------------------------------------
  // The worker threads that dump the tables, while they run; owned by the
  // run's main thread. Null in a worker's own run and without --jobs.
  row_workers *workers = nullptr;
  // The run of a worker: the main run has given the settings' warnings.
  bool row_worker = false;

  // ---- --progress (dump_progress.h) ----------------------------------------
  // The estimates, counters and display, from the start of the walk; owned
  // by the run (released by free_dump_progress). Null without --progress
  // and in a worker's run.
  dump_progress *progress = nullptr;
  // A worker's run: the --progress counters and row estimate of the table
  // it dumps now, attached on the main thread when the table was handed
  // over (the estimates are the main run's); null and 0 without.
  progress_counters *handed_progress = nullptr;
  uint64_t handed_rows_estimate = 0;
};

#endif
