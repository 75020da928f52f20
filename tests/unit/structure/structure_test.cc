// The structure stage against the protocol test server: both paths (the
// server's SHOW CREATE TABLE text and the statement rebuilt from the column
// listing), what each hands the row stage in the table_dump, and the one
// place a --tab schema file is closed.

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dump/dump_fixture.h"
#include "../dump/server_run.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "structure.h"
#include "table_dump.h"

namespace {

// items: the table of the paths, with a generated column; v: a view;
// broken: its column listing fails after the CREATE statement was written;
// merged: an engine whose rows are never dumped. The session statement is
// refused when it asks for unquoted names, which sends that case down the
// column-listing path.
const char kCatalog[] = R"json({
 "errors": [
  {"match": "^SET SQL_QUOTE_SHOW_CREATE=0", "errno": 1193, "sqlstate": "HY000",
   "message": "Unknown system variable 'SQL_QUOTE_SHOW_CREATE'"},
  {"match": "^show fields from `broken`", "errno": 1146, "sqlstate": "42S02",
   "message": "Table 'cl.broken' doesn't exist"}],
 "databases": [{"name": "cl", "tables": [
  {"name": "items",
   "columns": [
     {"name": "id", "type": "int(11)", "null": false, "key": "PRI", "extra": "auto_increment"},
     {"name": "code", "type": "varchar(16)", "null": false, "key": "UNI", "default": "it's \\ x"},
     {"name": "note", "type": "text", "comment": "free text"},
     {"name": "total", "type": "int(11)", "extra": "VIRTUAL GENERATED"}],
   "keys": [{"name": "PRIMARY", "columns": ["id"], "unique": true},
            {"name": "code", "columns": ["code"], "unique": true},
            {"name": "note_id", "columns": ["note", "id"], "prefixes": [10, null]}],
   "status": {"Create_options": "row_format=DYNAMIC", "Comment": "the 'items'"}},
  {"name": "v", "type": "VIEW", "columns": [{"name": "id", "type": "int(11)"}]},
  {"name": "broken", "columns": [{"name": "a", "type": "int(11)"}]},
  {"name": "merged", "columns": [{"name": "a", "type": "int(11)"}],
   "status": {"Engine": "MRG_ISAM"}}
 ]}]})json";

const char kItemsCreate[] =
    "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
    "/*!40101 SET character_set_client = utf8 */;\n"
    "CREATE TABLE `items` (\n"
    "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
    "  `code` varchar(16) NOT NULL DEFAULT 'it''s \\ x',\n"
    "  `note` text,\n"
    "  `total` int(11),\n"
    "  PRIMARY KEY (`id`),\n"
    "  UNIQUE KEY `code` (`code`),\n"
    "  KEY `note_id` (`note`(10),`id`)\n"
    ") ENGINE=Ostrel DEFAULT CHARSET=utf8mb4;\n"
    "/*!40101 SET character_set_client = @saved_cs_client */;\n";

const char kItemsComment[] = "\n--\n-- Table structure for table `items`\n--\n\n";

class StructureTest : public ServerSuiteTest<StructureTest> {
 public:
  static constexpr const char *kCatalog = ::kCatalog;
  static constexpr const char *kDatabase = "cl";

 protected:
  static std::string insert_pat(const table_dump &t) {
    return t.insert_pat.str ? std::string(t.insert_pat.str, t.insert_pat.length) : "";
  }
};

TEST_F(StructureTest, ShowCreatePathCopiesTheServerStatementAndModelsTheColumns) {
  auto r = Connect(dump_settings{});
  table_dump t("items", "cl");
  EXPECT_EQ(4u, get_table_structure(r->run(), t));

  EXPECT_EQ(std::string(kItemsComment) + "DROP TABLE IF EXISTS `items`;\n" + kItemsCreate,
            r->out.text());
  EXPECT_EQ(4u, t.num_fields);
  EXPECT_STREQ("Ostrel", t.table_type);
  EXPECT_EQ(0, t.ignore_flag);
  EXPECT_EQ("`items`", t.result_table);
  EXPECT_EQ((std::vector<bool>{true, true, true, false}), t.real_columns);
  // The generated column makes the INSERT statements name their columns.
  EXPECT_EQ("INSERT INTO `items` (`id`, `code`, `note`) VALUES ", insert_pat(t));
  EXPECT_EQ(nullptr, t.order_by);
  EXPECT_EQ((std::vector<std::string>{
                "show table status like 'items'",
                "SET SQL_QUOTE_SHOW_CREATE=1",
                "SET SESSION character_set_results = 'binary'",
                "show create table `items`",
                "SET SESSION character_set_results = 'utf8'",
                "show fields from `items`",
                "show fields from `items`",
            }),
            r->statements());
  EXPECT_EQ(0, r->run().first_error);
}

