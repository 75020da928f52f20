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
// --ignore-error, --verbose, --comments, --xml), tests the error number of
// its connection, and ends the process through end_dump_run. The binding
// belongs to the calling thread and is set once, by the run's set-up, before
// anything is reported. Without a bound run nothing is forgiven: a reported
// error ends the process with its status at once, and --verbose and
// --comments count as off.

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

// A thread that dumps on behalf of the main one (a row worker of --jobs)
// must neither print its messages nor end the process: the main thread
// replays them where the serial order of the dump puts them. With a
// handover bound to the calling thread, every text the policy, verbose_msg,
// print_error_msg and print_message_text would write to standard error goes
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
void print_message_text(const char *text);

// Formats the message (cut at 1000 bytes), prints "nuvradump: <message>\n"
// to standard error, flushes it, then applies maybe_exit(status).
void maybe_die(int status, const char *format, ...) DUMP_PRINTF(2, 3);

// The policy without a message: records status in the run's first_error if
// none is recorded yet; returns when --force is on, or when --ignore-error
// lists the run connection's current error number (nuvra_errno(nuvra), or
// the process-wide last error without a connected handle). Otherwise ends
// the process (end_dump_run: closes the connection, releases everything,
// exits with status). No footer is written.
void maybe_exit(int status);

// Like maybe_die, but from then on the run's policy forgives nothing
// (neither --force nor --ignore-error), so the process always ends here.
[[noreturn]] void die(int status, const char *format, ...) DUMP_PRINTF(2, 3);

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
// waits, on the main thread, for the output before it (hold_main_message).
void print_message(const char *format, ...) DUMP_PRINTF(1, 2);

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
