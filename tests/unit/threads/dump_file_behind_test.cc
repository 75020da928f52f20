// The output stream with its writer thread: the bytes reach the descriptor
// in the order written, through full buffers, large writes past the
// buffer, direct writes and flushes alike; a write that fails behind the
// stream (a full disk, a closed pipe) marks the stream failed with its
// errno by the next flush, and nothing written after it arrives.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "dump_file.h"

namespace {

class WriteBehindStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dump_file_allow_write_behind(true);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved_);
  }
  void TearDown() override {
    dump_file_allow_write_behind(false);
    sigaction(SIGPIPE, &saved_, nullptr);
  }
  struct sigaction saved_ = {};
};

std::string Piece(size_t n, int k) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (k * 7 + i / 1000) % 26);
  return s;
}

TEST_F(WriteBehindStream, BytesArriveInTheOrderWritten) {
  char path[] = "/tmp/nuvra_behind_stream_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  DUMP_FILE *f = dump_file_for_fd(fd, true);
  ASSERT_NE(f, nullptr);
  std::string expected;
  for (int k = 0; k < 60; k++) {
    // Small appends that fill buffers, appends larger than the buffer,
    // reserved room, direct writes and flushes, in turn.
    std::string p = Piece(k % 10 == 9 ? DUMP_FILE_BUFFER_SIZE + 12345 : 1000 + k * 4099, k);
    switch (k % 4) {
      case 0:
      case 1:
        dump_write(f, p.data(), p.size());
        break;
      case 2: {
        char *room = dump_reserve(f, p.size());
        memcpy(room, p.data(), p.size());
        dump_commit(f, p.size());
        break;
      }
      default:
        if (k % 8 == 3) {
          ASSERT_EQ(dump_file_flush(f), 0);
          dump_file_write_fd(f, p.data(), p.size());
        } else {
          dump_write(f, p.data(), p.size());
        }
    }
    expected += p;
  }
  EXPECT_NE(f->behind, nullptr) << "the writer thread never started";
  EXPECT_FALSE(dump_file_error(f));
  struct stat st;
  int check = open(path, O_RDONLY);
  EXPECT_EQ(dump_file_close(f), 0);
  ASSERT_GE(check, 0);
  ASSERT_EQ(fstat(check, &st), 0);
  std::string got(static_cast<size_t>(st.st_size), '\0');
  EXPECT_EQ(read(check, got.data(), got.size()), static_cast<ssize_t>(got.size()));
  close(check);
  unlink(path);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(WriteBehindStream, AFailedWriteShowsByTheNextFlush) {
  struct Target {
    const char *name;
    int expected_errno;
  };
  for (const Target &t : {Target{"full disk", ENOSPC}, Target{"closed pipe", EPIPE}}) {
    SCOPED_TRACE(t.name);
    int fd;
    if (t.expected_errno == ENOSPC) {
      fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      close(p[0]);
      fd = p[1];
    }
    ASSERT_GE(fd, 0);
    DUMP_FILE *f = dump_file_for_fd(fd, true);
    ASSERT_NE(f, nullptr);
    const std::string p = Piece(DUMP_FILE_BUFFER_SIZE / 3, 1);
    for (int k = 0; k < 12; k++) dump_write(f, p.data(), p.size());
    EXPECT_NE(f->behind, nullptr);
    EXPECT_EQ(dump_file_flush(f), -1);
    EXPECT_EQ(errno, t.expected_errno);
    EXPECT_TRUE(dump_file_error(f));
    EXPECT_EQ(dump_file_errno(f), t.expected_errno);
    // Later output is dropped, and the stream stays failed.
    dump_write(f, p.data(), p.size());
    EXPECT_EQ(dump_file_close(f), -1);
  }
}

}  // namespace
