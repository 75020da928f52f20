#include "dump_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "fd_write.h"
#include "vq_sys.h"
#include "write_behind.h"

namespace {

// A stream whose full-size buffer cannot be had still works with a small
// one.
constexpr size_t kFallbackBufferSize = 64 * 1024;

DUMP_FILE *stdout_stream = nullptr;

// Set once by the run before any output, then only read.
dump_file_failure_hook failure_hook = nullptr;

const char *program_name() { return vq_progname ? vq_progname : "nuvradump"; }

[[noreturn]] void report_failure(int status, const char *message) {
  if (failure_hook) failure_hook(status, message);
  fprintf(stderr, "%s: %s\n", program_name(), message);
  fflush(stderr);
  exit(status);
}

// Set by the run before the rows, then only read.
bool write_behind_allowed = false;
// Buffers a writer thread has besides the stream's own: one being written,
// one waiting, while the stream fills the third.
constexpr unsigned int kWriteBehindSpares = 2;

// A pipe's default 64 KiB capacity wakes the reader (often a compressor)
// once per 64 KiB, and a 1 MiB buffer write then takes 16 round trips
// through the scheduler; a pipe as large as the buffer takes it whole.
constexpr long kWantedPipeSize = 1 << 20;

// The largest pipe an unprivileged process may ask for, or 0 when unknown.
long pipe_size_limit() {
  int fd = ::open("/proc/sys/fs/pipe-max-size", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[32];
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  return strtol(text, nullptr, 10);
}

// Enlarges the pipe under fd, if it is one. Best effort: a refusal (a
// per-user limit on pipe memory, an older kernel) leaves the pipe as it
// was, and errno is kept because check_io looks at it.
void enlarge_pipe(int fd) {
  int saved = errno;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    long want = kWantedPipeSize;
    long limit = pipe_size_limit();
    if (limit > 0 && limit < want) want = limit;
    int now = fcntl(fd, F_GETPIPE_SZ);
    if (now >= 0 && now < want) (void)fcntl(fd, F_SETPIPE_SZ, static_cast<int>(want));
  }
  errno = saved;
}

void stream_fail(DUMP_FILE *f, int err) {
  if (!f->error) {
    f->error = true;
    f->error_errno = err ? err : EIO;
  }
  f->taken += f->len;
  f->len = 0;  // output after a failure is discarded
}

// Writes all of [p, p+n) to the descriptor; a failure marks the stream.
void write_fd(DUMP_FILE *f, const char *p, size_t n) {
  if (int err = write_all_to_fd(f->fd, p, n)) stream_fail(f, err);
  else if (f->will_sync) write_out_early(f->fd, n, &f->unhinted);
}

// Writes all of [p, p+n) to the sink, or else the descriptor.
void write_all(DUMP_FILE *f, const char *p, size_t n) {
  if (!f->sink.write) return write_fd(f, p, n);
  if (n == 0) return;
  if (int err = f->sink.write(f->sink.ctx, p, n)) stream_fail(f, err);
}

// Waits until the writer thread has written what it was handed; its
// failure becomes the stream's.
void drain(DUMP_FILE *f) {
  if (f->behind)
    if (int err = write_behind_drain(f->behind)) stream_fail(f, err);
}

// Writes what is pending, in place (after what the writer thread holds).
void flush_pending(DUMP_FILE *f) {
  drain(f);
  f->taken += f->len;
  if (f->error) {
    f->len = 0;
    return;
  }
  if (f->len) {
    size_t n = f->len;
    f->len = 0;
    write_all(f, f->buf, n);
  }
}

// Passes a full buffer on: to the writer thread when there is (or may be)
// one, else written in place.
void pass_on_full(DUMP_FILE *f) {
  if (f->error || f->len == 0 || f->sink.write || f->fd < 0) return flush_pending(f);
  if (!f->behind && write_behind_allowed && !f->behind_refused) {
    f->behind =
        write_behind_start(f->fd, DUMP_FILE_BUFFER_SIZE, kWriteBehindSpares, f->will_sync);
    f->behind_refused = f->behind == nullptr;
  }
  if (!f->behind) return flush_pending(f);
  size_t n = f->len;
  f->taken += n;
  f->len = 0;
  if (int err = write_behind_hand_over(f->behind, &f->buf, &f->cap, n)) stream_fail(f, err);
}

// Ends the writer thread (after it wrote everything it was handed).
void stop_writer(DUMP_FILE *f) {
  if (!f->behind) return;
  if (int err = write_behind_stop(f->behind)) stream_fail(f, err);
  f->behind = nullptr;
}

DUMP_FILE *make_stream(int fd, bool close_fd) {
  DUMP_FILE *f = new (std::nothrow) DUMP_FILE;
  if (!f) return nullptr;
  f->fd = fd;
  f->close_fd = close_fd;
  enlarge_pipe(fd);
  f->buf = static_cast<char *>(vq_malloc(DUMP_FILE_BUFFER_SIZE, MYF(0)));
  f->cap = DUMP_FILE_BUFFER_SIZE;
  if (!f->buf) {
    f->buf = static_cast<char *>(vq_malloc(kFallbackBufferSize, MYF(0)));
    f->cap = f->buf ? kFallbackBufferSize : 0;
  }
  return f;
}

void flush_stdout_at_exit() {
  if (!stdout_stream) return;
  flush_pending(stdout_stream);
  stop_writer(stdout_stream);
}

}  // namespace

