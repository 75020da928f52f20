// What the fuzz targets share: a private scratch directory, the way around
// the calls that end the process, a check that stops the fuzzer with a
// report, and splitting an input into pieces.
//
// Every target is one libFuzzer program (LLVMFuzzerTestOneInput) built by
// tests/fuzz/CMakeLists.txt; scripts/fuzz runs them, and the suite replays
// their committed corpora once.

#ifndef TESTS_FUZZ_FUZZ_SUPPORT_H
#define TESTS_FUZZ_FUZZ_SUPPORT_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "nuvra.h"
#include "vq_sys.h"

namespace fuzz {

// Thrown by the exit hook in place of ending the process: the calls that
// give up on a setting (find_type_or_exit, fatal option-file errors,
// --print-defaults) end one input instead of the fuzzer.
struct process_exit {
  int status;
};

[[noreturn]] inline void throw_exit(int status) { throw process_exit{status}; }

// Installs the exit hook; call once from LLVMFuzzerInitialize.
inline void catch_exits() { vq_exit_hook = throw_exit; }

// A directory of this process's own under $TMPDIR, else under /dev/shm
// (the targets that write files every input run many times faster in
// memory), else under /tmp; created on first use and removed when the
// process ends normally.
inline const std::string &scratch_dir() {
  static const std::string dir = [] {
    const char *base = getenv("TMPDIR");
    if (!base || !*base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/nuvra-fuzz-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      perror("mkdtemp");
      abort();
    }
    std::string made(buf.data());
    static std::string to_remove;
    to_remove = made;
    atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(to_remove, ec);
    });
    return made;
  }();
  return dir;
}

// Makes the scratch directory the current one for the life of the object
// (one input: the fuzzer itself resolves its corpus paths against the
// directory it was started in).
class in_scratch_dir {
 public:
  in_scratch_dir() {
    old_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (old_ < 0 || chdir(scratch_dir().c_str()) != 0) abort();
  }
  ~in_scratch_dir() {
    if (fchdir(old_) != 0) abort();
    close(old_);
  }
  in_scratch_dir(const in_scratch_dir &) = delete;
  in_scratch_dir &operator=(const in_scratch_dir &) = delete;

 private:
  int old_;
};

// Replaces the file at path with data (mode 0600 before `mode` is applied).
inline void write_file(const std::string &path, std::string_view data, mode_t mode = 0600) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) {
    perror(path.c_str());
    abort();
  }
  for (size_t done = 0; done < data.size();) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      perror(path.c_str());
      abort();
    }
    done += static_cast<size_t>(n);
  }
  fchmod(fd, mode);
  close(fd);
}

// Splits data at every occurrence of sep; at most max_pieces pieces (the
// last one keeps the rest).
inline std::vector<std::string_view> split(std::string_view data, std::string_view sep,
                                           size_t max_pieces) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < max_pieces) {
    size_t at = data.find(sep);
    if (at == std::string_view::npos) break;
    out.push_back(data.substr(0, at));
    data.remove_prefix(at + sep.size());
  }
  out.push_back(data);
  return out;
}

// The lines of text whose first byte after white space is "!" (option-file
// directives).  A file may include itself, and the reader only bounds the
// depth of includes (10), not their number: two directives that reach
// back to their own file already make an input read it a thousand times,
// a few more millions of times.  Targets reject inputs with more than
// kMaxDirectives of them; one still nests to the depth limit, through
// every kind of include.
constexpr size_t kMaxDirectives = 1;
// White space is what the reader skips (0x09 to 0x0D, 0x20, 0xA0), and a
// line longer than the reader's buffer goes on as a new line.
inline size_t count_directives(std::string_view text) {
  constexpr size_t kLinePiece = 4094;
  size_t n = 0, column = 0;
  bool line_start = true;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (column == kLinePiece) {
      line_start = true;
      column = 0;
    }
    column++;
    if (line_start && c == '!') n++;
    if (c == '\n') {
      line_start = true;
      column = 0;
    } else if (!((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0)) {
      line_start = false;
    }
  }
  return n;
}

// Reads every byte of p[0..n), so that the address sanitizer sees a value
// that reaches outside its memory.
inline volatile unsigned touched;
inline void touch(const char *p, size_t n) {
  unsigned sum = 0;
  for (size_t i = 0; i < n; i++) sum += static_cast<unsigned char>(p[i]);
  touched = sum;
}

// Reads every item of every session-state list of h (and of one kind past
// the last, which must have none) through the public calls, touching its
// bytes; answers the length of the longest item.
inline size_t read_session_state(NUVRA *h) {
  size_t longest = 0;
  for (int kind = SESSION_TRACK_SYSTEM_VARIABLES; kind <= SESSION_TRACK_TRANSACTION_STATE + 1;
       kind++) {
    const char *item;
    size_t len;
    const auto type = static_cast<enum_session_state_type>(kind);
    for (int r = nuvra_session_track_get_first(h, type, &item, &len); r == 0;
         r = nuvra_session_track_get_next(h, type, &item, &len)) {
      touch(item, len);
      if (len > longest) longest = len;
    }
  }
  return longest;
}

// Stops the fuzzer with a report when a property of the code under test
// does not hold (a crash is recorded for the input that broke it).
#define FUZZ_CHECK(cond, ...)                                             \
  do {                                                                    \
    if (!(cond)) {                                                        \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      fprintf(stderr, __VA_ARGS__);                                       \
      fprintf(stderr, "\n");                                              \
      abort();                                                            \
    }                                                                     \
  } while (0)

}  // namespace fuzz

#endif  // TESTS_FUZZ_FUZZ_SUPPORT_H
