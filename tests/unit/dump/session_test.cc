#include "session.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dump_errors.h"
#include "dump_fixture.h"
#include "dump_settings.h"

namespace {

TEST(SessionTest, BinaryLoggingLinesOnlyOnChange) {
  char tmpl[] = "/tmp/dump_session_testXXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  DUMP_FILE *saved = g_dump.md_result_file;
  g_dump.md_result_file = dump_file_open(tmpl);
  ASSERT_NE(nullptr, g_dump.md_result_file);

  set_session_binlog(true);  // never turned off: nothing to restore
  set_session_binlog(false);
  set_session_binlog(false);  // already off
  set_session_binlog(true);
  set_session_binlog(true);
  ASSERT_EQ(0, dump_file_close(g_dump.md_result_file));
  g_dump.md_result_file = saved;

  EXPECT_EQ(
      "SET @NUVRADUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;\n"
      "SET @@SESSION.SQL_LOG_BIN= 0;\n"
      "SET @@SESSION.SQL_LOG_BIN = @NUVRADUMP_TEMP_LOG_BIN;\n",
      read_file(tmpl));
  unlink(tmpl);
}

TEST(SessionTest, NoCharsetSwitchWhenUnsupported) {
  bool saved = server_supports_switching_charsets;
  server_supports_switching_charsets = false;
  // Nothing is sent, so no handle is needed.
  EXPECT_EQ(0, switch_character_set_results(nullptr, "binary"));
  server_supports_switching_charsets = saved;
}

}  // namespace
