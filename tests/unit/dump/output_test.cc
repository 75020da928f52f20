/*
 * Exercises the buffered output stream, the comment printer and the error policy. Stream tests
 * pass a lambda to through_file, which runs it on a new file in a private directory, closes the
 * stream and returns the bytes that arrived; failure tests put a stream over a descriptor that
 * cannot be written. Policy tests reuse the same fixture for its TestRun, to which the policy is
 * bound, so changes made through s_ and run_ steer calls that take no run argument. Calls that
 * should end the process run in death-test children, which leaves the parent's state as it was.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "dump_errors.h"
#include "dump_fixture.h"
#include "dump_settings.h"
#include "test_run.h"

// The --ignore-error text of the policy test, kept reachable from here: the
// death-test children end through the policy's exit, which leaves the option
// text to the option engine that normally owns it.
char *ignore_error_text = nullptr;

namespace {

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so the template must be writable. The directory is new
    // for each test.
    char tmpl[] = "/tmp/dump_output_testXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    path_ = dir_ + "/out.sql";
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process.
    // Ignored, the write fails with EPIPE instead, which the closed pipe test needs.
    signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    // The file goes first because rmdir removes only an empty directory. In tests that never
    // create out.sql the unlink simply fails.
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Runs body against a fresh file stream and returns what reached the file.
  template <class F>
  std::string through_file(F body) {
    DUMP_FILE *f = dump_file_open(path_.c_str());
    EXPECT_NE(nullptr, f);
    body(f);
    // The close has to come before the read, as it pushes out what is still buffered. Its result
    // also shows that no earlier write failed, since an error stays with the stream.
    EXPECT_EQ(0, dump_file_close(f));
    return read_file(path_);
  }

  std::string dir_, path_;
  // The run the policy acts for, with settings of its own.
  TestRun t_;
  // Both references point into t_, which is declared before them so that it is already constructed
  // when they are bound.
  dump_settings &s_ = t_.settings;
  dump_run &run_ = t_.run;
};

TEST_F(OutputTest, AppendsArriveInOrder) {
  // Three buffers plus 17 bytes, so the size is no whole number of buffers and a remainder has to
  // be handled too.
  std::string big(3 * DUMP_FILE_BUFFER_SIZE + 17, 'b');
  std::string expected;
  std::string got = through_file([&](DUMP_FILE *f) {
    // Many small pieces cross several buffer boundaries.
    for (int i = 0; i < 200000; i++) {
      // Each round adds 3 bytes, 600000 in all, and goes through both the string and the single
      // character call.
      dump_puts(f, "ab");
      dump_putc(f, ',');
      expected += "ab,";
    }
    dump_printf(f, "[%d:%s]", 42, "x");
    expected += "[42:x]";
    dump_write(f, big.data(), big.size());  // larger than the buffer
    expected += big;
    std::string wide(DUMP_FILE_BUFFER_SIZE + 5, 'p');
    dump_printf(f, "<%s>", wide.c_str());  // formatted text larger than the buffer
    expected += "<" + wide + ">";
    // A write of length zero must add nothing and must not disturb what is buffered.
    dump_write(f, "", 0);
  });
  EXPECT_EQ(expected.size(), got.size());
  // EXPECT_TRUE is used on purpose: a failing EXPECT_EQ would print both strings, which are
  // hundreds of kilobytes long. The size check before it gives a short first hint.
  EXPECT_TRUE(expected == got);
}

TEST_F(OutputTest, FormattedTextAtTheBufferEdge) {
  // The terminator vsnprintf wants must never cost a byte of output.
  for (size_t room : {4, 5, 6}) {
    // Leaves 4, 5 or 6 free bytes for the 5 bytes of "12345". With 4 the text does not fit, with 5
    // it fits but its terminator does not, and with 6 both fit. The '!' written next shows whether
    // a terminator was left in the output or a character was lost.
    std::string fill(DUMP_FILE_BUFFER_SIZE - room, 'f');
    std::string got = through_file([&](DUMP_FILE *f) {
      dump_write(f, fill.data(), fill.size());
      dump_printf(f, "%s", "12345");
      dump_putc(f, '!');
    });
    EXPECT_TRUE(got == fill + "12345!") << "room " << room;
  }
}

TEST_F(OutputTest, ReserveAndCommitWriteInPlace) {
  std::string got = through_file([](DUMP_FILE *f) {
    dump_puts(f, "head:");
    // Ten bytes are reserved and filled but four are committed, so "0123" stays and the next write
    // continues right after it.
    char *p = dump_reserve(f, 10);
    memcpy(p, "0123456789", 10);
    dump_commit(f, 4);  // only what was committed counts
    // A reservation larger than the whole buffer grows it.
    size_t n = 2 * DUMP_FILE_BUFFER_SIZE;
    p = dump_reserve(f, n);
    memset(p, 'z', n);
    dump_commit(f, n);
    p = dump_reserve(f, 3);
    // Committing zero bytes gives the reservation up: ":tail" follows the z's directly.
    dump_commit(f, 0);
    dump_puts(f, ":tail");
  });
  EXPECT_EQ("head:0123" + std::string(2 * DUMP_FILE_BUFFER_SIZE, 'z') + ":tail", got);
}

TEST_F(OutputTest, FullDeviceIsSeenAtFlushAndStaysSeen) {
  // On Linux each write to /dev/full fails with ENOSPC, which stands for a full disk without
  // needing one.
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  // The test never closes fd itself; passing true leaves that to the stream. CapturedOutput passes
  // false and closes its own descriptor.
  DUMP_FILE *f = dump_file_for_fd(fd, true);
  dump_puts(f, "-- header\n");
  EXPECT_FALSE(dump_file_error(f));  // still in the buffer
  EXPECT_EQ(-1, dump_file_flush(f));
  // errno is checked right after the flush, before another call can change it. The stream keeps
  // its own copy, read by dump_file_errno.
  EXPECT_EQ(ENOSPC, errno);
  EXPECT_TRUE(dump_file_error(f));
  EXPECT_EQ(ENOSPC, dump_file_errno(f));
  dump_puts(f, "more");  // discarded, error kept
  EXPECT_EQ(-1, dump_file_flush(f));
  // Close reports the kept error as well, so a caller that checks nothing but the close still
  // learns of the failure.
  EXPECT_EQ(-1, dump_file_close(f));
}

TEST_F(OutputTest, FullDeviceIsSeenWhenTheBufferFills) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  DUMP_FILE *f = dump_file_for_fd(fd, true);
  std::string row(4096, 'r');
  // The loop runs while the count is at most the buffer size, so the total always ends up above it
  // and at least one real write has to happen without a flush. For a buffer of n rows, n + 1 rows
  // are written.
  for (size_t written = 0; written <= DUMP_FILE_BUFFER_SIZE; written += row.size())
    dump_write(f, row.data(), row.size());
  EXPECT_TRUE(dump_file_error(f));
  // 28 is ENOSPC on Linux. The exit takes place in the child, so the parent still holds the stream
  // and has to close it.
  EXPECT_EXIT(check_io(f), ::testing::ExitedWithCode(5), "^nuvradump: Got errno 28 on write\n$");
  dump_file_close(f);
}

TEST_F(OutputTest, ClosedPipeIsAWriteError) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  // The read end is closed before anything is written, which makes the first flush fail with
  // EPIPE, number 32 on Linux.
  close(fds[0]);
  DUMP_FILE *f = dump_file_for_fd(fds[1], true);
  dump_puts(f, "x");
  EXPECT_EQ(-1, dump_file_flush(f));
  EXPECT_EQ(EPIPE, dump_file_errno(f));
  EXPECT_EXIT(check_io(f), ::testing::ExitedWithCode(5), "Got errno 32 on write");
  dump_file_close(f);
}

TEST_F(OutputTest, CheckIoPassesAHealthyStream) {
  std::string got = through_file([](DUMP_FILE *f) {
    // Clears what earlier calls left in errno, so a stale number cannot play a part in the check.
    // If check_io saw an error it would end the process, and the comparison below would not be
    // reached.
    errno = 0;
    dump_puts(f, "ok\n");
    check_io(f);
  });
  EXPECT_EQ("ok\n", got);
}

TEST_F(OutputTest, PipeAndTerminalSyncRefusalIsRecognisable) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  DUMP_FILE *f = dump_file_for_fd(fds[1], true);
  EXPECT_EQ(-1, dump_file_sync(f));
  // A pipe cannot be synced and fsync answers EINVAL. The number must come through unchanged so
  // that a caller can tell this case from a failed disk.
  EXPECT_EQ(EINVAL, errno);
  dump_file_close(f);
  close(fds[0]);
}

TEST_F(OutputTest, CommentsInSqlAndXml) {
  const char *text = "--\n-- Table a---b\n";
  s_.opt_xml = false;
  s_.opt_comments = false;
  EXPECT_EQ("", through_file([&](DUMP_FILE *f) { print_comment(f, false, "%s", text); }));
  // The second argument forces the comment out although opt_comments is off.
  EXPECT_EQ(text, through_file([&](DUMP_FILE *f) { print_comment(f, true, "%s", text); }));
  s_.opt_comments = true;
  EXPECT_EQ(text, through_file([&](DUMP_FILE *f) { print_comment(f, false, "%s", text); }));
  s_.opt_xml = true;
  // XML forbids two hyphens in a row inside a comment, so each run of them shrinks to one: "--"
  // becomes "-" and "a---b" becomes "a-b". The line break inside the text is kept.
  EXPECT_EQ("<!-- -\n- Table a-b\n -->\n",
            through_file([&](DUMP_FILE *f) { print_comment(f, false, "%s", text); }));
  EXPECT_EQ("<!-- -\n- Table a-b\n -->\n",
            through_file([&](DUMP_FILE *f) { print_comment_text(f, false, text); }));
}

TEST_F(OutputTest, CommentIsCutAt2048Bytes) {
  s_.opt_xml = false;
  s_.opt_comments = true;
  std::string long_text(5000, 'c');
  // The limit of 2048 includes the terminator, so 2047 characters of the 5000 remain.
  EXPECT_EQ(std::string(2047, 'c'),
            through_file([&](DUMP_FILE *f) { print_comment(f, false, "%s", long_text.c_str()); }));
}

// ---------------------------------------------------------------------------
// The error policy

class PolicyTest : public OutputTest {};

TEST_F(PolicyTest, ForceKeepsTheFirstStatus) {
  s_.opt_force = true;
  run_.first_error = 0;
  testing::internal::CaptureStderr();
  maybe_die(6, "Couldn't find table: \"%s\"", "t9");
  maybe_die(2, "Got error: %d: %s %s", 1146, "gone", "when selecting the database");
  std::string err = testing::internal::GetCapturedStderr();
  // Under force both calls print their message and return. The second status, 2, does not replace
  // the 6 recorded first.
  EXPECT_EQ(6, run_.first_error);
  EXPECT_EQ(
      "nuvradump: Couldn't find table: \"t9\"\n"
      "nuvradump: Got error: 1146: gone when selecting the database\n",
      err);
}

TEST_F(PolicyTest, MessageIsCutAt1000Bytes) {
  s_.opt_force = true;
  std::string query(3000, 'q');
  testing::internal::CaptureStderr();
  maybe_die(2, "Couldn't execute '%s': %s (%d)", query.c_str(), "x", 1);
  std::string err = testing::internal::GetCapturedStderr();
  // The message proper is limited to 999 characters and a terminator. "Couldn't execute '" takes
  // 18 of them, leaving 981 q's; the rest of the format is lost. The program name and the newline
  // are added outside the limit.
  EXPECT_EQ("nuvradump: Couldn't execute '" + std::string(999 - 18, 'q') + "\n", err);
}

TEST_F(PolicyTest, WithoutForceTheProcessEnds) {
  s_.opt_force = false;
  EXPECT_EXIT(maybe_die(3, "bad %s", "thing"), ::testing::ExitedWithCode(3),
              "^nuvradump: bad thing\n$");
  // maybe_exit ends the process with the given status but prints nothing, hence the empty pattern.
  EXPECT_EXIT(maybe_exit(6), ::testing::ExitedWithCode(6), "^$");
}

TEST_F(PolicyTest, DieEndsEvenUnderForce) {
  s_.opt_force = true;
  EXPECT_EXIT(die(1, "Input filename too long: %s", "x"), ::testing::ExitedWithCode(1),
              "Input filename too long: x");
}

TEST_F(PolicyTest, IgnoredErrorNumbersAreForgiven) {
  s_.opt_force = false;
  run_.first_error = 0;
  // An --ignore-error list of 1146 only.
  ignore_error_text = vq_strdup("1146", MYF(0));
  s_.opt_ignore_error = ignore_error_text;
  // Returns false on success, like insert_dynamic below. The element size has to match the
  // uint32_t values that are inserted.
  ASSERT_FALSE(vq_init_dynamic_array(&s_.ignore_error, sizeof(uint32_t), 12, 12));
  uint32_t n = 1146;
  ASSERT_FALSE(insert_dynamic(&s_.ignore_error, &n));
  s_.ignore_error_created = true;

  // No connected handle: the process-wide last error decides.
  nuvra_server_last_errno = 1146;
  testing::internal::CaptureStderr();
  maybe_die(2, "Couldn't execute '%s': %s (%d)", "SELECT 1", "no table", 1146);
  testing::internal::GetCapturedStderr();
  // A forgiven error does not end the process, but its status is still recorded.
  EXPECT_EQ(2, run_.first_error);

  nuvra_server_last_errno = 1064;
  EXPECT_EXIT(maybe_die(2, "syntax"), ::testing::ExitedWithCode(2), "syntax");
  nuvra_server_last_errno = 0;
  // Zero is not in the list, so a failure without a server error number is not forgiven.
  EXPECT_EXIT(maybe_exit(2), ::testing::ExitedWithCode(2), "");
  // die() drops the list: even a listed number ends the process.
  nuvra_server_last_errno = 1146;
  EXPECT_EXIT(die(2, "fatal"), ::testing::ExitedWithCode(2), "fatal");

  // The number is process-wide and would reach later tests if it were left set. The list can still
  // be deleted here because die() dropped it only in the child.
  nuvra_server_last_errno = 0;
  delete_dynamic(&s_.ignore_error);
  vq_free(s_.opt_ignore_error);
  // Flag and pointer are cleared together with the memory, so nothing later takes the released
  // list or text for live ones.
  s_.ignore_error_created = false;
  s_.opt_ignore_error = nullptr;
}

TEST_F(PolicyTest, GrowableStringFailureEndsWithStatus2) {
  s_.opt_force = true;
  DYNAMIC_STRING s;
  init_dynamic_string_checked(&s, "LOCK TABLES ", 256, 1024);
  dynstr_append_checked(&s, "`t1` READ /*!32311 LOCAL */,");
  // The length counts, not the terminator: one byte of "ab" is appended, which is the final "a"
  // below.
  dynstr_append_mem_checked(&s, "ab", 1);
  EXPECT_STREQ("LOCK TABLES `t1` READ /*!32311 LOCAL */,a", s.str);
  EXPECT_EXIT(
      {
        vq_set_alloc_fail_countdown(0);
        dynstr_realloc_checked(&s, 1 << 20);
      },
      ::testing::ExitedWithCode(2), "^nuvradump: Couldn't perform DYNAMIC_STRING operation\n$");
  dynstr_free(&s);
}

TEST_F(PolicyTest, VerboseOnlyWithVerbose) {
  testing::internal::CaptureStderr();
  s_.opt_verbose = false;
  verbose_msg("-- Connecting to %s...\n", "localhost");
  s_.opt_verbose = true;
  verbose_msg("-- Disconnecting from %s...\n", "h1");
  // Only the second message appears, and without the program name that error messages carry.
  EXPECT_EQ("-- Disconnecting from h1...\n", testing::internal::GetCapturedStderr());
}

}  // namespace
