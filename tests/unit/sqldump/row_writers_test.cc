// The SQL form of row values, the packing of rows into extended INSERT
// statements, and the row writers of each output form.

#include <stdio.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dump/capture.h"
#include "../dump/test_run.h"
#include "dump_errors.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "row_writers.h"
#include "table_dump.h"

namespace {

NUVRA_FIELD make_field(enum_field_types type, unsigned int charsetnr,
                       bool numeric) {
  NUVRA_FIELD f{};
  f.name = const_cast<char *>("c");
  f.type = type;
  f.charsetnr = charsetnr;
  f.flags = numeric ? COLUMN_NUMERIC_FLAG : 0;
  return f;
}

struct ValueCase {
  const char *what;
  enum_field_types type;
  unsigned int charsetnr;
  bool numeric;
  bool is_null;
  std::string value;
  bool hex_blob;
  std::string extended;  // form inside an extended INSERT
  std::string single;    // form inside a one-row INSERT
};

const unsigned int kUtf8 = 33, kLatin1 = 8, kBinary = 63;

std::vector<ValueCase> value_cases() {
  using std::string;
  return {
      {"null", NUVRA_TYPE_LONG, kBinary, true, true, "", false, "NULL", "NULL"},
      {"null text", NUVRA_TYPE_VAR_STRING, kUtf8, false, true, "", false, "NULL", "NULL"},
      {"integer", NUVRA_TYPE_LONG, kBinary, true, false, "-42", false, "-42", "-42"},
      {"double exponent", NUVRA_TYPE_DOUBLE, kBinary, true, false, "1e30", false, "1e30", "1e30"},
      {"inf", NUVRA_TYPE_DOUBLE, kBinary, true, false, "inf", false, "NULL", "NULL"},
      {"-inf", NUVRA_TYPE_FLOAT, kBinary, true, false, "-inf", false, "NULL", "NULL"},
      {"nan", NUVRA_TYPE_DOUBLE, kBinary, true, false, "nan", false, "NULL", "NULL"},
      {"old decimal quoted", NUVRA_TYPE_DECIMAL, kBinary, true, false, "12.50", false, "'12.50'", "'12.50'"},
      {"new decimal bare", NUVRA_TYPE_NEWDECIMAL, kBinary, true, false, "12.50", false, "12.50", "12.50"},
      {"empty text", NUVRA_TYPE_VAR_STRING, kUtf8, false, false, "", false, "''", "''"},
      {"empty blob", NUVRA_TYPE_BLOB, kBinary, false, false, "", false, "''", "_binary ''"},
      {"empty blob hex", NUVRA_TYPE_BLOB, kBinary, false, false, "", true, "''", "_binary ''"},
      {"text escaped", NUVRA_TYPE_VAR_STRING, kUtf8, false, false, string("a'b\\c\0d\ne\r\x1a\"", 12), false,
       "'a\\'b\\\\c\\0d\\ne\\r\\Z\\\"'", "'a\\'b\\\\c\\0d\\ne\\r\\Z\\\"'"},
      {"blob", NUVRA_TYPE_BLOB, kBinary, false, false, string("\0\xff'", 3), false,
       string("_binary '\\0\xff\\''"), string("_binary '\\0\xff\\''")},
      {"blob hex", NUVRA_TYPE_BLOB, kBinary, false, false, string("\0\xab'", 3), true, "0x00AB27", "0x00AB27"},
      {"binary char", NUVRA_TYPE_STRING, kBinary, false, false, "ab", false, "_binary 'ab'", "_binary 'ab'"},
      {"varbinary hex", NUVRA_TYPE_VAR_STRING, kBinary, false, false, "ab", true, "0x6162", "0x6162"},
      {"bit", NUVRA_TYPE_BIT, kBinary, false, false, "\x05", false, "_binary '\x05'", "_binary '\x05'"},
      {"bit hex", NUVRA_TYPE_BIT, kBinary, false, false, "\x05", true, "0x05", "0x05"},
      {"geometry hex", NUVRA_TYPE_GEOMETRY, kBinary, false, false, "\x01", true, "0x01", "0x01"},
      {"text blob is text", NUVRA_TYPE_BLOB, kLatin1, false, false, "ab", true, "'ab'", "'ab'"},
      {"json never binary", NUVRA_TYPE_JSON, kBinary, false, false, "{\"a\":1}", true,
       "'{\\\"a\\\":1}'", "'{\\\"a\\\":1}'"},
      {"enum never binary", NUVRA_TYPE_ENUM, kBinary, false, false, "x", true, "'x'", "'x'"},
      {"set never binary", NUVRA_TYPE_SET, kBinary, false, false, "x,y", true, "'x,y'", "'x,y'"},
      {"date is text", NUVRA_TYPE_DATE, kBinary, false, false, "2020-01-02", true, "'2020-01-02'", "'2020-01-02'"},
  };
}

class ValueForms : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = NUVRA{};
    handle_.charset = &vq_charset_latin1;
  }
  NUVRA handle_;
};

