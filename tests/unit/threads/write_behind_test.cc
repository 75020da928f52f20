// Write behind: buffers reach the descriptor whole and in order, and a
// failed write (a full disk, a closed pipe) is answered to every later call
// with its errno, nothing handed over after it being written.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "vq_sys.h"
#include "write_behind.h"

namespace {

constexpr size_t kSize = 64 * 1024;

// Fills the caller's buffer with n bytes of pattern `k`.
void Fill(char *buf, size_t n, int k) {
  for (size_t i = 0; i < n; i++) buf[i] = static_cast<char>('a' + (k + i / 997) % 26);
}

// With write_out the writer also asks for the file's early write-out
// (more than one such request in this much data), which must change none
// of its bytes.
class WriteBehindOrder : public ::testing::TestWithParam<bool> {};

TEST_P(WriteBehindOrder, BuffersArriveWholeAndInOrder) {
  char path[] = "/tmp/nuvra_write_behind_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  write_behind *w = write_behind_start(fd, kSize, 2, GetParam());
  ASSERT_NE(w, nullptr);
  char *buf = static_cast<char *>(vq_malloc(kSize, MYF(0)));
  size_t cap = kSize;
  std::string expected;
  for (int k = 0; k < 600; k++) {
    const size_t n = k % 7 == 0 ? cap : 1 + (k * 7919) % cap;
    Fill(buf, n, k);
    expected.append(buf, n);
    ASSERT_EQ(write_behind_hand_over(w, &buf, &cap, n), 0);
    ASSERT_NE(buf, nullptr);
    ASSERT_EQ(cap, kSize);
  }
  EXPECT_EQ(write_behind_stop(w), 0);
  vq_free(buf);
  std::string got(expected.size() + 1, '\0');
  EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(expected.size()));
  got.resize(expected.size());
  EXPECT_TRUE(got == expected);
  close(fd);
  unlink(path);
}

INSTANTIATE_TEST_SUITE_P(WriteOut, WriteBehindOrder, ::testing::Bool());

// The descriptor of a failing target: /dev/full, or a pipe whose reader
// is gone.
struct Target {
  const char *name;
  int expected_errno;
};

int OpenTarget(const Target &t) {
  if (t.expected_errno == ENOSPC) return open("/dev/full", O_WRONLY | O_CLOEXEC);
  int p[2];
  if (pipe(p) != 0) return -1;
  close(p[0]);
  return p[1];
}

TEST(WriteBehind, AFailedWriteIsAnsweredToEveryLaterCall) {
  // The program ignores SIGPIPE, so that a closed pipe comes back as EPIPE.
  struct sigaction ignore = {}, saved = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  const Target kTargets[] = {{"full disk", ENOSPC}, {"closed pipe", EPIPE}};
  for (const Target &t : kTargets) for (bool write_out : {false, true}) {
    SCOPED_TRACE(std::string(t.name) + (write_out ? ", early write-out" : ""));
    int fd = OpenTarget(t);
    ASSERT_GE(fd, 0);
    write_behind *w = write_behind_start(fd, kSize, 2, write_out);
    ASSERT_NE(w, nullptr);
    char *buf = static_cast<char *>(vq_malloc(kSize, MYF(0)));
    size_t cap = kSize;
    Fill(buf, cap, 0);
    // The failure shows at the latest after the writer had the buffer.
    int first = write_behind_hand_over(w, &buf, &cap, cap);
    EXPECT_TRUE(first == 0 || first == t.expected_errno) << first;
    EXPECT_EQ(write_behind_drain(w), t.expected_errno);
    // From then on every call answers it, and keeps the caller's buffer.
    char *mine = buf;
    EXPECT_EQ(write_behind_hand_over(w, &buf, &cap, 100), t.expected_errno);
    EXPECT_EQ(buf, mine);
    EXPECT_EQ(write_behind_drain(w), t.expected_errno);
    EXPECT_EQ(write_behind_stop(w), t.expected_errno);
    vq_free(buf);
    close(fd);
  }
  sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
