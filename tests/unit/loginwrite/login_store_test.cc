// Login-path file images: the bytes written are the layout the reader
// reads (checked against the crypto library directly and by the reader
// itself), decoding tells how far a damaged file goes, and replacing a file
// never leaves a half-written one.

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../defaults/defaults_fixture.h"
#include "../loginpath/program_run.h"
#include "../loginpath/reference_writer.h"
#include "vq_cnf_line.h"
#include "vq_login_lock.h"
#include "vq_login_store.h"

namespace {

using Lines = std::vector<std::string>;

const unsigned char *K() { return reinterpret_cast<const unsigned char *>(kFileKey.data()); }

Bytes Encode(const Lines &lines) {
  Bytes image;
  EXPECT_EQ(vq_login_file_encode(lines, K(), &image, nullptr), VQ_LOGIN_OK);
  return image;
}

TEST(LoginImage, LayoutIsWhatTheCryptoLibraryGives) {
  const Lines lines = {"[client]\n", "", "password=\"a b\"\n", Bytes(16, 'x'),
                       Bytes(VQ_LOGIN_MAX_LINE, 'l')};
  EXPECT_EQ(Encode(lines), LoginFile(lines, "", kFileKey, Bytes(4, '\0')));
}

TEST(LoginImage, LinesUpToTheRecordLimitRoundTrip) {
  const Lines lines = {"[a]\n", "", Bytes(VQ_LOGIN_MAX_LINE, 'l'), "\xff\x01 bytes\n"};
  vq_login_file_contents got;
  vq_login_file_decode(Encode(lines), &got);
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.lines, lines);
  EXPECT_EQ(got.decoded_bytes, got.total_bytes);

  Bytes image = "unchanged";
  size_t bad = 99;
  EXPECT_EQ(vq_login_file_encode({"ok\n", Bytes(VQ_LOGIN_MAX_LINE + 1, 'l')}, K(), &image, &bad),
            VQ_LOGIN_LINE_TOO_LONG);
  EXPECT_EQ(bad, 1u);
  EXPECT_EQ(image, "");
  EXPECT_EQ(vq_login_file_encode({Bytes("a\0b", 3)}, K(), &image, &bad), VQ_LOGIN_LINE_HAS_ZERO);
  EXPECT_EQ(bad, 0u);
}

// A cut anywhere keeps the records before it; only a cut at a record
// boundary still decodes to the end (it cannot be told from a shorter file).
TEST(LoginImage, TruncatedImagesDecodeAsFarAsTheyGo) {
  const Lines lines = {"[client]\n", "user=u\n", "password=p\n"};
  Bytes image = Encode(lines);
  std::vector<size_t> ends = {24};
  for (size_t pos = 24; pos < image.size();) {
    pos += 4 + 16;  // every line here fits one block
    ends.push_back(pos);
  }
  ASSERT_EQ(ends.back(), image.size());
  for (size_t cut = 0; cut <= image.size(); cut++) {
    SCOPED_TRACE(cut);
    vq_login_file_contents got;
    vq_login_file_decode(std::string_view(image).substr(0, cut), &got);
    size_t whole = 0;
    while (whole + 1 < ends.size() && ends[whole + 1] <= cut) whole++;
    bool boundary = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
    EXPECT_EQ(got.complete, boundary);
    const long kept = static_cast<long>(cut < 24 ? 0 : whole);
    EXPECT_EQ(got.lines, Lines(lines.begin(), lines.begin() + kept));
    EXPECT_EQ(got.total_bytes, cut);
    EXPECT_EQ(got.decoded_bytes, cut < 24 ? 0 : ends[whole]);
  }
}

