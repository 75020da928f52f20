#ifndef CLIENT_DUMP_ERRORS_H
#define CLIENT_DUMP_ERRORS_H

// The dump program's error policy and its messages.
//
// Every dump unit reports problems through maybe_die/DB_error/die (or the
// checked query call), so that --force, --ignore-error, --log-error and
// --verbose act the same everywhere; check_io turns an error of the output
// stream (dump_file.h) into the write-error exit.
//
// The policy acts for the run bound with bind_error_policy (dump_run.h):
// it records that run's first_error, reads its settings (--force,
// --ignore-error, --verbose, --comments, --xml) and tests the error number
// of its connection. It calls nothing of the run: what the run must do when
// a report comes or the process ends (its worker threads, its connection)
// it registers as hooks (error_policy_hooks). The binding and the hooks
// belong to the calling thread and are set once, by the run's set-up,
// before anything is reported. Without a bound run nothing is forgiven: a
// reported error ends the process with its status at once, and --verbose
// and --comments count as off; without hooks the policy ends the process
// by flushing the output and exiting.

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "dump_file.h"
#include "nuvra.h"
#include "vq_sys.h"

// ---------------------------------------------------------------------------
// Error policy
// ---------------------------------------------------------------------------

struct dump_run;

// Binds the policy of the calling thread to run (null unbinds). The run
// must stay alive while it is bound.
void bind_error_policy(dump_run *run);

// The run the calling thread's policy acts for, or null.
dump_run *bound_dump_run();

// What the run does at the policy's turning points, each with ctx. The
// policy calls a hook only on the thread that set it (the run's main
// thread) and never while a handover is bound (below); a null hook is
// skipped.
//
// Reports on the main thread are ordered by them: the workers' output that
// comes before a report is written first (settle_output), a message that
// neither decides nor ends is held behind what is still owed
// (hold_message), a fatal report first stops the workers (stop_workers),
// and the process ends by releasing the run (end_run). A hook that ends
// the process itself (settle_output when a worker's replayed decision ends
// the run) does so through the policy (exit_run, die), never by exiting on
// its own, so that stop_workers and end_run still run.
struct error_policy_hooks {
  void *ctx = nullptr;
  // Before a report that may let the run go on (maybe_die, DB_error, the
  // checked query) is printed, and before maybe_exit decides: writes the
  // output owed before it. May end the process through the policy (a
  // replayed decision, a failed write); must not hold or print the report.
  void (*settle_output)(void *ctx) = nullptr;
  // A message that neither decides on the status nor ends the run
  // (verbose_msg, print_error_msg, print_message_in_order): true when the run keeps
  // it to print after the output before it, false to have it printed now.
  // Must not report, print or end the process.
  bool (*hold_message)(void *ctx, const char *text) = nullptr;
  // A fatal report (die, exit_run) or an unforgiven maybe_exit is ending
  // the process: stops the workers, writing what they completed and
  // printing the messages held behind it. Called before the fatal message
  // and again right before end_run; must be a no-op the second time and
  // must not end the process.
  void (*stop_workers)(void *ctx) = nullptr;
  // The last step before the policy's exit, after stop_workers: releases
  // what the run holds (its connection, its output). Must not report nor
  // exit: the policy flushes standard output and error and exits with the
  // status when it returns.
  void (*end_run)(void *ctx) = nullptr;
  // Just before and just after every text the policy writes to standard
  // error (not the texts it hands over): a status line on the same
  // terminal (--progress) steps aside for it and comes back. Must not
  // report, print or end the process.
  void (*before_stderr)(void *ctx) = nullptr;
  void (*after_stderr)(void *ctx) = nullptr;
};

// Sets the calling thread's hooks (null: none). The record is copied.
// Binding or unbinding a run (bind_error_policy) clears them: set them
// after the binding.
void set_error_policy_hooks(const error_policy_hooks *hooks);

// A thread that dumps on behalf of the main one (a row worker of --jobs)
// must neither print its messages nor end the process: the main thread
// replays them where the serial order of the dump puts them. With a
// handover bound to the calling thread, every text the policy, verbose_msg,
// print_error_msg and print_message_now would write to standard error goes
// to message() instead, every decision of the policy to decision() (ends:
// the policy would have ended the process), and where the policy would end
// the process it throws dump_job_stopped, which the thread's job loop
// catches. The texts are only valid during the call.
struct report_handover {
  virtual void message(const char *text) = 0;
  virtual void decision(int status, bool ends) = 0;

 protected:
  ~report_handover() = default;
};

// Thrown by the policy on a thread with a handover bound.
struct dump_job_stopped {};

