#ifndef CLIENT_DUMP_ERRORS_H
#define CLIENT_DUMP_ERRORS_H

// The dump program's error policy, its messages and its output stream.
//
// Every dump unit reports problems through maybe_die/DB_error/die (or the
// checked query call), so that --force, --ignore-error, --log-error and
// --verbose act the same everywhere, and writes its output through a
// DUMP_FILE, so that a write error is caught by check_io wherever it
// happens.
//
// Single-threaded: nothing here locks.

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "nuvra.h"
#include "vq_sys.h"

#if defined(__GNUC__)
#define DUMP_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))
#else
#define DUMP_PRINTF(fmt_idx, arg_idx)
#endif

// ---------------------------------------------------------------------------
// Output stream
// ---------------------------------------------------------------------------

// A buffered output stream over a file descriptor. Small appends are a
// bounds check and a memcpy into an own buffer (DUMP_FILE_BUFFER_SIZE bytes,
// grown on demand by dump_file_reserve); the buffer goes to the descriptor
// with write(2) when it is full and on dump_file_flush.
//
// A failed write(2) (full disk, closed pipe: SIGPIPE is ignored by the
// driver, so that arrives as EPIPE) sets the sticky error indicator and
// remembers errno; from then on all output to the stream is discarded, and
// the next check_io ends the run with "Got errno %d on write" and status 5.
//
// Ownership: a DUMP_FILE is created by dump_file_stdout (process-wide,
// never freed), dump_file_open or dump_file_for_fd, and released by
// dump_file_close. Fields are private to dump_errors.cc apart from the
// inline fast paths below.
struct st_dump_file {
  int fd = -1;
  bool close_fd = false;  // descriptor opened by us: closed on close
  bool error = false;     // sticky error indicator
  int error_errno = 0;    // errno of the first failed write, flush or close
  char *buf = nullptr;
  size_t len = 0;  // bytes pending in buf
  size_t cap = 0;  // size of buf
};
typedef struct st_dump_file DUMP_FILE;

constexpr size_t DUMP_FILE_BUFFER_SIZE = 1 << 20;

// The stream on standard output (descriptor 1). Created on first use, never
// freed; dump_file_close on it only flushes. Flushed at process exit.
DUMP_FILE *dump_file_stdout();

// Opens path for writing, creating it (mode 0666 minus umask) and
// truncating it. Returns null with errno set on failure.
DUMP_FILE *dump_file_open(const char *path);

// Wraps an open descriptor; with close_fd the stream closes it on close.
DUMP_FILE *dump_file_for_fd(int fd, bool close_fd);

// Flushes, closes the descriptor if the stream owns it and frees the
// stream (except the standard-output stream). Returns 0, or -1 when the
// stream had an error or the flush or close failed (errno set). A null
// stream is accepted and returns 0.
int dump_file_close(DUMP_FILE *f);

// Writes all pending bytes. Returns 0, or -1 when the stream is (or
// becomes) in error; errno then holds the failing write's error number.
int dump_file_flush(DUMP_FILE *f);

// Forces written data to storage (fsync). Returns 0 or -1 with errno; does
// not flush.
int dump_file_sync(DUMP_FILE *f);

// True once a write to the stream failed.
inline bool dump_file_error(const DUMP_FILE *f) { return f->error; }

// The error number of the stream's first failure (0 when none).
inline int dump_file_errno(const DUMP_FILE *f) { return f->error_errno; }

// The descriptor under the stream.
inline int dump_file_fd(const DUMP_FILE *f) { return f->fd; }

// Slow paths of the inline writers; do not call directly.
void dump_file_write_slow(DUMP_FILE *f, const char *data, size_t n);
char *dump_file_reserve_slow(DUMP_FILE *f, size_t n);

// Appends n bytes. Never fails visibly: errors show in dump_file_error.
inline void dump_write(DUMP_FILE *f, const char *data, size_t n) {
  if (n <= f->cap - f->len) {
    if (n) memcpy(f->buf + f->len, data, n);
    f->len += n;
  } else {
    dump_file_write_slow(f, data, n);
  }
}

// Appends a NUL-terminated text.
inline void dump_puts(DUMP_FILE *f, const char *text) { dump_write(f, text, strlen(text)); }

// Appends one byte.
inline void dump_putc(DUMP_FILE *f, char c) {
  if (f->len < f->cap)
    f->buf[f->len++] = c;
  else
    dump_file_write_slow(f, &c, 1);
}

// Appends formatted text (no length limit).
void dump_printf(DUMP_FILE *f, const char *format, ...) DUMP_PRINTF(2, 3);
void dump_vprintf(DUMP_FILE *f, const char *format, va_list ap);

// Zero-copy append: returns a pointer to at least n writable bytes at the
// end of the pending output, valid until the next call on the stream.
// Write up to n bytes there, then call dump_commit with the number written
// (0 <= len <= n). Nothing is emitted until the commit. n may exceed the
// buffer size: the buffer grows (out of memory ends the process, status 4).
inline char *dump_reserve(DUMP_FILE *f, size_t n) {
  if (n <= f->cap - f->len) return f->buf + f->len;
  return dump_file_reserve_slow(f, n);
}
inline void dump_commit(DUMP_FILE *f, size_t len) { f->len += len; }

// ---------------------------------------------------------------------------
// Error policy
// ---------------------------------------------------------------------------

// Formats the message (cut at 1000 bytes), prints "nuvradump: <message>\n"
// to standard error, flushes it, then applies maybe_exit(status).
void maybe_die(int status, const char *format, ...) DUMP_PRINTF(2, 3);

// The policy without a message: records status in first_error if none is
// recorded yet; returns when --force is on, or when --ignore-error lists the
// connection's current error number (nuvra_errno(nuvra), or the
// process-wide last error without a connected handle). Otherwise closes the
// connection, releases all driver state (free_resources) and exits with
// status. No footer is written.
void maybe_exit(int status);

// Like maybe_die, but first turns --force off and drops the --ignore-error
// list, so the process always ends here.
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
