// The row stage on its own: dump_table_rows against the protocol test
// server's scripted rows, with a table model made by hand instead of by the
// structure stage, so that what the stage takes from the model (which
// columns are written, the INSERT text, the ORDER BY list) and how it ends
// a table whose result breaks off are seen apart from the rest of a dump.

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dump/server_run.h"
#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "rows.h"
#include "table_dump.h"
#include "vq_sys.h"

namespace {

// t: two dumped columns and a generated one the SELECT still returns;
// cut: the connection is lost after two of its three rows.
const char kCatalog[] = R"json({
 "faults": [{"on": "query", "match": "FROM `cut`", "kind": "close_mid_result", "after_rows": 2}],
 "databases": [{"name": "r", "tables": [
  {"name": "t",
   "columns": ["`id` int(11) NOT NULL", "`name` varchar(20)",
               "`g` int(11) GENERATED ALWAYS AS (`id` * 2) VIRTUAL"],
   "rows": [[1, "a'b", 2], [2, null, 4], [3, "", 6]]},
  {"name": "cut", "columns": ["`id` int(11)"], "rows": [[1], [2], [3]]}
 ]}]})json";

class RowStageTest : public ServerSuiteTest<RowStageTest> {
 public:
  static constexpr const char *kCatalog = ::kCatalog;
  static constexpr const char *kDatabase = "r";

 protected:
  // The model the structure stage would make for name with the given
  // columns (false: generated) and INSERT text.
  static std::unique_ptr<table_dump> Model(const char *name, std::vector<bool> columns,
                                           const char *insert_pat) {
    auto t = std::make_unique<table_dump>(name, "r");
    t->result_table = std::string("`") + name + "`";
    t->opt_quoted_table = t->result_table;
    t->num_fields = static_cast<unsigned int>(columns.size());
    t->real_columns = std::move(columns);
    t->reset_insert_pat();
    dynstr_append_checked(&t->insert_pat, insert_pat);
    return t;
  }
};

const char kComment[] = "\n--\n-- Dumping data for table `t`\n--\n";