TEST_F(ValueForms, ExtendedAndSingleRowForms) {
  for (const ValueCase &c : value_cases()) {
    SCOPED_TRACE(c.what);
    NUVRA_FIELD f = make_field(c.type, c.charsetnr, c.numeric);
    const char *v = c.is_null ? nullptr : c.value.data();
    auto len = static_cast<unsigned long>(c.value.size());

    DYNAMIC_STRING row;
    ASSERT_FALSE(init_dynamic_string(&row, "", 16, 16));
    append_extended_value(&row, &f, v, len, &handle_, &vq_charset_latin1, c.hex_blob);
    EXPECT_EQ(c.extended, std::string(row.str, row.length));
    EXPECT_EQ('\0', row.str[row.length]);
    dynstr_free(&row);

    CapturedOutput cap;
    write_single_value(cap.file(), &f, v, len, &handle_, &vq_charset_latin1, c.hex_blob);
    EXPECT_EQ(c.single, cap.text());
  }
}

TEST_F(ValueForms, ServerWithoutBackslashEscapesDoublesQuotes) {
  handle_.server_status |= SRV_NO_BACKSLASH_ESCAPES;
  NUVRA_FIELD f = make_field(NUVRA_TYPE_VAR_STRING, kUtf8, false);
  DYNAMIC_STRING row;
  ASSERT_FALSE(init_dynamic_string(&row, "", 16, 16));
  append_extended_value(&row, &f, "it's", 4, &handle_, &vq_charset_latin1, false);
  EXPECT_EQ("'it''s'", std::string(row.str, row.length));
  dynstr_free(&row);
}

TEST_F(ValueForms, LongValuesGrowTheRowOnce) {
  // Every byte a worst case: the row must hold twice the input plus quotes.
  std::string v(100000, '\'');
  NUVRA_FIELD f = make_field(NUVRA_TYPE_BLOB, kBinary, false);
  DYNAMIC_STRING row;
  ASSERT_FALSE(init_dynamic_string(&row, "(", 16, 16));
  append_extended_value(&row, &f, v.data(), v.size(), &handle_, &vq_charset_latin1, false);
  ASSERT_EQ(1 + 8 + 2 + 2 * v.size(), row.length);
  EXPECT_EQ("(_binary '\\'", std::string(row.str, 12));
  EXPECT_EQ("\\''", std::string(row.str + row.length - 3, 3));
  dynstr_free(&row);
}

// ---------------------------------------------------------------------------
// Extended INSERT packing.

std::vector<std::string> split_statements(const std::string &text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(";\n", start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return out;
}

TEST(ExtendedInsertPacker, ChargesPatternPlusFourAndRowPlusTwo) {
  const std::string pat = "INSERT INTO `t` VALUES ";  // 23 bytes: charge 27
  const std::string row(20, 'x');                      // charge 22 each
  struct {
    unsigned long limit;
    int rows;
    std::vector<int> per_statement;
  } cases[] = {
      // 27+22 = 49; +22 = 71; +22 = 93; +22 = 115.
      {116, 4, {4}},        // 115 < 116: all four fit
      {115, 4, {3, 1}},     // 115 is not strictly below 115
      {94, 5, {3, 2}},
      {71, 3, {1, 1, 1}},   // 71 is not below 71: one row each
      {72, 3, {2, 1}},
      {10, 2, {1, 1}},      // a row longer than the limit stands alone
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit);
    CapturedOutput cap;
    extended_insert_packer p;
    p.start(c.limit, pat.size());
    for (int i = 0; i < c.rows; i++)
      p.add_row(cap.file(), pat.data(), pat.size(), row.data(), row.size());
    p.finish(cap.file());
    std::vector<std::string> stmts = split_statements(cap.text());
    ASSERT_EQ(c.per_statement.size(), stmts.size());
    for (size_t i = 0; i < stmts.size(); i++) {
      std::string expect = pat + row;
      for (int k = 1; k < c.per_statement[i]; k++) expect += "," + row;
      EXPECT_EQ(expect + ";\n", stmts[i]);
      if (c.per_statement[i] > 1) {
        EXPECT_LT(stmts[i].size(), c.limit);
      }
    }
  }
}

