#include "dump_phase.h"

#include <errno.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "consistency.h"
#include "dump_errors.h"
#include "dump_progress.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "header.h"
#include "row_workers.h"
#include "selection.h"
#include "session.h"
#include "tablespaces.h"
#include "thread_budget.h"

namespace {

// The longest name a positional argument can be (64 characters of up to 3
// bytes each).
constexpr size_t kMaxNameArgument = 192;

// A sync refusal that only says the descriptor cannot be synced (a pipe, a
// terminal, a read-only file system) is not a failure of the dump.
bool sync_refusal_is_harmless(int err) { return err == EBADF || err == EINVAL || err == EROFS; }

// A step that stops the run has normally reported its failure through the
// error policy already. A few steps stop without any report (no binary log
// name, GTIDs required but off); a stopped run must still never end with
// status 0, so they get the status of a server error.
void stop_run(dump_run &run) {
  if (run.first_error == 0) run.first_error = 2;
}

// Steps 17 to 24: the consistency and replication steps before the walk.
// Returns false when the run stops.
bool consistency_steps(dump_run &run) {
  const dump_settings &opt = run.opt;
  if (opt.opt_dump_slave && do_stop_slave_sql(run)) return false;

  // Several connections share one snapshot only when they all start it
  // under the global read lock. (With --lock-tables they read no snapshot:
  // the main connection's table locks keep each database still.)
  const bool global_lock = opt.opt_lock_all_tables || opt.opt_master_data ||
                           (opt.opt_single_transaction && (run.flush_logs || opt.opt_jobs > 1));
  if (global_lock && do_flush_tables_read_lock(run)) return false;

  if (global_lock || opt.opt_delete_master_logs) {
    if ((run.flush_logs || opt.opt_delete_master_logs) && do_flush_logs(run)) return false;
    run.flush_logs = false;  // no per-database flush after the global one
  }

  if (opt.opt_delete_master_logs &&
      get_bin_log_name(run, run.bin_log_name, sizeof(run.bin_log_name)))
    return false;

  if (opt.opt_single_transaction && start_transaction(run)) return false;

  // The other connections take their snapshots while the lock is held.
  if (opt.opt_jobs > 1 && start_row_workers(run)) return false;

  if (opt.opt_apply_slave_statements) add_stop_slave(run);

  if (opt.opt_set_gtid_purged_mode != SET_GTID_PURGED_OFF && process_set_gtid_purged(run))
    return false;

  if (opt.opt_master_data && do_show_master_status(run)) return false;
  if (opt.opt_dump_slave && do_show_slave_status(run)) return false;
  if (opt.opt_single_transaction && do_unlock_tables(run)) return false;
  return true;
}

// Step 25: what was selected. The results do not change the course of the
// run: every failure has already been through the error policy.
void dump_selection(dump_run &run, int argc, char **argv) {
  const dump_settings &opt = run.opt;
  const bool per_selection_tablespaces = !opt.opt_all_tablespaces && !opt.opt_no_tablespaces;
  if (opt.opt_all_tablespaces) dump_all_tablespaces(run);
  if (opt.opt_all_databases) {
    if (per_selection_tablespaces) dump_all_tablespaces(run);
    dump_all_databases(run);
    return;
  }
  for (int i = 0; i < argc; i++) {
    if (strlen(argv[i]) > kMaxNameArgument)
      die(3,
          "[ERROR] Argument '%s' is too long, it cannot be name for any table or "
          "database.\n",
          argv[i]);
  }
  // Null-terminated copy: the callees walk the list to its end.
  std::vector<char *> names(argv, argv + argc);
  names.push_back(nullptr);
  if (argc > 1 && !opt.opt_databases) {
    if (per_selection_tablespaces)
      dump_tablespaces_for_tables(run, names[0], names.data() + 1, argc - 1);
    dump_selected_tables(run, names[0], names.data() + 1, argc - 1);
  } else {
    if (per_selection_tablespaces) dump_tablespaces_for_databases(run, names.data());
    dump_databases(run, names.data());
  }
}

// Steps 16 to 26. Returns when the run is over or stopped; the status is in
// run.first_error.
void dump_phase(dump_run &run, int argc, char **argv) {
  const dump_settings &opt = run.opt;
  DUMP_FILE *out = run.md_result_file;
  dump_file_will_sync(out);

  if (!opt.opt_tab) write_header(run, out, argc > 0 ? argv[0] : nullptr);

  if (!consistency_steps(run)) {
    finish_row_workers(run);
    return stop_run(run);
  }

  dump_selection(run, argc, argv);
  finish_row_workers(run);

  if (opt.opt_dump_slave && do_start_slave_sql(run)) return stop_run(run);

  set_session_binlog(run, true);

  if (opt.opt_apply_slave_statements) add_slave_statements(run);

  // Make the dump durable before the logs it replaces can be purged. A
  // failed write is a write error like any other (status 5, with its
  // message); a failed sync only sets the status.
  if (dump_file_flush(out)) check_io(out);
  if (dump_file_sync(out) && !sync_refusal_is_harmless(errno)) return stop_run(run);

  // The purged logs are the only other copy of what a dump with forgiven
  // errors (--force, --ignore-error) left out: keep them in that case.
  if (opt.opt_delete_master_logs) {
    if (run.first_error)
      print_error_msg("Warning: The dump had errors; binary logs are not purged.");
    else
      purge_bin_logs_to(run, run.bin_log_name);
  }
}

// Out of memory anywhere in the dump ends the run with the status of an
// out-of-memory error instead of an abort.
void out_of_memory() { die(4, "Out of memory"); }

// The error policy's hooks (dump_errors.h), for the run's main thread.
void settle_output(void *ctx) { settle_row_workers(*static_cast<dump_run *>(ctx)); }

bool hold_message(void *ctx, const char *text) {
  return hold_main_message(*static_cast<dump_run *>(ctx), text);
}

void stop_workers(void *ctx) { stop_row_workers(*static_cast<dump_run *>(ctx)); }

// The process ends: the worker threads are gone by now (stop_workers);
// ends the progress display with its "incomplete" summary, closes the
// connection, flushes the output and releases the run and the settings
// record (free_resources). No footer is written.
void end_run(void *ctx) {
  dump_run &run = *static_cast<dump_run *>(ctx);
  end_dump_progress(run, false);
  close_connection(run);
  if (run.table_cursor) {
    nuvra_free_result(run.table_cursor);
    run.table_cursor = nullptr;
  }
  if (run.md_result_file) dump_file_flush(run.md_result_file);
  free_resources();
}

// An output stream whose buffer cannot grow: through the policy, which
// also unwinds a worker thread's job.
void output_failed(int status, const char *message) { die(status, "%s", message); }

void release_and_close_log() {
  free_resources();
  if (g_dump.stderror_file) {
    fclose(g_dump.stderror_file);
    g_dump.stderror_file = nullptr;
  }
}

}  // namespace

