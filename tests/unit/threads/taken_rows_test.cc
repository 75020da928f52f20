// Formatter threads on rows taken where the receiving thread left them:
// the row stage must write the serial writer's bytes for every writer
// form, and a connection lost in the middle of the rows must end the table
// at the same row with the same message. Runs the real stage against the
// protocol test server; on a machine with too few CPUs for the threads
// both runs are the serial path.

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../dump/server_run.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "rows.h"
#include "table_dump.h"

namespace {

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