TEST_F(StructureTest, UnquotedNamesOnBothPaths) {
  // With --skip-quote-names the SHOW CREATE path (kept by --allow-keywords)
  // writes DROP and INSERT with the bare name, the column-listing path with
  // the quoted one; column names stay bare on both.
  dump_settings s;
  s.opt_quote_names = false;
  s.opt_allow_keywords = true;
  {
    auto r = Connect(s);
    table_dump t("items", "cl");
    EXPECT_EQ(4u, get_table_structure(r->run(), t));
    EXPECT_EQ(std::string(kItemsComment) + "DROP TABLE IF EXISTS items;\n" + kItemsCreate,
              r->out.text());
    EXPECT_EQ("INSERT INTO items (id, code, note) VALUES ", insert_pat(t));
  }
  s.opt_allow_keywords = false;
  s.opt_force = true;  // the refused session statement is reported
  auto r = Connect(s);
  table_dump t("items", "cl");
  testing::internal::CaptureStderr();
  EXPECT_EQ(4u, get_table_structure(r->run(), t));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "Couldn't execute 'SET SQL_QUOTE_SHOW_CREATE=0'"));
  EXPECT_EQ(2, r->run().first_error);
  EXPECT_EQ(std::string(kItemsComment) +
                "DROP TABLE IF EXISTS `items`;\n"
                "CREATE TABLE `items` (\n"
                "  id int(11) NOT NULL auto_increment,\n"
                "  code varchar(16) DEFAULT 'it\\'s \\\\ x' NOT NULL,\n"
                "  note text,\n"
                "  PRIMARY KEY (id),\n"
                "  UNIQUE code (code),\n"
                "  KEY note_id (note (10),id)\n"
                ")/*! engine=Ostrel row_format=DYNAMIC comment='the \\'items\\'' */;\n",
            r->out.text());
  EXPECT_EQ("INSERT INTO `items` (id, code, note) VALUES ", insert_pat(t));
  EXPECT_EQ((std::vector<bool>{true, true, true, false}), t.real_columns);
}

TEST_F(StructureTest, XmlTakesTheColumnListingPath) {
  dump_settings s;
  s.opt_xml = true;
  s.opt_comments = false;  // as --xml leaves them
  s.opt_complete_insert = true;
  auto r = Connect(s);
  table_dump t("items", "cl");
  EXPECT_EQ(4u, get_table_structure(r->run(), t));
  const std::string xml = r->out.text();
  EXPECT_EQ(0u, xml.find("\t<table_structure name=\"items\">\n"
                         "\t\t<field Field=\"id\" Type=\"int(11)\" Null=\"NO\" Key=\"PRI\" "
                         "Extra=\"auto_increment\" Comment=\"\" />\n"))
      << xml;
  // One field element per dumped column (not the generated one), one key
  // element per index column.
  EXPECT_EQ(3u, occurrences(xml, "\t\t<field "));
  EXPECT_EQ(4u, occurrences(xml, "\t\t<key "));
  EXPECT_NE(std::string::npos, xml.find("\t\t<options Name=\"items\" Engine=\"Ostrel\""));
  EXPECT_EQ(xml.size() - strlen("\t</table_structure>\n"), xml.rfind("\t</table_structure>\n"));
  // --complete-insert lists the dumped columns whatever the path.
  EXPECT_EQ("INSERT INTO `items` (`id`, `code`, `note`) VALUES ", insert_pat(t));
  // No session statement and no SHOW CREATE TABLE in XML mode.
  for (const std::string &stmt : r->statements()) {
    EXPECT_EQ(std::string::npos, stmt.find("SQL_QUOTE_SHOW_CREATE")) << stmt;
    EXPECT_EQ(std::string::npos, stmt.find("show create")) << stmt;
  }

  // A view's index listing is refused by the server; in XML that is
  // expected and not reported.
  table_dump v("v", "cl");
  EXPECT_EQ(1u, get_table_structure(r->run(), v));
  EXPECT_NE(std::string::npos,
            r->out.text().find("\t\t<options Comment=\"view\" />\n\t</table_structure>\n"));
  EXPECT_EQ(0, r->run().first_error);
}

