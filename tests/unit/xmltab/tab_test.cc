/*
 * Checks the helpers behind per-table SQL and data files: quoting of load options, file names, the
 * output directory and the closing of a table's file. The quoting tests compare the exact text,
 * since a misplaced quote or backslash would change how a server reads the statement. The path
 * tests show that a table name can't add a directory level and that the directory string ends
 * ready for a file name to be appended. The last test runs in a child process, because the
 * function it calls ends the program on a write error.
 */
#include "tab.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dump_errors.h"
#include "vq_sys.h"

namespace {

// Collects what field_escape appends to an empty string, including the surrounding quotes. It
// copies by length before the buffer is freed.
std::string escaped(const char *value) {
  DYNAMIC_STRING s;
  init_dynamic_string_checked(&s, "", 16, 16);
  field_escape(&s, value);
  std::string out(s.str, s.length);
  dynstr_free(&s);
  return out;
}

TEST(FieldEscape, DoublesOnlyUnprotectedQuotes) {
  // What counts is the run of backslashes before a quote. After two of them the quote is
  // unprotected and gets doubled; after one it is already escaped and stays as it is. A single
  // backslash at the end is doubled because it would otherwise escape the closing quote.
  const std::vector<std::pair<const char *, const char *>> cases = {
      {",", "','"},
      {"\"", "'\"'"},
      {"O'Brien", "'O''Brien'"},
      {"\\r\\n", "'\\r\\n'"},           // passed on for the server to read
      {"\\'", "'\\''"},                 // an escaped quote stays escaped
      {"\\\\'", "'\\\\'''"},            // an even run protects nothing
      {"a\\", "'a\\\\'"},               // a lone trailing backslash is paired
      {"a\\\\", "'a\\\\'"},             // a pair stays a pair
      {"\\", "'\\\\'"},
      {"", "''"},
  };
  for (const auto &c : cases) EXPECT_EQ(escaped(c.first), c.second) << "value: " << c.first;
}

TEST(AddLoadOption, AppendsOnlySetValuesAndKeepsHexLiterals) {
  DYNAMIC_STRING s;
  init_dynamic_string_checked(&s, "x", 16, 16);
  // A null value means the option wasn't given, so neither its keyword nor its value is added.
  add_load_option(&s, " TERMINATED BY ", nullptr);
  EXPECT_STREQ(s.str, "x");
  // A value starting with 0x is written without quotes, so that it stays a hex literal and doesn't
  // become a four-character string.
  add_load_option(&s, " TERMINATED BY ", "0x09");
  EXPECT_STREQ(s.str, "x TERMINATED BY 0x09");
  add_load_option(&s, " ENCLOSED BY ", "'");
  // Four quotes come from one: the value's own quote is doubled and then enclosed in a pair.
  EXPECT_STREQ(s.str, "x TERMINATED BY 0x09 ENCLOSED BY ''''");
  add_load_option(&s, " ESCAPED BY ", "0X41");  // only the lower-case prefix is a literal
  EXPECT_STREQ(s.str, "x TERMINATED BY 0x09 ENCLOSED BY '''' ESCAPED BY '0X41'");
  dynstr_free(&s);
}

TEST(TabFileName, StaysInsideTheDirectory) {
  // Only the slash is replaced, by @002f. Dots can stay, because the added suffix turns ".." into
  // the plain file name "...sql".
  const std::vector<std::pair<const char *, const char *>> cases = {
      {"t1", "t1.sql"},
      {"a.b", "a.b.sql"},
      {"..", "...sql"},
      {".", "..sql"},
      {"../../etc/x", "..@002f..@002fetc@002fx.sql"},
      {"/abs", "@002fabs.sql"},
      {"m 2", "m 2.sql"},
  };
  for (const auto &c : cases) {
    const std::string name = tab_file_name(c.first, ".sql");
    EXPECT_EQ(name, c.second);
    EXPECT_EQ(name.find('/'), std::string::npos);
  }
  EXPECT_EQ(tab_file_name("a/b", ".txt"), "a@002fb.txt");
}

TEST(TabDirectory, AddsTheSeparatorAndMakesRelativePathsAbsolute) {
  std::string dir;
  ASSERT_TRUE(tab_directory("/data/out", false, &dir));
  EXPECT_EQ(dir, "/data/out/");
  // The same string is reused for each call, so the result must replace the old content. A slash
  // that is already there is not doubled.
  ASSERT_TRUE(tab_directory("/data/out/", true, &dir));
  EXPECT_EQ(dir, "/data/out/");
  ASSERT_TRUE(tab_directory("out", false, &dir));
  EXPECT_EQ(dir, "out/");

  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_TRUE(tab_directory("out", true, &dir));
  EXPECT_EQ(dir, std::string(cwd) + "/out/");

  // An empty directory is the working directory, not the root directory.
  ASSERT_TRUE(tab_directory("", false, &dir));
  EXPECT_EQ(dir, "");
  ASSERT_TRUE(tab_directory("", true, &dir));
  EXPECT_EQ(dir, std::string(cwd) + "/");
}

TEST(TabDirectory, ExpandsTheHomeDirectory) {
  setenv("HOME", "/home/someone", 1);
  vq_init();
  // If vq_init had already run in this process, it may not read HOME again, and the expected paths
  // below would then be wrong.
  if (!home_dir || strcmp(home_dir, "/home/someone") != 0)
    GTEST_SKIP() << "home directory taken before the test";
  std::string dir;
  ASSERT_TRUE(tab_directory("~/dumps", false, &dir));
  EXPECT_EQ(dir, "/home/someone/dumps/");
  ASSERT_TRUE(tab_directory("~", true, &dir));
  EXPECT_EQ(dir, "/home/someone/");
  // An unknown user leaves the path as written, apart from the added slash. A tilde that isn't the
  // first character, as in the next case, has no special meaning.
  ASSERT_TRUE(tab_directory("~no_such_user_here/x", false, &dir));
  EXPECT_EQ(dir, "~no_such_user_here/x/");
  ASSERT_TRUE(tab_directory("a~b", false, &dir));
  EXPECT_EQ(dir, "a~b/");
}

}  // namespace

namespace {

TEST(CloseSqlFileForTableDeathTest, AFailedWriteEndsTheRunWithStatus5) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // The stream is made in the child only, so the parent has nothing to free.
  auto write_to_full_disk = [] {
    // Writes to /dev/full fail with errno 28, no space left. Because of buffering the error may
    // not appear until the close, which is therefore part of the code run in the child.
    DUMP_FILE *f = dump_file_for_fd(open("/dev/full", O_WRONLY), true);
    dump_puts(f, "CREATE TABLE t (id int);\n");
    close_sql_file_for_table(f);
  };
  EXPECT_EXIT(write_to_full_disk(), testing::ExitedWithCode(5), "Got errno 28 on write");
  close_sql_file_for_table(nullptr);  // accepted, nothing to do
}

}  // namespace
