#ifndef CLIENT_RESTORE_RESTORE_REPORT_H
#define CLIENT_RESTORE_RESTORE_REPORT_H

// The restore's error policy: every failure is printed at once as
// "<program>: ERROR <errno> (<sqlstate>) at line <n>: <message>"; without
// --force the first one stops the restore, with it the restore goes on and
// ends with the count. The first status set is the exit status. Shared by
// the main thread and the --jobs workers: every member is guarded by mutex_.

#include <cstdint>
#include <mutex>

class restore_report {
 public:
  explicit restore_report(bool force) : force_(force) {}

  // A statement the server refused.
  void server_error(uint64_t line, unsigned int errnum, const char *sqlstate, const char *message,
                    bool connection_lost);
  // A statement that could not be sent (too long, a bad DELIMITER line).
  void input_error(uint64_t line, const char *message);

  // A message of the program's own (text with its line feed), printed as
  // the failures are.
  void message(const char *text);

  // Called around every message on standard error (a progress display that
  // steps aside); null: none.
  void set_stderr_hooks(void (*before)(void *), void (*after)(void *), void *ctx);

  void set_status(int status);
  // True once the restore must stop: a failure without --force, a lost
  // connection, or any status other than a forgiven failure.
  bool must_stop() const;
  int status() const;
  uint64_t failures() const;
  // Prints "<program>: <k> of <n> statements failed" when --force forgave some.
  void finish(uint64_t statements);

 private:
  mutable std::mutex mutex_;
  const bool force_;
  int status_ = 0;
  bool stop_ = false;
  uint64_t failures_ = 0;
  void (*before_)(void *) = nullptr;
  void (*after_)(void *) = nullptr;
  void *hook_ctx_ = nullptr;
};

#endif