TEST(LoginImage, ForeignAndDamagedImagesDoNotDecodeToTheEnd) {
  Bytes good = Encode({"[client]\n", "user=u\n"});
  Bytes other_key = good;
  other_key[10] ^= 1;
  // A record whose text holds a zero byte, which the reader would cut.
  Bytes zero_record = LoginFile({"[client]\n", Bytes("a\0b\n", 4)}, "", kFileKey, Bytes(4, '\0'));
  struct Case {
    const char *what;
    Bytes image;
    size_t lines;
  } cases[] = {
      {"a plain option file", "[client]\nuser=u\npassword=p\n", 0},
      {"another file key", other_key, 0},
      {"a length above the limit", good + Bytes("\x00\x10\0\0", 4) + Bytes(4096, 'x'), 2},
      {"a negative length", good + Bytes("\xf0\xff\xff\xff", 4), 2},
      {"a record that is not whole blocks", good + Bytes("\x0f\0\0\0", 4) + Bytes(15, 'x'), 2},
      {"a record with a zero byte", zero_record, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    vq_login_file_contents got;
    vq_login_file_decode(c.image, &got);
    EXPECT_FALSE(got.complete);
    EXPECT_EQ(got.lines.size(), c.lines);
    EXPECT_LT(got.decoded_bytes, got.total_bytes);
  }
}

// ---------------------------------------------------------------------------
// Files on disk; the reader (vq_load_defaults) is the judge of what they say.

class LoginWrite : public DefaultsTest {
 protected:
  std::string path() const { return home_ + "/.vqlogin.cnf"; }

  // Names in the home directory other than the login-path file: a failed
  // write must leave no temporary file behind.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    DIR *d = opendir(home_.c_str());
    while (struct dirent *e = d ? readdir(d) : nullptr)
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..") &&
          std::strcmp(e->d_name, ".vqlogin.cnf"))
        out.push_back(e->d_name);
    if (d) closedir(d);
    return out;
  }

  vq_login_store_result Write(const Lines &lines, const vq_login_file_io *io = nullptr,
                              std::string *error = nullptr) {
    return vq_login_file_write(path().c_str(), lines, io, nullptr, error);
  }
};

TEST_F(LoginWrite, NastyValuesComeBackThroughTheReader) {
  const std::vector<std::string> values = {
      "pw # not a comment", "it's \"quoted\"", "back\\slash\\", "a=b", "  spaces at both ends  ",
      "caf\xc3\xa9 \xc3\xa0", "\xa0", "\\n\\t", "tab\tline\nfeed", "", "'", "\"",
  };
  Lines lines = {"[client]\n"};
  std::vector<std::string> want;
  for (size_t i = 0; i < values.size(); i++) {
    // Every value in two options, so each line is a separate record.
    std::string line;
    ASSERT_TRUE(vq_cnf_make_option_line(i % 2 ? "password" : "user", values[i], &line));
    lines.push_back(line);
    want.push_back(std::string(i % 2 ? "--password=" : "--user=") + values[i]);
  }
  ASSERT_EQ(Write(lines), VQ_LOGIN_OK);
  Load r = load({});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.args, want);
}

