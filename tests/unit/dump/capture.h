// A dump output stream whose bytes the test can read back, shared by the
// tests of everything that writes to a DUMP_FILE.

#ifndef NUVRA_TESTS_UNIT_DUMP_CAPTURE_H
#define NUVRA_TESTS_UNIT_DUMP_CAPTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dump_errors.h"

// Owns an unlinked temporary file and the stream over it; both go with it.
class CapturedOutput {
 public:
  CapturedOutput() {
    char path[] = "/tmp/nuvra_capture_XXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    file_ = dump_file_for_fd(fd_, false);
  }
  ~CapturedOutput() {
    dump_file_close(file_);
    close(fd_);
  }
  CapturedOutput(const CapturedOutput &) = delete;
  CapturedOutput &operator=(const CapturedOutput &) = delete;

  // The stream to write to; valid as long as this object.
  DUMP_FILE *file() { return file_; }

  // Everything written so far (the stream is flushed first).
  std::string text() {
    dump_file_flush(file_);
    std::string out;
    char buf[4096];
    off_t pos = 0;
    ssize_t n;
    while ((n = pread(fd_, buf, sizeof(buf), pos)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      pos += n;
    }
    return out;
  }

 private:
  int fd_ = -1;
  DUMP_FILE *file_ = nullptr;
};

#endif  // NUVRA_TESTS_UNIT_DUMP_CAPTURE_H
