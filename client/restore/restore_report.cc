/*
 * Prints the restore's messages to standard error and keeps the outcome: the failure count, the
 * first non-zero status and the stop flag. One mutex covers both, so messages from several threads
 * come out whole and in the same order as the state changes they cause. The printing methods take
 * the lock first and then build a stderr_guard, which runs the hooks around the output.
 */
#include "restore_report.h"

#include <cstdio>

#include "restore_settings.h"
#include "vq_sys.h"

namespace {

// Calls before() on construction and after() on destruction, when set.
class stderr_guard {
 public:
  stderr_guard(void (*before)(void *), void (*after)(void *), void *ctx)
      : after_(after), ctx_(ctx) {
    if (before) before(ctx);
  }
  ~stderr_guard() {
    if (after_) after_(ctx_);
  }
  stderr_guard(const stderr_guard &) = delete;
  stderr_guard &operator=(const stderr_guard &) = delete;

 private:
  void (*after_)(void *);
  void *ctx_;
};

}  // namespace

void restore_report::set_stderr_hooks(void (*before)(void *), void (*after)(void *), void *ctx) {
  std::lock_guard<std::mutex> lock(mutex_);
  before_ = before;
  after_ = after;
  hook_ctx_ = ctx;
}

void restore_report::message(const char *text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Declared after the lock and so destroyed before it: the after hook still runs under the mutex.
  // A hook must not call back into this report, as the mutex is not recursive.
  stderr_guard guard(before_, after_, hook_ctx_);
  fputs(text, stderr);
  fflush(stderr);
}

void restore_report::server_error(uint64_t line, unsigned int errnum, const char *sqlstate,
                                  const char *message, bool connection_lost) {
  std::lock_guard<std::mutex> lock(mutex_);
  stderr_guard guard(before_, after_, hook_ctx_);
  fprintf(stderr, "%s: ERROR %u (%s) at line %llu: %s\n", vq_progname, errnum, sqlstate,
          static_cast<unsigned long long>(line), message);
  fflush(stderr);
  ++failures_;
  if (!status_) status_ = RESTORE_SERVER;
  if (!force_ || connection_lost) stop_ = true;
}

void restore_report::input_error(uint64_t line, const char *message) {
  std::lock_guard<std::mutex> lock(mutex_);
  stderr_guard guard(before_, after_, hook_ctx_);
  fprintf(stderr, "%s: ERROR at line %llu: %s\n", vq_progname, static_cast<unsigned long long>(line),
          message);
  fflush(stderr);
  ++failures_;
  if (!status_) status_ = RESTORE_SERVER;
  if (!force_) stop_ = true;
}

void restore_report::set_status(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first status wins. With --force, a refused statement sets 2 and the restore goes on; a
  // later RESTORE_INPUT leaves the 2 but still sets stop_.
  if (!status_) status_ = status;
  if (status != RESTORE_INCOMPLETE) stop_ = true;
}

bool restore_report::must_stop() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

int restore_report::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

uint64_t restore_report::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

void restore_report::finish(uint64_t statements) {
  std::lock_guard<std::mutex> lock(mutex_);
  stderr_guard guard(before_, after_, hook_ctx_);
  // failures_ counts input errors as well as server errors.
  if (force_ && failures_)
    fprintf(stderr, "%s: %llu of %llu statements failed\n", vq_progname,
            static_cast<unsigned long long>(failures_), static_cast<unsigned long long>(statements));
}