TEST_F(StructureTest, ViewGetsItsPlaceholderAndNoColumns) {
  auto r = Connect(dump_settings{});
  table_dump v("v", "cl");
  EXPECT_EQ(0u, get_table_structure(r->run(), v));
  EXPECT_TRUE(r->run().seen_views);
  EXPECT_STREQ("VIEW", v.table_type);
  EXPECT_EQ(0u, v.num_fields);
  EXPECT_EQ(
      "\n--\n-- Temporary table structure for view `v`\n--\n\n"
      "DROP TABLE IF EXISTS `v`;\n"
      "/*!50001 DROP VIEW IF EXISTS `v`*/;\n"
      "SET @saved_cs_client     = @@character_set_client;\n"
      "SET character_set_client = utf8;\n"
      "/*!50001 CREATE VIEW `v` AS SELECT \n"
      " 1 AS `id`*/;\n"
      "SET character_set_client = @saved_cs_client;\n",
      r->out.text());
}

TEST_F(StructureTest, RecordWithoutCreateInfoOrRows) {
  dump_settings s;
  s.opt_no_create_info = true;
  s.opt_order_by_primary = true;
  {
    auto r = Connect(s);
    table_dump t("items", "cl");
    EXPECT_EQ(4u, get_table_structure(r->run(), t));
    EXPECT_EQ("", r->out.text());
    EXPECT_EQ("INSERT INTO `items` (`id`, `code`, `note`) VALUES ", insert_pat(t));
    ASSERT_NE(nullptr, t.order_by);
    EXPECT_STREQ("`id`", t.order_by);
  }
  // An engine whose rows are never dumped: flagged, and no INSERT pattern.
  auto r = Connect(dump_settings{});
  table_dump m("merged", "cl");
  EXPECT_EQ(1u, get_table_structure(r->run(), m));
  EXPECT_EQ(IGNORE_ROWS, m.ignore_flag);
  EXPECT_STREQ("MRG_ISAM", m.table_type);
  EXPECT_EQ("", insert_pat(m));
}

// With --tab every path's schema file is closed once, by the end of the
// structure: with the footer when the structure is complete, without it for
// a view's placeholder (its final pass rewrites the file) and after a
// failure.
TEST_F(StructureTest, SchemaFilesAreClosedAtTheEndOfTheStructure) {
  char tmpl[] = "/tmp/nuvra_structure_tabXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::string dir = tmpl;
  dump_settings s;
  s.opt_tab = tmpl;
  s.opt_dump_date = false;
  s.opt_force = true;
  auto r = Connect(s);

  table_dump t("items", "cl");
  EXPECT_EQ(4u, get_table_structure(r->run(), t));
  table_dump v("v", "cl");
  EXPECT_EQ(0u, get_table_structure(r->run(), v));
  table_dump b("broken", "cl");
  testing::internal::CaptureStderr();
  EXPECT_EQ(0u, get_table_structure(r->run(), b));
  EXPECT_NE(std::string::npos,
            testing::internal::GetCapturedStderr().find("Couldn't execute 'show fields from `broken`'"));

  EXPECT_EQ("", r->out.text());  // nothing reaches the main output
  const std::string items = read_file(dir + "/items.sql");
  EXPECT_NE(std::string::npos, items.find(kItemsCreate));
  EXPECT_EQ(items.size() - strlen("\n-- Dump completed\n"), items.rfind("\n-- Dump completed\n"));
  const std::string view = read_file(dir + "/v.sql");
  EXPECT_NE(std::string::npos, view.find("/*!50001 CREATE VIEW `v` AS SELECT \n"));
  EXPECT_EQ(std::string::npos, view.find("Dump completed"));
  const std::string broken = read_file(dir + "/broken.sql");
  EXPECT_NE(std::string::npos, broken.find("DROP TABLE IF EXISTS `broken`;\n"));
  EXPECT_EQ(std::string::npos, broken.find("Dump completed"));
  EXPECT_EQ(2, r->run().first_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
