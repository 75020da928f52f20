// What a parallel restore reads from a statement: a table of the statements
// a dump writes (and a few it does not), with the table each one names.

#include "statement_kind.h"

#include <gtest/gtest.h>

namespace {

// Runs describe_statement() over a table of statement texts and compares the kind, the table, the
// database and the global flag it reports. Each row stands alone: no state passes from one
// statement to the next. The rows come in near pairs, where one more table name or another clause
// moves a statement to a different kind, so a change to the rules shows which neighbour it
// disturbed.
struct kind_case {
  const char *text;
  statement_kind kind;
  // The bare name without backquotes, with doubled ones folded: `it``s` is expected as it`s. For a
  // trigger it is the table after ON, not the trigger's own name.
  const char *table;
  // Set by a qualified name such as `d`.`t` and by USE. CREATE DATABASE and ALTER DATABASE leave
  // it empty although they name one.
  const char *db;
  // Independent of the kind: SET autocommit=0 and a SET of a @@GLOBAL variable are session
  // statements with the flag set, SQL_LOG_BIN is one without it.
  bool global;
};

TEST(StatementKind, DumpStatements) {
  using k = statement_kind;
  // A statement gets a table only if it names exactly one: LOCK TABLES or DROP TABLE with two
  // names falls to other. Version comments are read as the statement inside them, even when one
  // statement is spread over several, and ALTER TABLE counts as rows only for DISABLE KEYS and
  // ENABLE KEYS.
  const kind_case table[] = {
      {"LOCK TABLES `t; 1` WRITE", k::lock_write, "t; 1", "", false},
      {"LOCK TABLES `a` WRITE, `b` WRITE", k::other, "", "", false},
      {"LOCK TABLES `a` READ LOCAL", k::other, "", "", false},
      {"UNLOCK TABLES", k::unlock_tables, "", "", false},
      {"INSERT INTO `it``s` VALUES (1,'LOCK TABLES `x` WRITE')", k::rows, "it`s", "", false},
      {"INSERT IGNORE INTO `t` (`a`) VALUES (1)", k::rows, "t", "", false},
      {"REPLACE INTO `t` VALUES (1)", k::rows, "t", "", false},
      {"INSERT INTO `d`.`t` VALUES (1)", k::rows, "t", "d", false},
      {"/*!40000 ALTER TABLE `t` DISABLE KEYS */", k::rows, "t", "", false},
      {"/*!40000 ALTER TABLE `t` ENABLE KEYS */", k::rows, "t", "", false},
      {"ALTER TABLE `t` ADD COLUMN `c` int", k::other, "", "", false},
      {"/*!40101 SET NAMES utf8mb4 */", k::session, "", "", false},
      {"SET @@SESSION.SQL_LOG_BIN= 0", k::session, "", "", false},
      {"SET @@GLOBAL.GTID_PURGED=/*!80000 '+'*/ 'x:1'", k::session, "", "", true},
      {"set autocommit=0", k::session, "", "", true},
      {"USE `o'd`", k::session, "o'd", "", false},
      {"CREATE DATABASE /*!32312 IF NOT EXISTS*/ `shop`", k::independent, "", "", false},
      {"ALTER DATABASE `d1` CHARACTER SET latin1 COLLATE latin1_swedish_ci", k::independent, "", "",
       false},
      {"CREATE TABLE `t` (\n  `id` int\n)", k::table_ddl, "t", "", false},
      {"CREATE TABLE IF NOT EXISTS `t` (`id` int)", k::table_ddl, "t", "", false},
      {"DROP TABLE IF EXISTS `t`", k::table_ddl, "t", "", false},
      {"DROP TABLE IF EXISTS `a`, `b`", k::other, "", "", false},
      {"/*!50001 DROP VIEW IF EXISTS `v`*/", k::independent, "", "", false},
      {"/*!50001 CREATE VIEW `v` AS SELECT \n 1 AS `id`*/", k::independent, "", "", false},
      {"/*!50001 CREATE ALGORITHM=UNDEFINED */\n/*!50013 DEFINER=`root`@`localhost` SQL SECURITY "
       "DEFINER */\n/*!50001 VIEW `v` AS select 1 */",
       k::independent, "", "", false},
      {"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER `tr` BEFORE "
       "INSERT ON `t` FOR EACH ROW SET NEW.a = 1 */",
       k::trigger, "t", "", false},
      {"/*!50032 DROP TRIGGER IF EXISTS `tr` */", k::other, "", "", false},
      {"CREATE DEFINER=`root`@`localhost` PROCEDURE `p`()\nBEGIN\n  SELECT 1;\nEND",
       k::independent, "", "", false},
      {"/*!50106 CREATE*/ /*!50117 DEFINER=`root`@`localhost`*/ /*!50106 EVENT `e` ON SCHEDULE "
       "EVERY 1 DAY DO SET @n = 0 */",
       k::independent, "", "", false},
      {"/*!50003 DROP PROCEDURE IF EXISTS `p` */", k::independent, "", "", false},
      {"CHANGE MASTER TO MASTER_LOG_FILE='b.000001', MASTER_LOG_POS=4", k::other, "", "", false},
      {"DELETE FROM `t`", k::other, "", "", false},
      {"-- only a comment", k::empty, "", "", false},
  };
  for (const kind_case &c : table) {
    // Puts the statement's text into the failure message, as all rows share the checks below.
    SCOPED_TRACE(c.text);
    statement_info info = describe_statement(c.text);
    // Compared as integers, so that a mismatch prints two plain numbers.
    EXPECT_EQ(static_cast<int>(info.kind), static_cast<int>(c.kind));
    EXPECT_EQ(info.table, c.table);
    EXPECT_EQ(info.db, c.db);
    EXPECT_EQ(info.global, c.global);
  }
}

}  // namespace
