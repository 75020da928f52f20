/*
 * Checks that session switches write or send something only when there is something to change. The
 * binary logging test writes to a temporary file and compares its text; the character set test
 * relies on an early return and needs no server.
 */
#include "session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dump_errors.h"
#include "dump_fixture.h"
#include "dump_settings.h"
#include "test_run.h"

namespace {

TEST(SessionTest, BinaryLoggingLinesOnlyOnChange) {
  char tmpl[] = "/tmp/dump_session_testXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  TestRun t;
  dump_run &run = t.run;
  run.md_result_file = dump_file_open(tmpl);
  ASSERT_NE(nullptr, run.md_result_file);

  // Five calls produce one pair of changes: the first real "off" saves the old value and sets 0,
  // and the next "on" restores it.
  set_session_binlog(run, true);  // never turned off: nothing to restore
  set_session_binlog(run, false);
  set_session_binlog(run, false);  // already off
  set_session_binlog(run, true);
  set_session_binlog(run, true);
  // Closed before the file is read, so that buffered lines are in it.
  ASSERT_EQ(0, dump_file_close(run.md_result_file));

  EXPECT_EQ(
      "SET @NUVRADUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;\n"
      "SET @@SESSION.SQL_LOG_BIN= 0;\n"
      "SET @@SESSION.SQL_LOG_BIN = @NUVRADUMP_TEMP_LOG_BIN;\n",
      read_file(tmpl));
  unlink(tmpl);
}

TEST(SessionTest, NoCharsetSwitchWhenUnsupported) {
  TestRun t;
  t.run.server_supports_switching_charsets = false;
  // Nothing is sent, so no connection is needed.
  EXPECT_EQ(0, switch_character_set_results(t.run, "binary"));
}

}  // namespace
