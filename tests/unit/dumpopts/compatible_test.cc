/*
 * Tests the parser of compatible mode lists, first by direct calls and then through the command
 * line. A direct call yields a status, a bit mask, a normalised name list and the name of a bad
 * element. The command line tests look at the side effects in g_dump: quoting, the character set
 * statements and the default character set.
 */
#include <gtest/gtest.h>

#include <string>

#include "dump_settings.h"
#include "dumpopts_fixture.h"
#include "m_ctype.h"
#include "options.h"

namespace {

struct CompatibleCase {
  const char *text;
  int status;
  const char *normal;  // compatible_mode_normal_str afterwards
  // Compared only when the status is 1.
  const char *bad;     // element named in the error, when status is 1
};

// Names match in either case and by unique prefix, so "ans" is enough while "m" is ambiguous.
// Empty elements and trailing blanks are skipped. The normalised list follows the order of the
// bits, not of the input: "ansi,,postgresql" gives "POSTGRESQL,ANSI". A bad element does not stop
// the parse, and valid ones are still recorded.
const CompatibleCase kCompatibleCases[] = {
    {"ansi", 0, "ANSI", ""},
    {"ansi,,postgresql", 0, "POSTGRESQL,ANSI", ""},
    {"ans", 0, "ANSI", ""},
    {"ANSI,nuvra40,No_Key_Options", 0, "NUVRA40,NO_KEY_OPTIONS,ANSI", ""},
    {"ansi,", 0, "ANSI", ""},
    {"ansi \t ", 0, "ANSI", ""},
    {"", 0, "", ""},
    {"   ", 0, "", ""},
    {",,", 0, "", ""},
    {"foo,", 1, "", "foo"},
    {"foo,,ansi", 1, "ANSI", "foo"},
    {"m", 1, "", "m"},          // MSSQL and MAXDB
    {"nuvra", 1, "", "nuvra"},  // NUVRA323 and NUVRA40
    {"foo", 1, "", "foo"},
    {"foo,ansi,bar", 1, "ANSI", "bar"},  // the last bad element is named
};

TEST(CompatibleModeTest, ParsesModeLists) {
  for (const CompatibleCase &c : kCompatibleCases) {
    SCOPED_TRACE(c.text);
    uint64_t mode = 99;
    char normal[255];
    std::string bad;
    EXPECT_EQ(c.status, parse_compatible_mode(c.text, &vq_charset_latin1, &mode,
                                              normal, sizeof(normal), &bad));
    EXPECT_STREQ(c.normal, normal);
    if (c.status) {
      EXPECT_EQ(c.bad, bad);
    }
  }
}

TEST(CompatibleModeTest, BitsFollowTheNameList) {
  uint64_t mode = 0;
  char normal[255];
  std::string bad;
  ASSERT_EQ(0, parse_compatible_mode(
                   "nuvra323,nuvra40,postgresql,selvane,mssql,db2,maxdb,"
                   "no_key_options,no_table_options,no_field_options,ansi",
                   &vq_charset_latin1, &mode, normal, sizeof(normal), &bad));
  // Eleven names, one for each of the lowest eleven bits, give 0x7FF.
  EXPECT_EQ(0x7FFu, mode);
  // The comma operator runs the parser first and then yields the mode it stored; its status is
  // ignored here.
  EXPECT_EQ(COMPATIBLE_ANSI | COMPATIBLE_POSTGRESQL,
            (parse_compatible_mode("postgresql,ansi", &vq_charset_latin1, &mode,
                                   normal, sizeof(normal), &bad),
             mode));
  // The modes that keep back-quotes must share no bit with the mask that selects double quotes.
  EXPECT_EQ(0u, COMPATIBLE_ANSI_QUOTES_MASK &
                    (COMPATIBLE_NUVRA323 | COMPATIBLE_NUVRA40 |
                     COMPATIBLE_NO_KEY_OPTIONS | COMPATIBLE_NO_TABLE_OPTIONS |
                     COMPATIBLE_NO_FIELD_OPTIONS));
}

TEST(CompatibleModeTest, LongElementIsCutTo254Bytes) {
  std::string text(300, 'z');
  uint64_t mode = 0;
  char normal[255];
  std::string bad;
  EXPECT_EQ(1, parse_compatible_mode(text.c_str(), &vq_charset_latin1, &mode,
                                     normal, sizeof(normal), &bad));
  // The element buffer holds 254 characters and a terminator, so 46 of the 300 are lost.
  EXPECT_EQ(std::string(254, 'z'), bad);
  // A valid name followed by garbage past the cut still counts as valid.
  text = "ansi" + std::string(250, ' ') + "trailing";
  EXPECT_EQ(0, parse_compatible_mode(text.c_str(), &vq_charset_latin1, &mode,
                                     normal, sizeof(normal), &bad));
  EXPECT_STREQ("ANSI", normal);
}

using CompatibleOptionTest = DumpOptionsTest;

TEST_F(CompatibleOptionTest, SwitchesQuotingCharsetAndCharacterSet) {
  ASSERT_EQ(0, parse({"--skip-quote-names", "--compatible=ansi", "db"}));
  EXPECT_STREQ("ANSI", g_dump.compatible_mode_normal_str);
  EXPECT_EQ(COMPATIBLE_ANSI, g_dump.opt_compatible_mode);
  // The option turns quoting back on although --skip-quote-names came before it.
  EXPECT_TRUE(g_dump.opt_quote_names);
  EXPECT_FALSE(g_dump.opt_set_charset);
  EXPECT_STREQ("latin1", g_dump.default_charset);
  EXPECT_STREQ("latin1", g_dump.charset_info->csname);
}

TEST_F(CompatibleOptionTest, ExplicitCharacterSetWinsInEitherOrder) {
  ASSERT_EQ(0, parse({"--compatible=ansi", "--default-character-set=utf8mb4",
                      "db"}));
  EXPECT_STREQ("utf8mb4", g_dump.default_charset);
  EXPECT_STREQ("utf8mb4", g_dump.charset_info->csname);
  // Called again so that the second command line does not start from the values of the first.
  SetUp();
  ASSERT_EQ(0, parse({"--default-character-set=utf8", "--compatible=ansi",
                      "db"}));
  EXPECT_STREQ("utf8", g_dump.default_charset);
}

TEST_F(CompatibleOptionTest, EmptyValueStillSwitchesQuotingAndCharset) {
  // Giving the option is enough to cause the switches, even though its empty value selects no
  // mode.
  ASSERT_EQ(0, parse({"--skip-quote-names", "--compatible=", "db"}));
  EXPECT_EQ(0u, g_dump.opt_compatible_mode);
  EXPECT_STREQ("", g_dump.compatible_mode_normal_str);
  EXPECT_TRUE(g_dump.opt_quote_names);
  EXPECT_FALSE(g_dump.opt_set_charset);
}

}  // namespace