TEST_F(RowStageTest, WritesWhatTheModelAndSettingsAsk) {
  struct Case {
    const char *what;
    void (*set)(dump_settings &);
    const char *insert_pat;
    const char *order_by;  // the model's ORDER BY list, or null
    std::string select;
    std::string output;
  };
  const std::string select = "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`";
  const Case cases[] = {
      {"defaults: one extended statement between the lock and key lines",
       [](dump_settings &) {}, "INSERT INTO `t` VALUES ", nullptr, select,
       std::string(kComment) +
           "\n"
           "LOCK TABLES `t` WRITE;\n"
           "/*!40000 ALTER TABLE `t` DISABLE KEYS */;\n"
           "INSERT INTO `t` VALUES (1,'a\\'b'),(2,NULL),(3,'');\n"
           "/*!40000 ALTER TABLE `t` ENABLE KEYS */;\n"
           "UNLOCK TABLES;\n"},
      {"one-row statements with autocommit off, no locks, no key lines",
       [](dump_settings &s) {
         s.opt_extended_insert = false;
         s.opt_add_locks = false;
         s.opt_disable_keys = false;
         s.opt_no_autocommit = true;
       },
       "INSERT INTO `t` (`id`, `name`) VALUES (", nullptr, select,
       std::string(kComment) +
           "\n"
           "set autocommit=0;\n"
           "INSERT INTO `t` (`id`, `name`) VALUES (1,'a\\'b');\n"
           "INSERT INTO `t` (`id`, `name`) VALUES (2,NULL);\n"
           "INSERT INTO `t` (`id`, `name`) VALUES (3,'');\n"
           "commit;\n"},
      {"--where and the model's ORDER BY list go into the SELECT and the comments",
       [](dump_settings &s) {
         s.opt_where = const_cast<char *>("id > 1");
         s.opt_compact = true;
         s.opt_add_locks = false;
         s.opt_disable_keys = false;
       },
       "INSERT INTO `t` VALUES ", "`id`", select + " WHERE id > 1 ORDER BY `id`",
       std::string(kComment) +
           "-- WHERE:  id > 1\n"
           "-- ORDER BY:  `id`\n"
           "INSERT INTO `t` VALUES (2,NULL),(3,'');\n"},
      {"xml: no SQL statements around the rows",
       [](dump_settings &s) {
         s.opt_xml = true;
         s.opt_comments = false;
       },
       "", nullptr, select,
       "\t<table_data name=\"t\">\n"
       "\t<row>\n\t\t<field name=\"id\">1</field>\n\t\t<field name=\"name\">a'b</field>\n\t</row>\n"
       "\t<row>\n\t\t<field name=\"id\">2</field>\n"
       "\t\t<field name=\"name\" xsi:nil=\"true\" />\n\t</row>\n"
       "\t<row>\n\t\t<field name=\"id\">3</field>\n\t\t<field name=\"name\"></field>\n\t</row>\n"
       "\t</table_data>\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dump_settings s;
    c.set(s);
    for (bool quick : {true, false}) {
      SCOPED_TRACE(quick ? "--quick" : "stored result");
      s.opt_quick = quick;
      auto r = Connect(s);
      auto t = Model("t", {true, true, false}, c.insert_pat);
      if (c.order_by) {
        char *list = static_cast<char *>(vq_malloc(strlen(c.order_by) + 1, MYF(0)));
        strcpy(list, c.order_by);
        t->set_order_by(list);
      }
      dump_table_rows(r->run().opt, r->run().nuvra, r->out.file(), *t);
      EXPECT_EQ(c.output, r->out.text());
      EXPECT_EQ(std::vector<std::string>{c.select}, r->statements());
      EXPECT_EQ(0, r->run().first_error);
    }
  }
}

TEST_F(RowStageTest, ResultWiderThanTheModelWritesNoRows) {
  // The model counts two columns, the result has three: no row can be
  // trusted to line up with the INSERT text.
  dump_settings s;
  s.opt_force = true;
  s.opt_compact = true;
  auto r = Connect(s);
  auto t = Model("t", {true, true}, "INSERT INTO `t` VALUES ");
  testing::internal::CaptureStderr();
  dump_table_rows(r->run().opt, r->run().nuvra, r->out.file(), *t);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find(": Error in field count for table: `t` !  Aborting.\n"))
      << err;
  EXPECT_EQ(kComment, r->out.text());
  EXPECT_EQ(3, r->run().first_error);
}

TEST_F(RowStageTest, ResultBrokenOffEndsTheOpenStatement) {
  // The rows read before the connection was lost stay in a complete
  // statement; the lines after the rows are not written, since the table
  // is incomplete.
  for (bool extended : {true, false}) {
    SCOPED_TRACE(extended ? "extended" : "one-row");
    dump_settings s;
    s.opt_force = true;
    s.opt_compact = true;
    s.opt_extended_insert = extended;
    s.opt_disable_keys = false;
    auto r = Connect(s);
    auto t = Model("cut", {true}, extended ? "INSERT INTO `cut` VALUES " : "INSERT INTO `cut` VALUES (");
    testing::internal::CaptureStderr();
    dump_table_rows(r->run().opt, r->run().nuvra, r->out.file(), *t);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(" when dumping table `cut` at row: 2\n")) << err;
    EXPECT_EQ(std::string("\n--\n-- Dumping data for table `cut`\n--\n"
                          "LOCK TABLES `cut` WRITE;\n") +
                  (extended ? "INSERT INTO `cut` VALUES (1),(2);\n"
                            : "INSERT INTO `cut` VALUES (1);\nINSERT INTO `cut` VALUES (2);\n"),
              r->out.text());
    EXPECT_EQ(3, r->run().first_error);
  }
}

}  // namespace
