/*
 * Checks how names are turned into SQL text: quoted as identifiers, quoted as LIKE patterns, or
 * made fit to stand in a comment line. The two quoting functions write into a buffer from the
 * caller, sized by their companion size functions, and the variants that return a string must give
 * the same text. fix_identifier_with_newline instead supplies the memory itself and reports
 * through its flag whether the caller must free the result. The tests probe ordinary names and the
 * lengths at which each buffer is just full.
 */
#include "quoting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dump_settings.h"
#include "test_run.h"

namespace {

// A run of its own with the quoting settings each test chooses.
class QuotingTest : public ::testing::Test {
 protected:
  void SetUp() override { t_.settings.charset_info = &vq_charset_latin1; }
  TestRun t_;
  dump_run &run_ = t_.run;
};

struct QuoteCase {
  const char *name;
  bool quote_names;
  uint64_t mode;
  // Asks for quotes even when quote_names is off.
  bool force;
  const char *expected;
};

TEST_F(QuotingTest, QuoteNameTable) {
  // The active quote character is doubled inside a name and the other one is left alone. With
  // quoting off, a name such as sales-2020 is quoted all the same, since it could not be read as a
  // plain identifier. Three back-quotes double to six and gain two around them, eight in all.
  const QuoteCase cases[] = {
      {"t1", true, 0, false, "`t1`"},
      {"ab`c", true, 0, false, "`ab``c`"},
      {"a\"b", true, 0, false, "`a\"b`"},
      {"ab`c", true, COMPATIBLE_ANSI, false, "\"ab`c\""},
      {"a\"b", true, COMPATIBLE_ANSI, false, "\"a\"\"b\""},
      {"t1", true, COMPATIBLE_POSTGRESQL, false, "\"t1\""},
      {"t1", true, COMPATIBLE_MAXDB | COMPATIBLE_NO_KEY_OPTIONS, false, "\"t1\""},
      // Modes outside the double-quote mask keep back-quotes.
      {"t1", true, COMPATIBLE_NUVRA40 | COMPATIBLE_NO_TABLE_OPTIONS, false, "`t1`"},
      {"t1", false, 0, false, "t1"},
      {"a_b$2", false, 0, false, "a_b$2"},
      {"", false, 0, false, ""},
      {"sales-2020", false, 0, false, "`sales-2020`"},
      {"my table", false, 0, false, "`my table`"},
      {"t1", false, 0, true, "`t1`"},
      {"t1", false, COMPATIBLE_ANSI, true, "\"t1\""},
      {"", true, 0, false, "``"},
      {"```", true, 0, false, "````````"},
  };
  for (const QuoteCase &c : cases) {
    t_.settings.opt_quote_names = c.quote_names;
    // Set on the run and not on the settings, because the run took its own copy when it was
    // constructed.
    run_.compatible_mode = c.mode;
    // Filled with X so that a missing terminator shows up in the comparison.
    std::string buf(quote_name_size(strlen(c.name)), 'X');
    const char *got = quote_name(run_, c.name, buf.data(), c.force);
    EXPECT_STREQ(c.expected, got) << "name " << c.name;
    EXPECT_EQ(c.expected, quote_name_str(run_, c.name, c.force)) << "name " << c.name;
    if (std::string(c.expected) == c.name) {
      // Both sides are char pointers, so this compares addresses and not text.
      EXPECT_EQ(c.name, got);  // unchanged names are handed back, not copied
    }
  }
}

TEST_F(QuotingTest, QuoteNameWorstCaseFitsExactly) {
  run_.compatible_mode = 0;
  std::string name(NAME_MAX_BYTES, '`');
  char buf[NAME_QUOTED_LEN];
  const char *got = quote_name(run_, name.c_str(), buf, true);
  // With 192 back-quotes each one doubles: 384 plus the two outer quotes is 386, and the
  // terminator makes 387, the full buffer.
  EXPECT_EQ(NAME_QUOTED_LEN - 1, strlen(got));
  EXPECT_EQ(std::string(2 * NAME_MAX_BYTES + 2, '`'), got);
}

TEST_F(QuotingTest, QuoteForLikeTable) {
  const struct {
    const char *name;
    const char *expected;
  } cases[] = {
      {"gtid_mode", "'gtid\\_mode'"},
      {"a_b%c'd\\e", "'a\\_b\\%c\\'d\\\\\\\\e'"},
      {"plain", "'plain'"},
      {"", "''"},
      {"\\", "'\\\\\\\\'"},
      {"`\"", "'`\"'"},
  };
  for (const auto &c : cases) {
    std::string buf(quote_for_like_size(strlen(c.name)), 'X');
    EXPECT_STREQ(c.expected, quote_for_like(c.name, buf.data())) << c.name;
    EXPECT_EQ(c.expected, quote_for_like_str(c.name)) << c.name;
  }
  std::string worst(NAME_MAX_BYTES, '\\');
  char buf[NAME_LIKE_LEN];
  // The longest case is 192 backslashes: 768 characters, two quotes and the terminator, 771 bytes
  // in all.
  EXPECT_EQ(NAME_LIKE_LEN - 1, strlen(quote_for_like(worst.c_str(), buf)));
}

TEST_F(QuotingTest, NewlinesAreContinuedAsComments) {
  // Starts as true so that the check below proves the call cleared it. A null name is accepted and
  // treated like an empty one.
  bool freemem = true;
  EXPECT_STREQ("", fix_identifier_with_newline(nullptr, &freemem));
  EXPECT_FALSE(freemem);
  EXPECT_STREQ("", fix_identifier_with_newline("", &freemem));

  char *got = fix_identifier_with_newline("shop\nsales", &freemem);
  EXPECT_FALSE(freemem);
  EXPECT_STREQ("shop\n-- sales", got);

  // 192 bytes still fit the fixed area; one more byte needs the heap.
  std::string fits(NAME_MAX_BYTES, 'a');
  EXPECT_EQ(fits, fix_identifier_with_newline(fits.c_str(), &freemem));
  EXPECT_FALSE(freemem);
  std::string over(NAME_MAX_BYTES + 1, 'a');
  got = fix_identifier_with_newline(over.c_str(), &freemem);
  EXPECT_TRUE(freemem);
  EXPECT_EQ(over, got);
  free(got);
}

TEST_F(QuotingTest, SixtyFourNewlinesGoToTheHeap) {
  std::string name(64, '\n');
  bool freemem = false;
  char *got = fix_identifier_with_newline(name.c_str(), &freemem);
  ASSERT_TRUE(freemem);
  std::string expected;
  // Each newline grows to four bytes, so a name of 64 bytes needs 256 plus a terminator. The
  // expanded length decides where the result goes, not the length of the name.
  for (int i = 0; i < 64; i++) expected += "\n-- ";
  EXPECT_EQ(expected, got);
  free(got);

  // The next short name is back in the fixed area.
  got = fix_identifier_with_newline("x\ny", &freemem);
  EXPECT_FALSE(freemem);
  EXPECT_STREQ("x\n-- y", got);
}

TEST_F(QuotingTest, LongNameGrowsMoreThanOnce) {
  // 1000 newlines need 4000 bytes: past the first 2048-byte step.
  std::string name = "a" + std::string(1000, '\n') + "z";
  bool freemem = false;
  char *got = fix_identifier_with_newline(name.c_str(), &freemem);
  ASSERT_TRUE(freemem);
  EXPECT_EQ(2 + 4000u, strlen(got));
  // The last character shows that the text after the newlines survived each enlargement.
  EXPECT_EQ('z', got[strlen(got) - 1]);
  free(got);
}

TEST_F(QuotingTest, TableKeyIsTheWholeEntry) {
  size_t len = 0;
  const char *entry = "db1.t1";
  // Compares addresses: the key is the entry itself, not a copy, and its length covers database,
  // dot and table.
  EXPECT_EQ(entry, get_table_key(entry, &len));
  EXPECT_EQ(6u, len);
}

}  // namespace
