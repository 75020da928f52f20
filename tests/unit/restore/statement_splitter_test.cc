// The statement splitter against a table of dump fragments, each fed whole
// and in pieces of every small size, so that no rule depends on where the
// input happens to be cut.

#include "statement_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Cuts inputs into chunks, feeds them to a statement_splitter and compares the statements that
// come out with the expected text, starting line and ending. Nearly all tests go through split(),
// which pulls statements until the splitter wants more input, then appends the next chunk or, when
// none is left, calls finish(). The result must not depend on the chunk size, so the same input is
// usually run with several. One test drives the splitter by hand, because it changes the escape
// rule between two statements.
struct piece {
  std::string text;
  // Counted from 1, where the statement's own text begins: blanks, comments and DELIMITER lines
  // before it move the number on but are not part of it.
  uint64_t line;
  // False when the end of the input and not a delimiter ended the statement. The default lets the
  // tables leave it out for the usual case.
  bool terminated = true;
};

struct split_result {
  std::vector<piece> statements;
  // Set if any DELIMITER line in the input was refused; splitting goes on after it.
  bool bad_delimiter = false;
  bool completion = false;
  bool header = false;
};

// The limit is the largest statement size in bytes that is still kept; the default keeps
// everything. The chunk must not be zero, or the loop would append nothing for ever.
split_result split(const std::string &input, size_t chunk, uint64_t limit = UINT64_MAX,
                   bool escapes = true) {
  statement_splitter s(limit);
  s.set_backslash_escapes(escapes);
  split_result out;
  size_t fed = 0;
  for (;;) {
    statement_splitter::statement st;
    auto r = s.next(&st);
    if (r == statement_splitter::result::statement) {
      // The text is copied at once, so the result does not depend on what later calls do with the
      // splitter's buffer. An oversize statement is recorded by its size alone, in a form the
      // tests can compare like any other text.
      out.statements.push_back(
          {st.oversize ? "<oversize " + std::to_string(st.size) + ">" : std::string(st.text),
           st.line, st.terminated});
      if (!st.oversize) {
        // The size counts the same bytes as the text, so the delimiter is not in it.
        EXPECT_EQ(st.size, st.text.size());
      }
      continue;
    }
    if (r == statement_splitter::result::bad_delimiter) {
      out.bad_delimiter = true;
      continue;
    }
    if (r == statement_splitter::result::end) break;
    // What remains is the splitter asking for more input. Once everything is fed, finish() tells
    // it that a held-back tail is final, and the loop goes round again to collect that tail before
    // the end is reported.
    if (fed >= input.size()) {
      s.finish();
      continue;
    }
    size_t n = std::min(chunk, input.size() - fed);
    s.append(std::string_view(input).substr(fed, n));
    fed += n;
  }
  // Asked only after the end, because a later statement can still undo an earlier completion line.
  out.completion = s.completion_line_last();
  out.header = s.header_comment_seen();
  return out;
}

struct split_case {
  const char *name;
  std::string input;
  std::vector<piece> expected;
};

