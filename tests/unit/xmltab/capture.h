// An output stream whose bytes the test can read back.

#ifndef NUVRA_TESTS_UNIT_XMLTAB_CAPTURE_H
#define NUVRA_TESTS_UNIT_XMLTAB_CAPTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "dump_errors.h"

// Backs the stream with a temporary file, since the code under test writes to a DUMP_FILE and not
// to a string.
class captured_output {
 public:
  captured_output() {
    char path[] = "/tmp/xmltab_capture_XXXXXX";
    fd_ = mkstemp(path);
    // Unlinking at once leaves no file behind even if the test crashes; the data lives until the
    // descriptor is closed.
    unlink(path);
    file_ = dump_file_for_fd(fd_, false);
  }
  ~captured_output() {
    // The stream goes first, because closing it may still write buffered bytes to the descriptor.
    dump_file_close(file_);
    close(fd_);
  }
  captured_output(const captured_output &) = delete;
  captured_output &operator=(const captured_output &) = delete;

  DUMP_FILE *file() { return file_; }

  // Everything written so far.
  std::string text() {
    // Text may still sit in the stream's buffer. Reading with pread then leaves the descriptor's
    // write position alone, so a test can write more and call this again.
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

#endif
