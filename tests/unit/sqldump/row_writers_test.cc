// The SQL form of row values and the packing of rows into extended INSERT
// statements.

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../dump/capture.h"
#include "dump_errors.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "row_writers.h"

namespace {

// Value-initialises the struct, so members not set here are zero or null. The name points at a
// string literal and the cast merely satisfies the member's type, so nothing may write through it.
NUVRA_FIELD make_field(enum_field_types type, unsigned int charsetnr,
                       bool numeric) {
  NUVRA_FIELD f{};
  f.name = const_cast<char *>("c");
  f.type = type;
  f.charsetnr = charsetnr;
  f.flags = numeric ? COLUMN_NUMERIC_FLAG : 0;
  return f;
}

// One column value and the two texts expected for it. value is a std::string so that it can hold
// NUL bytes, and is_null is kept apart from it because an empty string and SQL NULL have different
// forms.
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

// The collation number helps decide between text and binary: a NUVRA_TYPE_BLOB under kLatin1 comes
// out as 'ab' even with hex_blob set, while under kBinary it gets a _binary prefix or hex digits.
const unsigned int kUtf8 = 33, kLatin1 = 8, kBinary = 63;

// The two forms differ in just the empty blob cases, '' inside an extended INSERT against _binary
// '' in a one-row INSERT. An empty value stays quoted even with hex_blob, since there are no
// digits to follow 0x.
std::vector<ValueCase> value_cases() {
  using std::string;
  // Values with an embedded NUL carry an explicit length, because the plain constructor would stop
  // at that byte. In "text escaped" the 12 input bytes are five letters and seven special bytes;
  // each special byte becomes two, so with the quotes the result is 5 + 14 + 2 = 21 bytes.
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

// Supplies a connection handle that is filled in by hand and not connected. The value writers
// receive it for its character set and server status, so a test changes the escaping by setting a
// status bit.
class ValueForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zeroing also clears server_status, so escaping with backslashes is the starting mode of
    // these tests.
    handle_ = NUVRA{};
    handle_.charset = &vq_charset_latin1;
  }
  NUVRA handle_;
};

TEST_F(ValueForms, ExtendedAndSingleRowForms) {
  for (const ValueCase &c : value_cases()) {
    SCOPED_TRACE(c.what);
    NUVRA_FIELD f = make_field(c.type, c.charsetnr, c.numeric);
    // data() of an empty string is not null, so an empty value arrives as a valid pointer with
    // length 0 and is written as '' and not as NULL.
    const char *v = c.is_null ? nullptr : c.value.data();
    auto len = static_cast<unsigned long>(c.value.size());

    DYNAMIC_STRING row;
    // The initialiser returns true on failure, hence ASSERT_FALSE before anything is appended.
    ASSERT_FALSE(init_dynamic_string(&row, "", 16, 16));
    append_extended_value(&row, &f, v, len, &handle_, &vq_charset_latin1, c.hex_blob);
    EXPECT_EQ(c.extended, std::string(row.str, row.length));
    // The terminator lies outside length, so the comparison above cannot notice if it is lost.
    EXPECT_EQ('\0', row.str[row.length]);
    // The checks above are EXPECTs, which do not leave the function, so the buffer is released
    // even when a form is wrong.
    dynstr_free(&row);

    // A new capture for each case keeps text() down to the one value just written.
    CapturedOutput cap;
    write_single_value(cap.file(), &f, v, len, &handle_, &vq_charset_latin1, c.hex_blob);
    EXPECT_EQ(c.single, cap.text());
  }
}

// In this mode a backslash is an ordinary character to the server, so it cannot protect a quote.
// The four bytes of it's become seven: two enclosing quotes, three letters and a doubled quote.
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
  // One byte for the opening parenthesis, 8 for "_binary ", 2 for the quotes and 200,000 for the
  // escaped input make 200,011. This is an ASSERT because the tail check below indexes back from
  // length.
  ASSERT_EQ(1 + 8 + 2 + 2 * v.size(), row.length);
  // Twelve bytes reach just past the first escaped quote: 1 + 8 + 1 + 2.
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
    // Splitting on this pair works because the rows used in these tests contain neither a
    // semicolon nor a newline.
    size_t end = text.find(";\n", start);
    // Text without a final terminator still forms a last piece: substr clamps the count, and start
    // then moves past the end and stops the loop.
    if (end == std::string::npos) end = text.size();
    // The extra 2 keeps the terminator in the piece, so a test can see whether the statement was
    // closed.
    out.push_back(text.substr(start, end + 2 - start));
    start = end + 2;
  }
  return out;
}

// A row joins the open statement while the running charge stays strictly below the limit. With
// limit 94, three rows charge 27 + 66 = 93 and fit, a fourth would reach 115, so the remaining two
// rows go into a second statement.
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
    // start comes before the first add_row and takes the pattern's length alone. The pattern's
    // text is handed over with each row, since any row may turn out to open a new statement.
    p.start(c.limit, pat.size());
    for (int i = 0; i < c.rows; i++)
      p.add_row(cap.file(), pat.data(), pat.size(), row.data(), row.size());
    // Closes the statement still open after the last row; add_row cannot know that no further row
    // follows.
    p.finish(cap.file());
    std::vector<std::string> stmts = split_statements(cap.text());
    // The loop below indexes per_statement by statement number, so a differing count has to end
    // the test here.
    ASSERT_EQ(c.per_statement.size(), stmts.size());
    for (size_t i = 0; i < stmts.size(); i++) {
      std::string expect = pat + row;
      for (int k = 1; k < c.per_statement[i]; k++) expect += "," + row;
      EXPECT_EQ(expect + ";\n", stmts[i]);
      // A lone row is exempt because it is written whatever its size: under limit 10 each
      // statement is 23 + 20 + 2 = 45 bytes. For several rows the charge overstates the real size,
      // as with four rows, 108 bytes written against 115 charged.
      if (c.per_statement[i] > 1) {
        EXPECT_LT(stmts[i].size(), c.limit);
      }
    }
  }
}

// With no statement open, finish must not emit a stray terminator, so an empty table produces no
// output.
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
  // Row lengths run from 52 to 751 bytes with the parentheses, in a scattered order. The contents
  // have no commas, which the row count below depends on.
  for (int i = 0; i < 200; i++)
    rows.push_back("(" + std::string(static_cast<size_t>(50 + (i * 37) % 700), 'a' + i % 26) + ")");
  // At 10,002 bytes this row exceeds the limit by itself. Placed in the middle, it makes the
  // packer close a statement before it and open another after it.
  rows.insert(rows.begin() + 100, "(" + std::string(10000, 'z') + ")");
  for (const std::string &r : rows) p.add_row(cap.file(), pat.data(), pat.size(), r.data(), r.size());
  p.finish(cap.file());
  std::vector<std::string> stmts = split_statements(cap.text());
  std::string joined;
  size_t seen = 0;
  for (const std::string &s : stmts) {
    ASSERT_EQ(0u, s.compare(0, pat.size(), pat));
    // A statement of n rows has n - 1 separating commas, so the count starts at one.
    size_t nrows = 1;
    for (char ch : s) nrows += ch == ',';
    if (nrows > 1) {
      EXPECT_LT(s.size(), limit);
    }
    seen += nrows;
  }
  // Rows must be neither lost nor written twice when a statement is closed and the next one
  // opened.
  EXPECT_EQ(rows.size(), seen);
  // The 200 smaller rows hold 78,200 bytes, which needs at least 20 statements below 4096 bytes,
  // and the oversized row adds one more.
  EXPECT_GT(stmts.size(), 20u);
}

}  // namespace
