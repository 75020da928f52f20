#include "dump_run.h"

#include <errno.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "consistency.h"
#include "dump_errors.h"
#include "dump_settings.h"
#include "header.h"
#include "selection.h"
#include "session.h"
#include "tablespaces.h"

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
void stop_run() {
  if (g_dump.first_error == 0) g_dump.first_error = 2;
}

// Steps 16 to 26. Returns when the run is over or stopped; the status is in
// g_dump.first_error.
void dump_phase(int argc, char **argv) {
  NUVRA *h = g_dump.nuvra;
  DUMP_FILE *out = g_dump.md_result_file;

  if (!g_dump.opt_tab) write_header(out, argc > 0 ? argv[0] : nullptr);

  if (g_dump.opt_dump_slave && do_stop_slave_sql(h)) return stop_run();

  const bool global_lock = g_dump.opt_lock_all_tables || g_dump.opt_master_data ||
                           (g_dump.opt_single_transaction && g_dump.opt_flush_logs);
  if (global_lock && do_flush_tables_read_lock(h)) return stop_run();

  if (global_lock || g_dump.opt_delete_master_logs) {
    if ((g_dump.opt_flush_logs || g_dump.opt_delete_master_logs) && do_flush_logs(h))
      return stop_run();
    g_dump.opt_flush_logs = false;  // no per-database flush after the global one
  }

  if (g_dump.opt_delete_master_logs &&
      get_bin_log_name(h, g_dump.bin_log_name, sizeof(g_dump.bin_log_name)))
    return stop_run();

  if (g_dump.opt_single_transaction && start_transaction(h)) return stop_run();

  if (g_dump.opt_apply_slave_statements) add_stop_slave();

  if (g_dump.opt_set_gtid_purged_mode != SET_GTID_PURGED_OFF && process_set_gtid_purged(h))
    return stop_run();

  if (g_dump.opt_master_data && do_show_master_status(h)) return stop_run();
  if (g_dump.opt_dump_slave && do_show_slave_status(h)) return stop_run();
  if (g_dump.opt_single_transaction && do_unlock_tables(h)) return stop_run();

  // What was selected. The results do not change the course of the run:
  // every failure has already been through the error policy.
  const bool per_selection_tablespaces =
      !g_dump.opt_all_tablespaces && !g_dump.opt_no_tablespaces;
  if (g_dump.opt_all_tablespaces) dump_all_tablespaces();
  if (g_dump.opt_all_databases) {
    if (per_selection_tablespaces) dump_all_tablespaces();
    dump_all_databases();
  } else {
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
    if (argc > 1 && !g_dump.opt_databases) {
      if (per_selection_tablespaces)
        dump_tablespaces_for_tables(names[0], names.data() + 1, argc - 1);
      dump_selected_tables(names[0], names.data() + 1, argc - 1);
    } else {
      if (per_selection_tablespaces) dump_tablespaces_for_databases(names.data());
      dump_databases(names.data());
    }
  }

  if (g_dump.opt_dump_slave && do_start_slave_sql(h)) return stop_run();

  set_session_binlog(true);

  if (g_dump.opt_apply_slave_statements) add_slave_statements();

  // Make the dump durable before the logs it replaces can be purged. A
  // failed write is a write error like any other (status 5, with its
  // message); a failed sync only sets the status.
  if (dump_file_flush(out)) check_io(out);
  if (dump_file_sync(out) && !sync_refusal_is_harmless(errno)) return stop_run();

  // The purged logs are the only other copy of what a dump with forgiven
  // errors (--force, --ignore-error) left out: keep them in that case.
  if (g_dump.opt_delete_master_logs) {
    if (g_dump.first_error)
      print_error_msg("Warning: The dump had errors; binary logs are not purged.");
    else
      purge_bin_logs_to(h, g_dump.bin_log_name);
  }
}

// Out of memory anywhere in the dump ends the run with the status of an
// out-of-memory error instead of an abort.
void out_of_memory() { die(4, "Out of memory"); }

void release_and_close_log() {
  free_resources();
  if (g_dump.stderror_file) {
    fclose(g_dump.stderror_file);
    g_dump.stderror_file = nullptr;
  }
}

}  // namespace

int run_dump_phase(int argc, char **argv) {
  // A closed pipe on the output must come back as EPIPE, so that it is
  // reported as a write error instead of killing the process silently.
  signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(out_of_memory);

  if (connect_to_db(g_dump.opt_host, g_dump.opt_user, g_dump.opt_password)) {
    close_connection();
    release_and_close_log();
    return 2;
  }

  dump_phase(argc, argv);

  dbDisconnect(g_dump.opt_host);
  if (!g_dump.opt_tab) write_footer(g_dump.md_result_file);
  // The footer is the last output: a failure to get it out is a write error,
  // never a success.
  if (dump_file_flush(g_dump.md_result_file)) check_io(g_dump.md_result_file);

  release_and_close_log();
  return g_dump.first_error;
}