TEST_F(LoginWrite, ModeIs0600WhateverTheUmask) {
  write(path(), "old", 0644);
  for (mode_t mask : {0000, 0022, 0077, 0277, 0777}) {
    SCOPED_TRACE(mask);
    mode_t saved = umask(mask);
    vq_login_store_result r = Write({"[client]\n", "user=u\n"});
    umask(saved);
    ASSERT_EQ(r, VQ_LOGIN_OK);
    struct stat st;
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    Load l = load({});
    EXPECT_EQ(l.err, "") << "the reader takes it";
    EXPECT_EQ(l.args, (std::vector<std::string>{"--user=u"}));
  }
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// The io table with one step failing, and how many bytes the failing write
// lets through first.
struct Failing {
  static inline int fail_step = 0;  // 1 write, 2 fsync, 3 close, 4 rename
  static inline int fail_errno = 0;
  static inline size_t write_budget = 0;
  static ssize_t write(int fd, const void *buf, size_t n) {
    if (fail_step != 1) return ::write(fd, buf, n);
    if (write_budget == 0) {
      errno = fail_errno;
      return -1;
    }
    size_t k = std::min(n, write_budget);
    write_budget -= k;
    return ::write(fd, buf, k);  // a short write, as a filling disk gives
  }
  static int fsync(int fd) {
    if (fail_step == 2) {
      errno = fail_errno;
      return -1;
    }
    return ::fsync(fd);
  }
  static int close(int fd) {
    int r = ::close(fd);
    if (fail_step == 3) {
      errno = fail_errno;
      return -1;
    }
    return r;
  }
  static int rename(const char *a, const char *b) {
    if (fail_step == 4) {
      errno = fail_errno;
      return -1;
    }
    return ::rename(a, b);
  }
};
const vq_login_file_io kFailingIo = {Failing::write, Failing::fsync, Failing::close,
                                     Failing::rename};

TEST_F(LoginWrite, AFailedWriteLeavesTheOldFileByteIdentical) {
  ASSERT_EQ(Write({"[client]\n", "user=old\n"}), VQ_LOGIN_OK);
  const Bytes before = Slurp(path());
  Lines bigger = {"[client]\n", "user=new\n", "password=" + std::string(3000, 'p') + "\n"};
  struct Case {
    int step, err;
    size_t budget;
    const char *message;
  } cases[] = {
      {1, ENOSPC, 0, "cannot write"},
      {1, ENOSPC, 100, "cannot write"},
      {1, EDQUOT, 3000, "cannot write"},
      {2, EIO, 0, "cannot sync"},
      {3, EIO, 0, "cannot close"},
      {4, EXDEV, 0, "cannot rename"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Failing::fail_step = c.step;
    Failing::fail_errno = c.err;
    Failing::write_budget = c.budget;
    std::string error;
    EXPECT_EQ(Write(bigger, &kFailingIo, &error), VQ_LOGIN_IO_FAILED);
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_NE(error.find(std::strerror(c.err)), std::string::npos) << error;
    EXPECT_EQ(Slurp(path()), before);
    EXPECT_EQ(Strays(), std::vector<std::string>{});
  }
  Failing::fail_step = 0;
  EXPECT_EQ(Write(bigger, &kFailingIo), VQ_LOGIN_OK);
  EXPECT_NE(Slurp(path()), before);
}

// A real refusal by the kernel: a file-size limit makes writes fail the way
// a full disk does (with the signal it sends ignored, as the shell can).
TEST_F(LoginWrite, FileSizeLimitLeavesTheOldFileByteIdentical) {
  ASSERT_EQ(Write({"[client]\n", "user=old\n"}), VQ_LOGIN_OK);
  const Bytes before = Slurp(path());
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(3);
    std::string error;
    vq_login_store_result r =
        vq_login_file_write(path().c_str(), {"[client]\n", "password=" + Bytes(3000, 'p') + "\n"},
                            nullptr, nullptr, &error);
    _exit(r == VQ_LOGIN_IO_FAILED && error.find(std::strerror(EFBIG)) != std::string::npos ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(path()), before);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

TEST_F(LoginWrite, LoadTellsMissingFromUnreadable) {
  std::string image = "x", error;
  EXPECT_EQ(vq_login_file_load(path().c_str(), &image, &error), 1);
  EXPECT_EQ(image, "");
  EXPECT_EQ(vq_login_file_load(home_.c_str(), &image, &error), -1);
  EXPECT_EQ(error, home_ + " is not a regular file");
  ASSERT_EQ(Write({"[client]\n"}), VQ_LOGIN_OK);
  EXPECT_EQ(vq_login_file_load(path().c_str(), &image, &error), 0);
  EXPECT_EQ(image, Slurp(path()));
}

// The lock of a change: a second process waits for it, is told who holds
// it when the wait ends first, gets it once it is let go, and the lock file
// goes with the last holder.
TEST_F(LoginWrite, LockIsWaitedForAndNamesItsHolder) {
  const std::string lock_file = path() + ".lock";
  int taken[2], go[2];
  ASSERT_EQ(pipe(taken), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    alarm(30);
    vq_login_lock lock;
    if (vq_login_lock_take(path().c_str(), 0, &lock, nullptr, nullptr) != VQ_LOGIN_LOCK_TAKEN)
      _exit(1);
    char c = 'x';
    if (::write(taken[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(2);
    vq_login_lock_release(&lock);
    _exit(0);
  }
  char c;
  ASSERT_EQ(::read(taken[0], &c, 1), 1);
  vq_login_lock lock;
  pid_t named = 0;
  std::string error;
  EXPECT_EQ(vq_login_lock_take(path().c_str(), 50, &lock, &named, &error), VQ_LOGIN_LOCK_BUSY);
  EXPECT_EQ(named, holder);
  EXPECT_EQ(lock.fd, -1);

  // Let go while this process waits: it gets the lock, on whatever file the
  // name leads to by then.
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  EXPECT_EQ(vq_login_lock_take(path().c_str(), 20000, &lock, &named, &error), VQ_LOGIN_LOCK_TAKEN)
      << error;
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  struct stat open_file, named_file;
  ASSERT_EQ(fstat(lock.fd, &open_file), 0);
  ASSERT_EQ(lstat(lock_file.c_str(), &named_file), 0);
  EXPECT_EQ(open_file.st_ino, named_file.st_ino);
  EXPECT_EQ(named_file.st_mode & 077, 0u) << "private";
  vq_login_lock_release(&lock);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
  for (int fd : {taken[0], taken[1], go[0], go[1]}) close(fd);
}

}  // namespace
