// The text helpers of the view and trigger dumpers: the mode-list edit, the
// DEFINER split, the in-place replacement and the context statements they
// write around each object.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "../dump/capture.h"
#include "../dump/test_run.h"
#include "dump_errors.h"
#include "object_context.h"
#include "views.h"

namespace {

// The list before and after the removal; an empty string is a valid list on both sides.
struct ModeCase {
  const char *modes;
  const char *expected;
};

TEST(RemoveSqlMode, RemovesOneWholeItemWithItsComma) {
  const ModeCase cases[] = {
      {"NO_AUTO_CREATE_USER,STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES"},
      {"STRICT_TRANS_TABLES,NO_AUTO_CREATE_USER", "STRICT_TRANS_TABLES"},
      {"A,NO_AUTO_CREATE_USER,B", "A,B"},
      {"NO_AUTO_CREATE_USER", ""},
      {"", ""},
      {"STRICT_TRANS_TABLES", "STRICT_TRANS_TABLES"},
      // Only a whole item is a mode: a longer name that contains it stays.
      {"XNO_AUTO_CREATE_USER,NO_AUTO_CREATE_USER", "XNO_AUTO_CREATE_USER"},
      // Only the first occurrence goes.
      {"NO_AUTO_CREATE_USER,NO_AUTO_CREATE_USER", "NO_AUTO_CREATE_USER"},
  };
  for (const ModeCase &c : cases) {
    std::string modes = c.modes;
    // 19 is the length of the mode name. The list is edited in place through the pointer, which is
    // why each case is copied into a string first.
    remove_sql_mode(&modes, "NO_AUTO_CREATE_USER", 19);
    EXPECT_EQ(modes, c.expected) << "input: " << c.modes;
  }
}

// The keyword begins with a space, and that space stays in front of it in the result.
struct CoverCase {
  const char *stmt;
  const char *keyword;
  const char *expected;  // null: no rewrite
};

// The statement is meant to sit inside a version comment that the caller opens. Two insertions
// split it: one before the clause closes that comment and opens another with the first version,
// and one before the keyword closes this and reopens with the second. The text itself keeps its
// letter case.
TEST(CoverDefinerClause, SplitsTheClauseIntoItsOwnComment) {
  const CoverCase cases[] = {
      {"CREATE DEFINER=`root`@`localhost` TRIGGER `t` BEFORE INSERT ON `a` FOR EACH ROW SET @x = 1",
       " TRIGGER",
       "CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `t` BEFORE INSERT ON `a` "
       "FOR EACH ROW SET @x = 1"},
      // Letter case does not matter for either search text.
      {"create definer=`u`@`%` trigger t1 after delete on a for each row set @x = 1", " TRIGGER",
       "create*/ /*!50017 definer=`u`@`%`*/ /*!50003 trigger t1 after delete on a for each row set "
       "@x = 1"},
      // The keyword is looked for only after the clause.
      {"CREATE TRIGGER DEFINER", " TRIGGER", nullptr},
      {"CREATE TRIGGER `t` BEFORE INSERT ON `a` FOR EACH ROW SET @x = 1", " TRIGGER", nullptr},
      {"CREATE DEFINER=`root`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 DAY DO SELECT 1", " EVENT",
       "CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 EVENT `e` ON SCHEDULE EVERY 1 DAY "
       "DO SELECT 1"},
  };
  for (const CoverCase &c : cases) {
    std::string stmt = c.stmt;
    std::string keyword = c.keyword;
    std::optional<std::string> got = cover_definer_clause(stmt.data(), stmt.size(), "50017", "50003",
                                                          keyword.data(), keyword.size());
    // The assertion stops the test before an empty result could be dereferenced on the next line.
    if (c.expected) {
      ASSERT_TRUE(got.has_value()) << c.stmt;
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_FALSE(got.has_value()) << c.stmt;
    }
  }
}

TEST(CoverDefinerClause, KeepsBytesAfterAZeroByte) {
  // The length is given because a string built from the literal alone would end at the zero byte,
  // after 43 of the 46 bytes.
  std::string stmt("CREATE DEFINER=`a`@`b` TRIGGER t SET @x = '\0z'", 46);
  std::optional<std::string> got =
      cover_definer_clause(stmt.data(), stmt.size(), "50017", "50003", " TRIGGER", 8);
  ASSERT_TRUE(got.has_value());
  // Each insertion adds 6 bytes of comment marks and a version of 5 digits, 22 in all, so 46 bytes
  // become 68. A result cut at the zero byte would be shorter.
  EXPECT_EQ(got->size(), stmt.size() + 6 + 5 + 6 + 5);
  EXPECT_EQ(got->substr(got->size() - 3), std::string("\0z'", 3));
}

TEST(Replace, ReplacesTheFirstOccurrenceOnly) {
  DYNAMIC_STRING ds;
  init_dynamic_string_checked(&ds, "ab WITH X ab WITH X", 0, 16);
  // The replacement ends with the very text searched for, so a second pass over the result would
  // match again. One call replaces one occurrence and returns 0, growing the string from 19 to 31
  // characters.
  EXPECT_EQ(replace(&ds, "WITH X", 6, "*/\n/*!50002 WITH X", 18), 0);
  EXPECT_EQ(std::string(ds.str, ds.length), "ab */\n/*!50002 WITH X ab WITH X");
  // A text that is not found gives 1 and leaves the string as it was.
  EXPECT_EQ(replace(&ds, "missing", 7, "x", 1), 1);
  EXPECT_EQ(std::string(ds.str, ds.length), "ab */\n/*!50002 WITH X ab WITH X");
  dynstr_free(&ds);
}

TEST(Replace, KeepsTextAfterAZeroByte) {
  DYNAMIC_STRING ds;
  init_dynamic_string_checked(&ds, "", 0, 16);
  // The bytes are appended with an explicit length, since a starting text passed as a plain string
  // would end at the zero byte. Replacing 3 bytes by 2 then turns 8 into 7, and the text behind
  // has to move up.
  dynstr_append_mem_checked(&ds, "a\0bDEF c", 8);
  EXPECT_EQ(replace(&ds, "DEF", 3, "XY", 2), 0);
  EXPECT_EQ(std::string(ds.str, ds.length), std::string("a\0bXY c", 7));
  dynstr_free(&ds);
}

// Each switch saves the current value in a user variable before it sets the new one, and the
// restores read those variables back, so a restore is of use only after its switch in the same
// session. The mode and the time zone are quoted, the character set and collation names are not.
TEST(ContextStatements, SwitchAndRestoreTexts) {
  CapturedOutput out;
  switch_cs_variables(out.file(), ";;", "latin1", "utf8", "latin1_swedish_ci");
  switch_sql_mode(out.file(), ";;", "ANSI_QUOTES");
  switch_time_zone(out.file(), ";;", "+01:00");
  // The restores run in the reverse order of the switches.
  restore_time_zone(out.file(), ";;");
  restore_sql_mode(out.file(), ";;");
  restore_cs_variables(out.file(), ";;");
  EXPECT_EQ(out.text(),
            "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;;\n"
            "/*!50003 SET @saved_cs_results     = @@character_set_results */ ;;\n"
            "/*!50003 SET @saved_col_connection = @@collation_connection */ ;;\n"
            "/*!50003 SET character_set_client  = latin1 */ ;;\n"
            "/*!50003 SET character_set_results = utf8 */ ;;\n"
            "/*!50003 SET collation_connection  = latin1_swedish_ci */ ;;\n"
            "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;;\n"
            "/*!50003 SET sql_mode              = 'ANSI_QUOTES' */ ;;\n"
            "/*!50003 SET @saved_time_zone      = @@time_zone */ ;;\n"
            "/*!50003 SET time_zone             = '+01:00' */ ;;\n"
            "/*!50003 SET time_zone             = @saved_time_zone */ ;;\n"
            "/*!50003 SET sql_mode              = @saved_sql_mode */ ;;\n"
            "/*!50003 SET character_set_client  = @saved_cs_client */ ;;\n"
            "/*!50003 SET character_set_results = @saved_cs_results */ ;;\n"
            "/*!50003 SET collation_connection  = @saved_col_connection */ ;;\n");
}

TEST(DbCollation, SwitchesOnlyWhenTheCollationDiffers) {
  TestRun t;
  CapturedOutput out;
  // Starts as true so that the check below proves the call itself cleared it when the collations
  // are equal.
  bool altered = true;
  EXPECT_EQ(switch_db_collation(t.run, out.file(), "d b", ";", "latin1_swedish_ci", "latin1_swedish_ci",
                                &altered),
            0);
  EXPECT_FALSE(altered);
  EXPECT_EQ(out.text(), "");

  // The collation to switch to is the last name, and the flag reports that a statement was
  // written. The character set utf8 in the output is found from the collation, as the call is not
  // given it.
  EXPECT_EQ(switch_db_collation(t.run, out.file(), "d b", ";", "latin1_swedish_ci", "utf8_general_ci",
                                &altered),
            0);
  EXPECT_TRUE(altered);
  // The restore takes no flag and no second collation to compare with, so it writes its statement
  // whenever it is called; the caller uses the flag to decide whether to call it.
  EXPECT_EQ(restore_db_collation(t.run, out.file(), "d b", ";", "latin1_swedish_ci"), 0);
  EXPECT_EQ(out.text(),
            "ALTER DATABASE `d b` CHARACTER SET utf8 COLLATE utf8_general_ci ;\n"
            "ALTER DATABASE `d b` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\n");
}

TEST(DbCollation, UnknownCollationWritesNothing) {
  TestRun t;
  CapturedOutput out;
  bool altered = false;
  // The names differ, so a switch is wanted, but no character set can be found for the new one:
  // the call returns 1, writes nothing and does not report a change.
  EXPECT_EQ(switch_db_collation(t.run, out.file(), "d", ";", "latin1_swedish_ci", "no_such_collation_ci",
                                &altered),
            1);
  EXPECT_FALSE(altered);
  // The restore has to look up its collation as well, and fails in the same way.
  EXPECT_EQ(restore_db_collation(t.run, out.file(), "d", ";", "no_such_collation_ci"), 1);
  EXPECT_EQ(out.text(), "");
}

}  // namespace