// Built once on the first call and shared by reference. The expected texts carry no delimiter, no
// surrounding blanks and no comments from between statements, but comments inside a statement and
// version comments stay in.
const std::vector<split_case> &cases() {
  static const std::vector<split_case> table = {
      {"plain statements", "SELECT 1;\nSELECT 2;\n", {{"SELECT 1", 1}, {"SELECT 2", 2}}},
      {"blanks and empty statements skipped", "  ;;\n\n  SET a=1  ;  ;\r\n",
       {{"SET a=1", 3}}},
      {"delimiter inside single quotes", "INSERT INTO t VALUES ('a;b');", {{"INSERT INTO t VALUES ('a;b')", 1}}},
      {"delimiter inside double quotes and backquotes", "SELECT \";\", `x;y`;",
       {{"SELECT \";\", `x;y`", 1}}},
      {"backslash-escaped quote", "SELECT 'it\\'s;';SELECT 2;", {{"SELECT 'it\\'s;'", 1}, {"SELECT 2", 1}}},
      {"doubled quotes", "SELECT 'a'';b', \"c\"\";d\", `e``;f`;",
       {{"SELECT 'a'';b', \"c\"\";d\", `e``;f`", 1}}},
      {"backquotes take no escapes", "SELECT `a\\`;SELECT 2;", {{"SELECT `a\\`", 1}, {"SELECT 2", 1}}},
      {"line comments between statements are not sent",
       "-- a comment; with a delimiter\n# another;\nSELECT 1;\n", {{"SELECT 1", 3}}},
      {"a comment inside a statement stays in it", "SELECT 1 -- not the end;\n+ 1;",
       {{"SELECT 1 -- not the end;\n+ 1", 1}}},
      {"two dashes without a blank are not a comment", "SELECT 1--1;", {{"SELECT 1--1", 1}}},
      {"block comment between and inside", "/* a; b */ SELECT /* c; */ 1;",
       {{"SELECT /* c; */ 1", 1}}},
      {"version comments are sent whole", "/*!40101 SET NAMES utf8mb4 */;\n/*!40103 SET a=';' */;\n",
       {{"/*!40101 SET NAMES utf8mb4 */", 1}, {"/*!40103 SET a=';' */", 2}}},
      {"the delimiter does not end a version comment", "/*!50003 SET a=1; SET b=2 */;",
       {{"/*!50003 SET a=1; SET b=2 */", 1}}},
      {"a quote inside a version comment hides */", "/*!50001 SELECT '*/;' */;",
       {{"/*!50001 SELECT '*/;' */", 1}}},
      {"optimizer hints are statement text", "/*+ hint; */ SELECT 1;", {{"/*+ hint; */ SELECT 1", 1}}},
      {"trigger body between DELIMITER lines",
       "DELIMITER ;;\n/*!50003 CREATE*/ /*!50003 TRIGGER t BEFORE INSERT ON x FOR EACH ROW "
       "BEGIN SET NEW.a=1; SET NEW.b=';;'; END */;;\nDELIMITER ;\nSELECT 1;\n",
       {{"/*!50003 CREATE*/ /*!50003 TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET NEW.a=1; "
         "SET NEW.b=';;'; END */",
         2},
        {"SELECT 1", 4}}},
      {"procedure with a word delimiter, case-insensitive keyword",
       "delimiter $$\nCREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END$$\nDelimiter ;\n",
       {{"CREATE PROCEDURE p() BEGIN SELECT 1; SELECT 2; END", 2}}},
      {"quoted delimiter argument", "DELIMITER '//'\nSELECT 1//\nDELIMITER ;\n", {{"SELECT 1", 2}}},
      {"DELIMITER only where a statement starts", "SELECT 1, delimiter ;\n",
       {{"SELECT 1, delimiter", 1}}},
      {"a word starting with delimiter is text", "delimiters;", {{"delimiters", 1}}},
      {"statement over several lines starts at its first line",
       "\n\nINSERT INTO t VALUES\n(1),\n(2);\nSELECT\n'a\nb';\n",
       {{"INSERT INTO t VALUES\n(1),\n(2)", 3}, {"SELECT\n'a\nb'", 6}}},
      {"last statement without a delimiter", "SELECT 1;\nSELECT 2\n", {{"SELECT 1", 1}, {"SELECT 2", 2, false}}},
      {"unterminated string runs to the end", "SELECT 'abc;\n", {{"SELECT 'abc;", 1, false}}},
      {"comment only", "-- nothing\n/* here */\n", {}},
      {"dashes at the very end", "SELECT 1;--", {{"SELECT 1", 1}}},
  };
  return table;
}

TEST(StatementSplitter, TableInEveryChunkSize) {
  for (const split_case &c : cases()) {
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(7), size_t(1 << 20)}) {
      SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
      split_result got = split(c.input, chunk);
      EXPECT_FALSE(got.bad_delimiter);
      // Must stop the test on a mismatch, as the loop below indexes both lists by the expected
      // count.
      ASSERT_EQ(got.statements.size(), c.expected.size());
      for (size_t i = 0; i < c.expected.size(); ++i) {
        EXPECT_EQ(got.statements[i].text, c.expected[i].text);
        EXPECT_EQ(got.statements[i].line, c.expected[i].line);
        EXPECT_EQ(got.statements[i].terminated, c.expected[i].terminated);
      }
    }
  }
}

TEST(StatementSplitter, NoBackslashEscapes) {
  // Under NO_BACKSLASH_ESCAPES a backslash is a plain byte, so 'a\' ends there.
  const std::string input = "SELECT 'a\\';SELECT 'b';";
  // With escapes on, the quote after the backslash is text. The string then closes before the b,
  // and the last quote opens another one that swallows the final delimiter, so everything is one
  // statement.
  split_result on = split(input, 3, UINT64_MAX, true);
  ASSERT_EQ(on.statements.size(), 1u);
  split_result off = split(input, 3, UINT64_MAX, false);
  ASSERT_EQ(off.statements.size(), 2u);
  EXPECT_EQ(off.statements[0].text, "SELECT 'a\\'");
  EXPECT_EQ(off.statements[1].text, "SELECT 'b'");
}