TEST(ExtendedInsertPacker, NoRowsWritesNothing) {
  CapturedOutput cap;
  extended_insert_packer p;
  p.start(4096, 10);
  p.finish(cap.file());
  EXPECT_EQ("", cap.text());
}

TEST(ExtendedInsertPacker, MixedRowSizesStayUnderTheLimit) {
  const std::string pat = "INSERT INTO `t` VALUES ";
  const unsigned long limit = 4096;
  CapturedOutput cap;
  extended_insert_packer p;
  p.start(limit, pat.size());
  std::vector<std::string> rows;
  for (int i = 0; i < 200; i++)
    rows.push_back("(" + std::string(static_cast<size_t>(50 + (i * 37) % 700), 'a' + i % 26) + ")");
  rows.insert(rows.begin() + 100, "(" + std::string(10000, 'z') + ")");
  for (const std::string &r : rows) p.add_row(cap.file(), pat.data(), pat.size(), r.data(), r.size());
  p.finish(cap.file());
  std::vector<std::string> stmts = split_statements(cap.text());
  std::string joined;
  size_t seen = 0;
  for (const std::string &s : stmts) {
    ASSERT_EQ(0u, s.compare(0, pat.size(), pat));
    size_t nrows = 1;
    for (char ch : s) nrows += ch == ',';
    if (nrows > 1) {
      EXPECT_LT(s.size(), limit);
    }
    seen += nrows;
  }
  EXPECT_EQ(rows.size(), seen);
  EXPECT_GT(stmts.size(), 20u);
}

// ---------------------------------------------------------------------------
// The row writers against a scripted result: the columns of a table with a
// generated first column, rows with NULLs, quotes, binary bytes and
// special floats, written in each output form.