void start_dump_run(dump_run &run) {
  bind_error_policy(&run);
  error_policy_hooks hooks;
  hooks.ctx = &run;
  hooks.settle_output = settle_output;
  hooks.hold_message = hold_message;
  hooks.stop_workers = stop_workers;
  hooks.end_run = end_run;
  hooks.before_stderr = progress_before_stderr;
  hooks.after_stderr = progress_after_stderr;
  set_error_policy_hooks(&hooks);
  set_dump_file_failure_hook(output_failed);
  // A closed pipe on the output must come back as EPIPE, so that it is
  // reported as a write error instead of killing the process silently.
  signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(out_of_memory);
  dump_file_allow_write_behind(write_behind_wanted(run.opt));
}

int run_dump_phase(int argc, char **argv) {
  int status;
  {
    dump_run run(g_dump);
    // The run record is a leaf: what --progress holds is released here,
    // however the block is left.
    struct progress_release {
      dump_run &run;
      ~progress_release() { free_dump_progress(run); }
    } release_progress{run};
    start_dump_run(run);

    if (connect_to_db(run, g_dump.opt_host, g_dump.opt_user, g_dump.opt_password)) {
      close_connection(run);
      status = 2;
    } else {
      dump_phase(run, argc, argv);

      dbDisconnect(run, g_dump.opt_host);
      if (!g_dump.opt_tab) write_footer(run, run.md_result_file);
      // The footer is the last output: a failure to get it out is a write
      // error, never a success.
      if (dump_file_flush(run.md_result_file)) check_io(run.md_result_file);
      end_dump_progress(run, run.first_error == 0);
      status = run.first_error;
    }
  }
  release_and_close_log();
  return status;
}