// Quoted texts are scanned sixteen bytes at a time, with every hit of a
// block taken from its mask: an escape, a doubled quote, a line feed or the
// closing quote at each offset of a block and of an input chunk (the pair
// split between two appends) must come out as a byte-at-a-time scan reads it.
TEST(StatementSplitter, QuotedTextAtEveryBlockAndChunkOffset) {
  struct form {
    const char *name;
    std::string bytes;  // inside '...', followed by more text
    // An escaped line feed counts like a raw one; the second statement's line number is checked
    // against this.
    int lines;          // the line feeds in it
  };
  const std::vector<form> forms = {
      {"escaped quote", "\\'", 0},      {"escaped backslash", "\\\\", 0},
      {"doubled quote", "''", 0},       {"escaped line feed", "\\\n", 1},
      {"raw line feed", "\n", 1},        {"escaped delimiter", "\\;", 0},
      {"two escapes", "\\'\\'", 0},      {"escape after a line feed", "\n\\'", 1},
  };
  for (const form &f : forms) {
    // Forty-one paddings move the bytes under test across more than two whole blocks of sixteen,
    // so they fall on each offset, the last byte of a block included.
    for (size_t pad = 0; pad <= 40; ++pad) {
      // The twenty letters after the form are longer than a block, which keeps the closing quote
      // out of the sixteen bytes that start with the form.
      const std::string first = "SELECT '" + std::string(pad, 'a') + f.bytes + std::string(20, 'b') + "'";
      const std::string input = first + ";SELECT 2;\n";
      // 15, 16 and 17 put the chunk edges just below, at and just above the block size, so edges
      // and blocks drift apart along the text.
      for (size_t chunk : {size_t(1), size_t(7), size_t(15), size_t(16), size_t(17), size_t(1 << 20)}) {
        SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(pad) + " bytes before, chunks of " +
                     std::to_string(chunk));
        split_result got = split(input, chunk);
        ASSERT_EQ(got.statements.size(), 2u);
        EXPECT_EQ(got.statements[0].text, first);
        EXPECT_EQ(got.statements[1].text, "SELECT 2");
        // Catches a line feed that is missed or counted twice when a block is scanned again after
        // an append.
        EXPECT_EQ(got.statements[1].line, 1u + f.lines);
      }
    }
  }
}

// Without backslash escapes a backslash before the quote is a plain byte and
// the quote closes the text, wherever the two fall.
TEST(StatementSplitter, BackslashBeforeTheQuoteAtEveryOffset) {
  for (size_t pad = 0; pad <= 40; ++pad) {
    const std::string first = "SELECT '" + std::string(pad, 'a') + "\\'";
    const std::string input = first + ";SELECT 2;";
    for (size_t chunk : {size_t(1), size_t(15), size_t(16), size_t(17), size_t(1 << 20)}) {
      SCOPED_TRACE(std::to_string(pad) + " bytes before, chunks of " + std::to_string(chunk));
      split_result off = split(input, chunk, UINT64_MAX, false);
      ASSERT_EQ(off.statements.size(), 2u);
      EXPECT_EQ(off.statements[0].text, first);
      // The same bytes with escapes on: the quote is now text and the string never closes, so both
      // delimiters are inside it and the whole input comes back as one unterminated statement.
      split_result on = split(input, chunk, UINT64_MAX, true);
      ASSERT_EQ(on.statements.size(), 1u);
      EXPECT_EQ(on.statements[0].text, input);
      EXPECT_FALSE(on.statements[0].terminated);
    }
  }
}

// A quote or backslash that is the input's last byte: at the end of the
// input it is decided alone, before it the next chunk decides.
TEST(StatementSplitter, QuoteOrBackslashAsTheLastByte) {
  struct last_case {
    std::string input;
    std::string text;
    bool terminated;
  };
  // A quote at the end may close the string or be the first half of a doubled one. In the third
  // row the pair is complete, so the string is still open; in the last row the first delimiter is
  // inside it and the second ends the statement.
  const std::vector<last_case> table = {
      {"SELECT 'a'", "SELECT 'a'", false},
      {"SELECT 'a\\", "SELECT 'a\\", false},
      {"SELECT 'a''", "SELECT 'a''", false},
      {"SELECT 'a'';", "SELECT 'a'';", false},
      {"SELECT 'a'';';", "SELECT 'a'';'", true},
  };
  for (const last_case &c : table) {
    // With one byte at a time, every quote and backslash is for a moment the last byte known, not
    // only the one at the end of the input.
    for (size_t chunk : {size_t(1), size_t(2), size_t(1 << 20)}) {
      SCOPED_TRACE(c.input + ", chunks of " + std::to_string(chunk));
      split_result got = split(c.input, chunk);
      ASSERT_EQ(got.statements.size(), 1u);
      EXPECT_EQ(got.statements[0].text, c.text);
      EXPECT_EQ(got.statements[0].terminated, c.terminated);
    }
  }
}

