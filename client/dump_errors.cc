#include "dump_errors.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "dump_settings.h"
#include "options.h"
#include "session.h"
#include "vq_getopt.h"

namespace {

constexpr size_t kMessageSize = 1000;  // an error message is cut here
constexpr size_t kCommentSize = 2048;  // a comment text is cut here
constexpr size_t kFallbackBufferSize = 64 * 1024;

// Shared by all comment writers, reused on every call.
char comment_buffer[kCommentSize];

// Set by die(): from then on neither --force nor --ignore-error forgives.
bool policy_forgives_nothing = false;

DUMP_FILE *stdout_stream = nullptr;

void stream_fail(DUMP_FILE *f, int err) {
  if (!f->error) {
    f->error = true;
    f->error_errno = err ? err : EIO;
  }
  f->len = 0;  // output after a failure is discarded
}

// Writes all of [p, p+n) to the descriptor; a failure marks the stream.
void write_all(DUMP_FILE *f, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(f->fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      stream_fail(f, errno);
      return;
    }
    if (w == 0) {  // no progress: treat like a device that is full
      stream_fail(f, ENOSPC);
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

void flush_pending(DUMP_FILE *f) {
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

DUMP_FILE *make_stream(int fd, bool close_fd) {
  DUMP_FILE *f = new (std::nothrow) DUMP_FILE;
  if (!f) return nullptr;
  f->fd = fd;
  f->close_fd = close_fd;
  f->buf = static_cast<char *>(malloc(DUMP_FILE_BUFFER_SIZE));
  f->cap = DUMP_FILE_BUFFER_SIZE;
  if (!f->buf) {
    f->buf = static_cast<char *>(malloc(kFallbackBufferSize));
    f->cap = f->buf ? kFallbackBufferSize : 0;
  }
  return f;
}

void flush_stdout_at_exit() {
  if (stdout_stream) flush_pending(stdout_stream);
}

// The policy's exit: close the connection, release the driver state, end.
[[noreturn]] void end_process(int status) {
  close_connection();
  free_resources();
  if (stdout_stream) flush_pending(stdout_stream);
  fflush(stderr);
  exit(status);
}

const char *program_name() { return vq_progname ? vq_progname : "nuvradump"; }

void vreport(const char *format, va_list ap) {
  char message[kMessageSize];
  vsnprintf(message, sizeof(message), format, ap);
  fprintf(stderr, "%s: %s\n", program_name(), message);
  fflush(stderr);
}

bool error_is_ignored() {
  if (policy_forgives_nothing || !g_dump.opt_ignore_error || !g_dump.ignore_error_created)
    return false;
  unsigned int err = nuvra_errno(g_dump.nuvra);
  if (err == 0) return false;
  const DYNAMIC_ARRAY &list = g_dump.ignore_error;
  for (size_t i = 0; i < list.elements; i++) {
    uint32_t listed;
    memcpy(&listed, list.buffer + i * list.size_of_element, sizeof(listed));
    if (listed == err) return true;
  }
  return false;
}

void write_xml_comment(DUMP_FILE *f, const char *text) {
  dump_write(f, "<!-- ", 5);
  for (const char *p = text; *p; p++) {
    if (*p == '-' && p[1] == '-') continue;
    dump_putc(f, *p);
  }
  dump_write(f, " -->\n", 5);
}

}  // namespace

// ---------------------------------------------------------------------------
// Output stream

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

int dump_file_flush(DUMP_FILE *f) {
  flush_pending(f);
  if (f->error) {
    errno = f->error_errno;
    return -1;
  }
  return 0;
}

int dump_file_sync(DUMP_FILE *f) { return ::fsync(f->fd) ? -1 : 0; }

int dump_file_close(DUMP_FILE *f) {
  if (!f) return 0;
  int rc = dump_file_flush(f);
  if (f == stdout_stream) return rc;
  if (f->close_fd && ::close(f->fd) != 0 && rc == 0) {
    rc = -1;
  }
  int saved = errno;
  free(f->buf);
  delete f;
  errno = saved;
  return rc;
}

void dump_file_write_slow(DUMP_FILE *f, const char *data, size_t n) {
  if (f->error) return;
  flush_pending(f);
  if (f->error) return;
  if (n >= f->cap) {
    write_all(f, data, n);  // too big to be worth copying
  } else {
    memcpy(f->buf, data, n);
    f->len = n;
  }
}

char *dump_file_reserve_slow(DUMP_FILE *f, size_t n) {
  flush_pending(f);
  if (n > f->cap) {
    char *bigger = static_cast<char *>(realloc(f->buf, n));
    if (!bigger) die(4, "Out of memory (Needed %zu bytes)", n);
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

// ---------------------------------------------------------------------------
// Error policy

void maybe_exit(int status) {
  if (g_dump.first_error == 0) g_dump.first_error = status;
  if (!policy_forgives_nothing && g_dump.opt_force) return;
  if (error_is_ignored()) return;
  end_process(status);
}

void maybe_die(int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(format, ap);
  va_end(ap);
  maybe_exit(status);
}

void die(int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(format, ap);
  va_end(ap);
  g_dump.opt_force = false;
  // The --ignore-error text is the option engine's copy: the engine frees
  // it (and clears the setting). Nothing else reads the option texts before
  // the process ends below.
  vq_cleanup_options(dump_long_options);
  g_dump.opt_ignore_error = nullptr;
  policy_forgives_nothing = true;
  maybe_exit(status);
  end_process(status);  // not reached: nothing is forgiven any more
}

void DB_error(NUVRA *handle, const char *when) {
  maybe_die(2, "Got error: %d: %s %s", static_cast<int>(nuvra_errno(handle)), nuvra_error(handle),
            when);
}

int nuvra_query_with_error_report(NUVRA *handle, NUVRA_RES **result, const char *query) {
  if (result) *result = nullptr;
  if (nuvra_query(handle, query) == 0) {
    if (!result) return 0;
    *result = nuvra_store_result(handle);
    if (*result) return 0;
  }
  maybe_die(2, "Couldn't execute '%s': %s (%d)", query, nuvra_error(handle),
            static_cast<int>(nuvra_errno(handle)));
  return 1;
}

void verbose_msg(const char *format, ...) {
  if (!g_dump.opt_verbose) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(stderr, format, ap);
  va_end(ap);
  fflush(stderr);
}

void check_io(DUMP_FILE *f) {
  if (f->error) die(5, "Got errno %d on write", f->error_errno);
  if (errno == EIO) die(5, "Got errno %d on write", EIO);
}

void print_comment_text(DUMP_FILE *f, bool is_error, const char *text) {
  if (!is_error && !g_dump.opt_comments) return;
  size_t n = strnlen(text, kCommentSize - 1);
  memcpy(comment_buffer, text, n);
  comment_buffer[n] = '\0';
  if (g_dump.opt_xml)
    write_xml_comment(f, comment_buffer);
  else
    dump_write(f, comment_buffer, n);
  check_io(f);
}

void print_comment(DUMP_FILE *f, bool is_error, const char *format, ...) {
  if (!is_error && !g_dump.opt_comments) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(comment_buffer, sizeof(comment_buffer), format, ap);
  va_end(ap);
  if (g_dump.opt_xml)
    write_xml_comment(f, comment_buffer);
  else
    dump_puts(f, comment_buffer);
  check_io(f);
}

void print_error_msg(const char *format, ...) {
  if (stdout_stream) flush_pending(stdout_stream);
  fflush(stdout);
  char message[kMessageSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  fprintf(stderr, "%s: %s\n", vq_basename(program_name()), message);
  fflush(stderr);
}

// ---------------------------------------------------------------------------
// Checked growable strings

namespace {
[[noreturn]] void dynstr_failed() { die(2, "Couldn't perform DYNAMIC_STRING operation"); }
}  // namespace

void init_dynamic_string_checked(DYNAMIC_STRING *str, const char *init_str, size_t init_alloc,
                                 size_t alloc_increment) {
  if (init_dynamic_string(str, init_str, init_alloc, alloc_increment)) dynstr_failed();
}

void dynstr_append_checked(DYNAMIC_STRING *dest, const char *src) {
  if (dynstr_append(dest, src)) dynstr_failed();
}

void dynstr_append_mem_checked(DYNAMIC_STRING *str, const char *append, size_t length) {
  if (dynstr_append_mem(str, append, length)) dynstr_failed();
}

void dynstr_set_checked(DYNAMIC_STRING *str, const char *init_str) {
  if (dynstr_set(str, init_str)) dynstr_failed();
}

void dynstr_realloc_checked(DYNAMIC_STRING *str, size_t additional_size) {
  if (dynstr_realloc(str, additional_size)) dynstr_failed();
}
