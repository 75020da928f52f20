// The tablespace filters of a dump of named tables or databases: the
// sub-query each file query gets, with every name escaped for the
// connection inside its literal (LIKE characters stay as they are: the
// filter is an IN list), and which tablespaces and logfile groups the
// server's answer then brings into the dump.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dump/dump_fixture.h"
#include "../dump/server_run.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "nuvra.h"
#include "tablespaces.h"

namespace {

const char kCatalog[] = R"json({
 "logfile_groups": [
  {"name": "lg1", "file": "undo1.log", "initial_size": "1024", "engine": "Ostrel"},
  {"name": "lg2", "file": "undo2.log", "initial_size": "1024", "engine": "Ostrel"}],
 "tablespaces": [
  {"name": "ts_a", "logfile_group": "lg1", "file": "a.dat", "extent_size": "1024",
   "initial_size": "2048", "engine": "Ostrel"},
  {"name": "ts_b", "logfile_group": "lg2", "file": "b.dat", "extent_size": "1024",
   "initial_size": "2048", "engine": "Ostrel"}],
 "databases": [
  {"name": "d1", "tables": [
    {"name": "t1", "columns": ["`a` int(11)"], "tablespace": "ts_a"},
    {"name": "t2", "columns": ["`b` int(11)"], "tablespace": "ts_b"},
    {"name": "it's", "columns": ["`c` int(11)"]},
    {"name": "a\\b%_", "columns": ["`d` int(11)"], "tablespace": "ts_b"}]},
  {"name": "o'd", "tables": [
    {"name": "t3", "columns": ["`e` int(11)"], "tablespace": "ts_b"}]},
  {"name": "d3", "tables": [
    {"name": "t4", "columns": ["`f` int(11)"]}]}]})json";

const char kPartitions[] =
    " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM "
    "INFORMATION_SCHEMA.PARTITIONS WHERE ";

class TablespaceFilterTest : public ServerSuiteTest<TablespaceFilterTest> {
 public:
  static constexpr const char *kCatalog = ::kCatalog;
  static constexpr const char *kDatabase = "d1";
};

TEST_F(TablespaceFilterTest, NamesSelectTheTablespacesHoldingThem) {
  struct Case {
    const char *what;
    bool no_backslash_escapes;  // the session's SQL mode
    const char *db;             // null: a dump of the databases in names
    std::vector<std::string> names;
    std::string condition;      // the sub-query's WHERE condition
    std::vector<std::string> written;  // tablespaces, then their groups
  };
  const Case cases[] = {
      {"one table", false, "d1", {"t1"}, "TABLE_SCHEMA='d1' AND TABLE_NAME IN ('t1')",
       {"ts_a", "lg1"}},
      {"tables in two tablespaces, one in none", false, "d1", {"t1", "t2", "it's"},
       "TABLE_SCHEMA='d1' AND TABLE_NAME IN ('t1','t2','it\\'s')", {"ts_a", "ts_b", "lg1", "lg2"}},
      {"a table in no tablespace", false, "d1", {"it's"},
       "TABLE_SCHEMA='d1' AND TABLE_NAME IN ('it\\'s')", {}},
      {"LIKE characters are not escaped, a backslash is", false, "d1", {"a\\b%_"},
       "TABLE_SCHEMA='d1' AND TABLE_NAME IN ('a\\\\b%_')", {"ts_b", "lg2"}},
      {"without backslash escapes the apostrophe is doubled", true, "d1", {"it's", "t2"},
       "TABLE_SCHEMA='d1' AND TABLE_NAME IN ('it''s','t2')", {"ts_b", "lg2"}},
      {"one database", false, nullptr, {"o'd"}, "TABLE_SCHEMA IN ('o\\'d')", {"ts_b", "lg2"}},
      {"two databases sharing a tablespace: written once", false, nullptr, {"d1", "o'd"},
       "TABLE_SCHEMA IN ('d1','o\\'d')", {"ts_a", "ts_b", "lg1", "lg2"}},
      {"a database without tablespaces", false, nullptr, {"d3"}, "TABLE_SCHEMA IN ('d3')", {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dump_settings s;
    s.opt_comments = false;
    ServerRun r(*server_, s, "d1");
    ASSERT_TRUE(r.connected());
    if (c.no_backslash_escapes) {
      ASSERT_EQ(0, nuvra_query(r.run().nuvra, "SET SQL_MODE='NO_BACKSLASH_ESCAPES'"));
    }
    std::vector<std::string> names = c.names;
    std::vector<char *> argv;
    for (std::string &n : names) argv.push_back(n.data());
    argv.push_back(nullptr);
    const int rc = c.db ? dump_tablespaces_for_tables(r.run(), c.db, argv.data(),
                                                      static_cast<int>(names.size()))
                        : dump_tablespaces_for_databases(r.run(), argv.data());
    EXPECT_EQ(0, rc);

    // The logfile-group query, then the data-file query, each with the
    // filter at the tablespace level.
    std::vector<std::string> files;
    for (const std::string &stmt : r.statements())
      if (stmt.find("INFORMATION_SCHEMA.FILES") != std::string::npos) files.push_back(stmt);
    ASSERT_EQ(2u, files.size());
    const std::string filter = kPartitions + c.condition + ")";
    for (const std::string &stmt : files)
      EXPECT_EQ(1u, occurrences(stmt, filter)) << stmt << "\nwanted " << filter;

    const std::string out = r.out.text();
    std::vector<std::string> written;
    for (const char *ts : {"ts_a", "ts_b"})
      if (out.find(std::string("CREATE TABLESPACE `") + ts + "`") != std::string::npos)
        written.push_back(ts);
    for (const char *lg : {"lg1", "lg2"})
      if (out.find(std::string("CREATE LOGFILE GROUP `") + lg + "`") != std::string::npos)
        written.push_back(lg);
    EXPECT_EQ(c.written, written) << out;
    EXPECT_EQ(written.size(), occurrences(out, "CREATE ")) << out;
  }
}

TEST_F(TablespaceFilterTest, NoNamesNoQuery) {
  dump_settings s;
  ServerRun r(*server_, s, "d1");
  ASSERT_TRUE(r.connected());
  char *none[] = {nullptr};
  EXPECT_EQ(0, dump_tablespaces_for_tables(r.run(), "d1", none, 0));
  EXPECT_EQ(0, dump_tablespaces_for_databases(r.run(), none));
  EXPECT_TRUE(r.statements().empty());
  EXPECT_EQ("", r.out.text());
}

}  // namespace