DUMP_FILE *dump_file_stdout() {
  if (!stdout_stream) {
    stdout_stream = make_stream(STDOUT_FILENO, false);
    if (!stdout_stream) {
      fprintf(stderr, "%s: Out of memory\n", program_name());
      exit(4);
    }
    atexit(flush_stdout_at_exit);
  }
  return stdout_stream;
}

DUMP_FILE *dump_file_open(const char *path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  DUMP_FILE *f = make_stream(fd, true);
  if (!f) {
    ::close(fd);
    errno = ENOMEM;
  }
  return f;
}

DUMP_FILE *dump_file_for_fd(int fd, bool close_fd) { return make_stream(fd, close_fd); }

DUMP_FILE *dump_file_for_sink(dump_sink sink) {
  DUMP_FILE *f = make_stream(-1, false);
  if (f) f->sink = sink;
  return f;
}

void dump_file_set_sink(DUMP_FILE *f, dump_sink sink) { f->sink = sink; }

void dump_file_drop_pending(DUMP_FILE *f) {
  f->taken += f->len;
  f->len = 0;
}

void set_dump_file_failure_hook(dump_file_failure_hook hook) { failure_hook = hook; }

void dump_file_allow_write_behind(bool allowed) { write_behind_allowed = allowed; }

void dump_file_set_error(DUMP_FILE *f, int err) { stream_fail(f, err); }

void dump_file_write_fd(DUMP_FILE *f, const char *data, size_t n) {
  drain(f);
  f->taken += n;
  if (!f->error) write_fd(f, data, n);
}

int dump_file_flush(DUMP_FILE *f) {
  flush_pending(f);
  if (f->error) {
    errno = f->error_errno;
    return -1;
  }
  return 0;
}

int dump_file_sync(DUMP_FILE *f) {
  drain(f);
  return ::fsync(f->fd) ? -1 : 0;
}

void dump_file_will_sync(DUMP_FILE *f) {
  struct stat st;
  f->will_sync = f->fd >= 0 && !f->sink.write && fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode);
}

int dump_file_close(DUMP_FILE *f) {
  if (!f) return 0;
  int rc = dump_file_flush(f);
  if (f == stdout_stream) return rc;
  stop_writer(f);
  if (f->close_fd && ::close(f->fd) != 0 && rc == 0) {
    rc = -1;
  }
  int saved = errno;
  vq_free(f->buf);
  delete f;
  errno = saved;
  return rc;
}

void dump_file_write_slow(DUMP_FILE *f, const char *data, size_t n) {
  if (f->error) return;
  pass_on_full(f);
  if (f->error) return;
  if (n >= f->cap) {
    drain(f);
    f->taken += n;
    if (!f->error) write_all(f, data, n);  // too big to be worth copying
  } else {
    memcpy(f->buf, data, n);
    f->len = n;
  }
}

char *dump_file_reserve_slow(DUMP_FILE *f, size_t n) {
  pass_on_full(f);
  if (n > f->cap) {
    char *bigger = static_cast<char *>(vq_realloc(f->buf, n, MYF(0)));
    if (!bigger) {
      char message[64];
      snprintf(message, sizeof(message), "Out of memory (Needed %zu bytes)", n);
      report_failure(4, message);
    }
    f->buf = bigger;
    f->cap = n;
  }
  return f->buf + f->len;  // len is 0 here
}

void dump_vprintf(DUMP_FILE *f, const char *format, va_list ap) {
  va_list again;
  va_copy(again, ap);
  size_t room = f->cap - f->len;
  int n = vsnprintf(f->buf + f->len, room, format, ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) >= room) {
    char *p = dump_reserve(f, static_cast<size_t>(n) + 1);
    vsnprintf(p, static_cast<size_t>(n) + 1, format, again);
  }
  va_end(again);
  dump_commit(f, static_cast<size_t>(n));
}

void dump_printf(DUMP_FILE *f, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  dump_vprintf(f, format, ap);
  va_end(ap);
}

void dump_file_flush_stdout() {
  if (stdout_stream) flush_pending(stdout_stream);
}