TEST(StatementSplitter, EscapeRuleChangesBetweenStatements) {
  statement_splitter s;
  // All input is in the splitter before the first next(), so the new rule has to reach text that
  // was appended under the old one.
  s.append("SET sql_mode='NO_BACKSLASH_ESCAPES';SELECT 'a\\';SELECT 1;");
  s.finish();
  statement_splitter::statement st;
  ASSERT_EQ(s.next(&st), statement_splitter::result::statement);
  // Takes effect from the next statement on. Under the old rule the second string would run on
  // past its delimiter, and the three statements would not come out.
  s.set_backslash_escapes(false);
  ASSERT_EQ(s.next(&st), statement_splitter::result::statement);
  EXPECT_EQ(st.text, "SELECT 'a\\'");
  ASSERT_EQ(s.next(&st), statement_splitter::result::statement);
  EXPECT_EQ(st.text, "SELECT 1");
  EXPECT_EQ(s.next(&st), statement_splitter::result::end);
}

TEST(StatementSplitter, OversizeStatementIsCountedNotKept) {
  std::string big = "INSERT INTO t VALUES ('" + std::string(10000, 'x') + "')";
  std::string input = "SELECT 1;\n" + big + ";\nSELECT 2;\n";
  for (size_t chunk : {size_t(1), size_t(100), size_t(4096), size_t(1 << 20)}) {
    SCOPED_TRACE(chunk);
    split_result got = split(input, chunk, 1000);
    ASSERT_EQ(got.statements.size(), 3u);
    EXPECT_EQ(got.statements[0].text, "SELECT 1");
    EXPECT_EQ(got.statements[1].text, "<oversize " + std::to_string(big.size()) + ">");
    EXPECT_EQ(got.statements[1].line, 2u);
    EXPECT_EQ(got.statements[2].text, "SELECT 2");
    EXPECT_EQ(got.statements[2].line, 3u);
  }
  // At the limit exactly it is still kept.
  split_result at = split(big + ";", 64, big.size());
  ASSERT_EQ(at.statements.size(), 1u);
  EXPECT_EQ(at.statements[0].text, big);
}

TEST(StatementSplitter, BadDelimiterLines) {
  // No argument, only blanks, and backslashes as the argument. Each is reported, and the semicolon
  // then still ends the SELECT.
  for (const char *input : {"DELIMITER\nSELECT 1;", "DELIMITER   \nSELECT 1;", "DELIMITER \\\\\nSELECT 1;"}) {
    SCOPED_TRACE(input);
    split_result got = split(input, 2);
    EXPECT_TRUE(got.bad_delimiter);
    ASSERT_EQ(got.statements.size(), 1u);  // the delimiter stays as it was
    EXPECT_EQ(got.statements[0].text, "SELECT 1");
  }
}

TEST(StatementSplitter, CompletionAndHeaderLines) {
  struct {
    const char *input;
    // The completion line counts only if no statement follows it, though it may have more text
    // after a blank. The header line counts only before the first statement. Neither counts inside
    // a string, and a longer word such as "completedly" does not match.
    bool completion, header;
  } table[] = {
      {"-- Nuvra dump 1.0\n--\nSELECT 1;\n\n-- Dump completed on 2026-01-01  9:05:03\n", true, true},
      {"-- Nuvra dump 1.0\nSELECT 1;\n-- Dump completed\n", true, true},
      {"-- Nuvra dump 1.0\nSELECT 1;\n-- Dump completed\nSELECT 2;\n", false, true},
      {"-- Nuvra dump 1.0\nSELECT 1;\n", false, true},
      {"SELECT 1;\n-- Nuvra dump 1.0\n-- Dump completedly\n", false, false},
      {"SELECT 'x\n-- Dump completed\n';", false, false},
  };
  for (const auto &t : table) {
    for (size_t chunk : {size_t(1), size_t(4), size_t(1 << 20)}) {
      SCOPED_TRACE(t.input);
      split_result got = split(t.input, chunk);
      EXPECT_EQ(got.completion, t.completion);
      EXPECT_EQ(got.header, t.header);
    }
  }
}

TEST(StatementSplitter, SixteenMebibyteStatement) {
  std::string big = "INSERT INTO t VALUES ('" + std::string(16 << 20, 'y') + "');";
  // Some 257 chunks of 64 KiB make up one statement, so its scan is carried across that many
  // appends without losing bytes or lines.
  split_result got = split(big + "\nSELECT 1;", 65536);
  ASSERT_EQ(got.statements.size(), 2u);
  // One less than the text built above, which includes the delimiter.
  EXPECT_EQ(got.statements[0].text.size(), big.size() - 1);
  EXPECT_EQ(got.statements[1].line, 2u);
}

}  // namespace