// Columns: g (generated, never written), id INT, name VARCHAR (utf8),
// data BLOB (binary), f DOUBLE.
struct ScriptedResult {
  ScriptedResult() {
    const char *names[] = {"g", "id", "name", "data", "f"};
    const struct {
      enum_field_types type;
      unsigned int charsetnr;
      bool numeric;
    } types[] = {{NUVRA_TYPE_LONG, kBinary, true},
                 {NUVRA_TYPE_LONG, kBinary, true},
                 {NUVRA_TYPE_VAR_STRING, kUtf8, false},
                 {NUVRA_TYPE_BLOB, kBinary, false},
                 {NUVRA_TYPE_DOUBLE, kBinary, true}};
    for (int i = 0; i < 5; i++) {
      NUVRA_FIELD f = make_field(types[i].type, types[i].charsetnr, types[i].numeric);
      f.name = const_cast<char *>(names[i]);
      fields.push_back(f);
    }
    add({"7", "1", "a'b", std::string("\0\xff", 2), "inf"});
    add({"8", "2", "", "", "1.5"});
    add({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  }
  void add(std::vector<std::optional<std::string>> values) { rows.push_back(std::move(values)); }

  std::vector<NUVRA_FIELD> fields;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// Writes every row of the scripted result with the writer settings s
// choose, the way the row stage does, and returns the text.
std::string write_scripted_rows(const dump_settings &s, NUVRA *handle, const ScriptedResult &res,
                                const char *insert_pat) {
  table_dump t("t", "db");
  t.reset_insert_pat();
  dynstr_append_checked(&t.insert_pat, insert_pat);
  t.real_columns = {false, true, true, true, true};
  CapturedOutput out;
  row_writer w;
  init_row_writer(w, s, handle, out.file(), t, res.fields.data(),
                  static_cast<unsigned int>(res.fields.size()));
  begin_rows(w);
  for (const auto &values : res.rows) {
    std::vector<char *> row;
    std::vector<unsigned long> lengths;
    for (const auto &v : values) {
      row.push_back(v ? const_cast<char *>(v->data()) : nullptr);
      lengths.push_back(v ? static_cast<unsigned long>(v->size()) : 0);
    }
    write_row(w, row.data(), lengths.data());
  }
  finish_rows(w);
  return out.text();
}

TEST_F(ValueForms, EachOutputFormWritesTheScriptedRows) {
  TestRun policy;  // check_io and the writers report through a run
  const ScriptedResult res;
  struct {
    const char *what;
    bool xml, extended, hex_blob;
    unsigned long net_buffer_length;
    const char *insert_pat;
    std::string expected;
  } cases[] = {
      {"extended, all rows in one statement", false, true, false, 1046528,
       "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES ",
       std::string("INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES "
                   "(1,'a\\'b',_binary '\\0\xff',NULL),(2,'','',1.5),(NULL,NULL,NULL,NULL);\n")},
      // The pattern (51 bytes, charged 55) and the first row (charged 24)
      // leave no room below 80 for another row: each starts a statement.
      {"extended, one row per statement", false, true, true, 80,
       "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES ",
       "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES (1,'a\\'b',0x00FF,NULL);\n"
       "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES (2,'','',1.5);\n"
       "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES (NULL,NULL,NULL,NULL);\n"},
      {"one-row statements", false, false, false, 1046528,
       "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES (",
       std::string("INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES (1,'a\\'b',_binary "
                   "'\\0\xff',NULL);\n"
                   "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES (2,'',_binary '',1.5);\n"
                   "INSERT INTO `t` (`id`, `name`, `data`, `f`) VALUES "
                   "(NULL,NULL,NULL,NULL);\n")},
      {"xml with hex blobs", true, false, true, 1046528, "",
       "\t<table_data name=\"t\">\n"
       "\t<row>\n"
       "\t\t<field name=\"id\">1</field>\n"
       "\t\t<field name=\"name\">a'b</field>\n"
       "\t\t<field name=\"data\" xsi:type=\"xs:hexBinary\">00FF</field>\n"
       "\t\t<field name=\"f\">NULL</field>\n"
       "\t</row>\n"
       "\t<row>\n"
       "\t\t<field name=\"id\">2</field>\n"
       "\t\t<field name=\"name\"></field>\n"
       "\t\t<field name=\"data\"></field>\n"
       "\t\t<field name=\"f\">1.5</field>\n"
       "\t</row>\n"
       "\t<row>\n"
       "\t\t<field name=\"id\" xsi:nil=\"true\" />\n"
       "\t\t<field name=\"name\" xsi:nil=\"true\" />\n"
       "\t\t<field name=\"data\" xsi:nil=\"true\" />\n"
       "\t\t<field name=\"f\" xsi:nil=\"true\" />\n"
       "\t</row>\n"
       "\t</table_data>\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    dump_settings s;
    s.opt_xml = c.xml;
    s.opt_extended_insert = c.extended;
    s.opt_hex_blob = c.hex_blob;
    s.opt_net_buffer_length = c.net_buffer_length;
    s.charset_info = &vq_charset_latin1;
    EXPECT_EQ(c.expected, write_scripted_rows(s, &handle_, res, c.insert_pat));
  }
}

TEST_F(ValueForms, ExtendedStatementsBreakUnderTheLimit) {
  TestRun policy;
  ScriptedResult res;
  res.rows.clear();
  for (int i = 0; i < 50; i++) res.add({"0", std::to_string(i), std::string(40, 'x'), "", "0"});
  dump_settings s;
  s.opt_net_buffer_length = 512;
  s.charset_info = &vq_charset_latin1;
  const std::string pat = "INSERT INTO `t` VALUES ";
  const std::string text = write_scripted_rows(s, &handle_, res, pat.c_str());
  std::vector<std::string> stmts = split_statements(text);
  ASSERT_GT(stmts.size(), 3u);
  size_t rows = 0;
  for (const std::string &stmt : stmts) {
    EXPECT_EQ(0u, stmt.compare(0, pat.size(), pat));
    EXPECT_LT(stmt.size(), 512u);
    // Every list starts with "(" and no value is preceded by a stray comma
    // where the generated column was left out.
    EXPECT_EQ(std::string::npos, stmt.find("(,"));
    for (size_t at = stmt.find("),("); at != std::string::npos; at = stmt.find("),(", at + 1)) rows++;
    rows++;
  }
  EXPECT_EQ(50u, rows);
}

}  // namespace