// Binds the calling thread's handover (null unbinds). It must stay alive
// while it is bound.
void bind_report_handover(report_handover *handover);

// Writes text to standard error and flushes it, or hands it over.
void print_message_now(const char *text);

// Formats the message (cut at 1000 bytes), prints "nuvradump: <message>\n"
// to standard error, flushes it, then applies maybe_exit(status).
void maybe_die(int status, const char *format, ...) DUMP_PRINTF(2, 3);

// The policy without a message: records status in the run's first_error if
// none is recorded yet; returns when --force is on, or when --ignore-error
// lists the run connection's current error number (nuvra_errno(nuvra), or
// the process-wide last error without a connected handle). Otherwise ends
// the process (stop_workers and end_run, then exit with status). No footer
// is written.
void maybe_exit(int status);

// Like maybe_die, but from then on the run's policy forgives nothing
// (neither --force nor --ignore-error), so the process always ends here.
[[noreturn]] void die(int status, const char *format, ...) DUMP_PRINTF(2, 3);

// die without a message, for a step that has printed its own or whose
// message was already replayed: records status as the run's first_error if
// none is recorded yet and ends the process with status (stop_workers,
// end_run, exit; on a thread with a handover: the decision, then
// dump_job_stopped).
[[noreturn]] void exit_run(int status);

// maybe_die(2, "Got error: %d: %s %s", nuvra_errno(handle),
// nuvra_error(handle), when).
void DB_error(NUVRA *handle, const char *when);

// Sends query with nuvra_query; with result non-null also stores the whole
// result into *result (the caller frees it with nuvra_free_result).
// Returns 0 on success. On failure (the query, or a null stored result when
// one was asked for) reports maybe_die(2, "Couldn't execute '%s': %s (%d)")
// and returns 1 if the policy lets the run go on; *result is then null.
int nuvra_query_with_error_report(NUVRA *handle, NUVRA_RES **result, const char *query);

// With --verbose: prints the formatted text to standard error and flushes
// it. By convention the text begins with "-- ". Never reaches the dump.
void verbose_msg(const char *format, ...) DUMP_PRINTF(1, 2);

// Write-error check, to call after each unit of output (a statement, a
// comment, a header): if the stream's error indicator is set, or errno is
// EIO, ends the process through die(5, "Got errno %d on write").
void check_io(DUMP_FILE *f);

// For a writer below the output stream that knows why a write failed better
// than its error number does (a --jobs temporary file, not the output,
// failed): the text check_io of this thread gives in place of "Got errno %d
// on write" when it next finds an error, with the same status 5. Formatted
// at once; a later note replaces an earlier one.
void note_write_failure(const char *format, ...) DUMP_PRINTF(1, 2);

// Writes a comment to f: only when is_error or --comments is on. The
// formatted text (cut at 2048 bytes) is written unchanged for SQL output;
// with --xml it is wrapped in "<!-- " ... " -->\n" with every '-' that is
// followed by another '-' dropped. Ends with check_io(f).
void print_comment(DUMP_FILE *f, bool is_error, const char *format, ...) DUMP_PRINTF(3, 4);

// Like print_comment, for a text that is already formatted (any length:
// it is cut at 2048 bytes like a formatted one).
void print_comment_text(DUMP_FILE *f, bool is_error, const char *text);

// A message that is not an error of the policy (for example "Error:
// Binlogging on server not active"): flushes the dump's standard-output
// stream, writes "nuvradump: <message>\n" to standard error and flushes it.
// Never ends the process.
void print_error_msg(const char *format, ...) DUMP_PRINTF(1, 2);

// Formats a message and writes it as it is (no name in front) to
// standard error, flushed, or hands it over: for warnings and errors that
// neither decide on the status nor end the run. With --jobs workers it
// waits, on the main thread, for the output before it (hold_message).
void print_message_in_order(const char *format, ...) DUMP_PRINTF(1, 2);

// ---------------------------------------------------------------------------
// Checked growable strings: the DYNAMIC_STRING calls of the same names
// without "_checked"; a failure ends the process through
// die(2, "Couldn't perform DYNAMIC_STRING operation").
// ---------------------------------------------------------------------------

void init_dynamic_string_checked(DYNAMIC_STRING *str, const char *init_str, size_t init_alloc,
                                 size_t alloc_increment);
void dynstr_append_checked(DYNAMIC_STRING *dest, const char *src);
void dynstr_append_mem_checked(DYNAMIC_STRING *str, const char *append, size_t length);
void dynstr_set_checked(DYNAMIC_STRING *str, const char *init_str);
void dynstr_realloc_checked(DYNAMIC_STRING *str, size_t additional_size);

#endif
