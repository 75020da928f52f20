#ifndef CLIENT_DUMP_FILE_H
#define CLIENT_DUMP_FILE_H

// The dump program's output stream: everything a dump writes (the main
// output, a --tab schema file) goes through a DUMP_FILE, so that output
// leaves in large writes and a write error is caught by check_io
// (dump_errors.h) wherever it happens.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define DUMP_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))
#else
#define DUMP_PRINTF(fmt_idx, arg_idx)
#endif

// Where a stream's bytes go in place of its descriptor: write(ctx, data, n)
// takes all n bytes (n > 0) and returns 0, or an errno, which marks the
// stream failed like a failed write(2). It is called on the thread that
// writes to or flushes the stream, inside that call, whenever the buffer is
// passed on; it must not use the same stream. A null write means "no sink":
// the bytes go to the descriptor.
struct dump_sink {
  int (*write)(void *ctx, const char *data, size_t n) = nullptr;
  void *ctx = nullptr;
};

// A buffered output stream over a file descriptor or a sink. Small appends
// are a bounds check and a memcpy into an own buffer (DUMP_FILE_BUFFER_SIZE
// bytes, grown on demand by dump_file_reserve); the buffer goes to the
// descriptor with write(2), or to the sink, when it is full and on
// dump_file_flush. A descriptor that is a pipe is enlarged (up to 1 MiB or
// the system's limit, best effort) when the stream is made, so that one
// buffer fits in the pipe.
//
// A failed write(2) (full disk, closed pipe: SIGPIPE is ignored by the
// driver, so that arrives as EPIPE) sets the sticky error indicator and
// remembers errno; from then on all output to the stream is discarded, and
// the next check_io ends the run with "Got errno %d on write" and status 5.
//
// Ownership: a DUMP_FILE is created by dump_file_stdout (process-wide,
// never freed), dump_file_open, dump_file_for_fd or dump_file_for_sink, and
// released by dump_file_close. Only dump_file.cc and the inline fast paths
// below write its fields; everyone else goes through the calls.
struct st_dump_file {
  int fd = -1;
  bool close_fd = false;  // descriptor opened by us: closed on close
  bool error = false;     // sticky error indicator
  int error_errno = 0;    // errno of the first failed write, flush or close
  char *buf = nullptr;
  size_t len = 0;  // bytes pending in buf
  size_t cap = 0;  // size of buf
  // Bytes that have left buf (written, or discarded after a failure) or
  // went past it: with len, how much the stream has taken so far.
  uint64_t taken = 0;
  dump_sink sink;  // when set, pending bytes go here instead of to fd
  // The writer thread full buffers go to (write_behind.h), started at the
  // first full buffer when allowed; refused once it could not be had.
  struct write_behind *behind = nullptr;
  bool behind_refused = false;
  // Set by dump_file_will_sync: what is written is put on its way to
  // storage as it goes; `unhinted` counts what was written since the last
  // such request (in place only: the writer thread keeps its own count).
  bool will_sync = false;
  size_t unhinted = 0;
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

// A stream without a descriptor whose bytes go to sink, in pieces of at
// most the buffer size. sink.ctx must outlive the stream.
DUMP_FILE *dump_file_for_sink(dump_sink sink);

// Sends the stream's bytes to sink from now on, or back to its descriptor
// when sink.write is null. Bytes still pending go to the new place: flush
// first when they belong to the old one. sink.ctx must stay valid while it
// is set.
void dump_file_set_sink(DUMP_FILE *f, dump_sink sink);

// Drops the bytes pending in the buffer without writing them (output that
// turned out to have no place in the dump). The error indicator is kept.
void dump_file_drop_pending(DUMP_FILE *f);

// A stream's buffer that must grow (dump_reserve beyond the buffer size)
// and cannot reports through this hook with status 4 and the message "Out
// of memory (Needed <n> bytes)". The hook is process-wide, set by the run
// before any output (null: none); it is called on the thread that writes to
// the stream and must not return: it ends the process, or unwinds the
// calling thread's work by an exception. Without a hook, or if it returns,
// the message goes to standard error after the program name and the process
// exits with the status.
typedef void (*dump_file_failure_hook)(int status, const char *message);
void set_dump_file_failure_hook(dump_file_failure_hook hook);

// Write behind: when allowed (set once by the run, before the rows), a
// stream over a descriptor hands each full buffer to a writer thread of its
// own, made at its first full buffer, and goes on filling the next one;
// flushes, closes, direct writes and syncs wait for that thread first, so
// the bytes reach the descriptor in order and a flush still means written.
// A failed write of the thread marks the stream failed at the next hand-over
// or wait, a little later than a write in place would (the same errno, and
// nothing after it is written).
void dump_file_allow_write_behind(bool allowed);

// Sends bytes straight to the stream's descriptor, past its buffer and its
// sink (neither must hold bytes that belong before these). A failure
// marks the stream failed like any failed write.
void dump_file_write_fd(DUMP_FILE *f, const char *data, size_t n);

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

// Says that the stream's data will be forced to storage at its end
// (dump_file_sync): from now on, every few MiB written, the kernel is asked
// to start writing the file out, so that the sync at the end waits for
// little instead of for the whole dump. Call it before the first write;
// for anything but a regular file it does nothing.
void dump_file_will_sync(DUMP_FILE *f);

// Marks the stream failed with err, as a failed write does (a writer that
// wrote to the descriptor on its own).
void dump_file_set_error(DUMP_FILE *f, int err);

// True once a write to the stream failed.
inline bool dump_file_error(const DUMP_FILE *f) { return f->error; }

// The error number of the stream's first failure (0 when none).
inline int dump_file_errno(const DUMP_FILE *f) { return f->error_errno; }

// How many bytes the stream has taken so far (written, pending, or
// discarded after a failure); only grows. For counting the output of a
// stage by difference.
inline uint64_t dump_file_position(const DUMP_FILE *f) { return f->taken + f->len; }

// The descriptor under the stream.
inline int dump_file_fd(const DUMP_FILE *f) { return f->fd; }

// Where the stream's bytes go when not to its descriptor (dump_sink).
inline dump_sink dump_file_sink(const DUMP_FILE *f) { return f->sink; }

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

// Writes what is pending on the standard-output stream, if it was ever
// created (messages on standard error must not overtake the dump text
// before them). Never reports a failure: the stream keeps its error.
void dump_file_flush_stdout();

#endif
