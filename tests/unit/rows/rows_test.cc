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

// Tables large enough that the stage hands rows to formatter threads (on
// a machine with the CPUs for them), with values that need escaping and
// NULLs; `manycut` loses its connection in the middle of its rows.
std::string ManyRowsCatalog() {
  std::string rows;
  const char *kTexts[] = {"plain", "O'Brien", "back\\\\slash", "line\\nfeed",
                          "caf\\u00e9 \\u65e5\\u672c", "\\\"quoted\\\"", "semi;colon"};
  for (int i = 1; i <= 9000; i++) {
    if (i > 1) rows += ",";
    std::string text;
    for (int k = 0; k <= i % 40; k++) text += std::string(kTexts[(i + k) % 7]) + " ";
    rows += "[" + std::to_string(i) + ", " + (i % 7 == 0 ? "null" : "\"" + text + "\"") + ", " +
            (i % 5 == 0 ? "null" : std::to_string(i * 31 % 1000 - 500)) + "]";
  }
  const std::string columns =
      R"j(["`id` int(11) NOT NULL", "`s` varchar(2000)", "`n` int(11)"])j";
  return R"j({"faults": [{"on": "query", "match": "FROM `manycut`", "kind": "close_mid_result",
              "after_rows": 7000}],
             "databases": [{"name": "m", "tables": [
               {"name": "many", "columns": )j" + columns + R"j(, "rows": [)j" + rows + R"j(]},
               {"name": "manycut", "columns": )j" + columns + R"j(, "rows": [)j" + rows + R"j(]}]}]})j";
}

class ManyRowsTest : public ServerSuiteTest<ManyRowsTest> {
 public:
  static inline const std::string kCatalogText = ManyRowsCatalog();
  static inline const char *const kCatalog = kCatalogText.c_str();
  static constexpr const char *kDatabase = "m";
};

TEST_F(ManyRowsTest, FormatterThreadsWriteTheSerialBytesAndStopAtTheSameRow) {
  struct Form {
    const char *name;
    void (*set)(dump_settings &);
    const char *insert_pat;
  } forms[] = {
      {"extended", [](dump_settings &) {}, "INSERT INTO `%s` VALUES "},
      {"extended, small statements", [](dump_settings &s) { s.opt_net_buffer_length = 4096; },
       "INSERT INTO `%s` VALUES "},
      {"--skip-extended-insert", [](dump_settings &s) { s.opt_extended_insert = false; },
       "INSERT INTO `%s` VALUES ("},
      {"--complete-insert --insert-ignore", [](dump_settings &) {},
       "INSERT IGNORE INTO `%s` (`id`, `s`, `n`) VALUES "},
      {"--xml", [](dump_settings &s) { s.opt_xml = true; }, ""},
  };
  for (const char *table : {"many", "manycut"}) {
    for (const Form &form : forms) {
      SCOPED_TRACE(std::string(table) + ", " + form.name);
      struct Result {
        std::string out, err;
        int status;
      } results[2];
      for (int parallel = 0; parallel < 2; parallel++) {
        dump_settings s;
        s.opt_force = true;
        form.set(s);
        s.opt_cpus = parallel ? 0 : 1;  // 0: every CPU the process may use
        auto r = Connect(s);
        char pat[128];
        snprintf(pat, sizeof pat, form.insert_pat, table);
        auto t = std::make_unique<table_dump>(table, "m");
        t->result_table = std::string("`") + table + "`";
        t->opt_quoted_table = t->result_table;
        t->num_fields = 3;
        t->real_columns = {true, true, true};
        t->reset_insert_pat();
        dynstr_append_checked(&t->insert_pat, pat);
        testing::internal::CaptureStderr();
        dump_table_rows(r->run().opt, r->run().nuvra, r->out.file(), *t);
        results[parallel] = {r->out.text(), testing::internal::GetCapturedStderr(),
                             r->run().first_error};
      }
      EXPECT_GT(results[0].out.size(), 500000u);
      EXPECT_EQ(results[1].out.size(), results[0].out.size());
      EXPECT_TRUE(results[1].out == results[0].out);
      EXPECT_EQ(results[1].err, results[0].err);
      EXPECT_EQ(results[1].status, results[0].status);
      if (strcmp(table, "manycut") == 0) {
        EXPECT_NE(std::string::npos, results[0].err.find(" at row: 7000\n")) << results[0].err;
      }
    }
  }
}

}  // namespace
