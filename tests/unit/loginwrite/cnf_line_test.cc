// Writing option-file lines that the reader's grammar reads back unchanged.
// The judge is the reader's own line parser.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vq_cnf_line.h"

namespace {

using std::string;

// What the reader hands on for a line.
string ReadBack(const string &line) {
  vq_cnf_line l = vq_cnf_parse_line(line);
  // The marker starts with "<" while callers expect text starting with "--", so a line parsed as a
  // comment, group or directive shows up as a mismatch.
  if (l.kind != VQ_CNF_OPTION) return "<not an option>";
  return vq_cnf_option_text(l);
}

TEST(CnfOptionLine, NastyValuesReadBackUnchanged) {
  // Each value holds something a line parser could treat specially: comment signs, quotes,
  // backslashes, outer spaces, line ends, or bytes such as 0xA0 that count as a space in Latin-1.
  const std::vector<string> values = {
      "",
      "plain-Value_1.2,3:4/5@6+7%",
      "pw # not a comment",
      "#at start",
      "it's",
      "say \"hi\"",
      "'single quoted'",
      "\"double quoted\"",
      "\"",
      "'",
      "back\\slash",
      "ends in backslash\\",
      "\\n is not a line feed",
      "\\",
      "a=b=c",
      "  two leading spaces",
      "trailing spaces  ",
      " ",
      "\ttab\t",
      "line\nfeed\r\nand cr",
      "back\bspace",
      "\x0b\x0c vertical tab and form feed \x0c\x0b",
      "caf\xc3\xa9 \xe2\x82\xac",
      "ends in a UTF-8 character with a 0xA0 byte: \xc3\xa0",
      "\xa0no-break spaces\xa0",
      "\x01\x7f\xff control and high bytes",
      ";semicolon",
      "[not a group]",
      "!include /etc/passwd",
      "\\s\\t\\\"",
      string(300, '#'),
  };
  for (const string &v : values) {
    SCOPED_TRACE(v);
    string line;
    ASSERT_TRUE(vq_cnf_make_option_line("password", v, &line));
    // Must stop the test here, since back() on an empty string is undefined.
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first line feed must also be the last byte. A raw one inside the value would split it
    // into two lines, so it has to be written as an escape.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the value";
    EXPECT_EQ(ReadBack(line), "--password=" + v);
  }
}

TEST(CnfOptionLine, EveryByteAloneAndBetweenSpaces) {
  // Starts at 1 because a zero byte is refused, which RefusesWhatCannotBeReadBack checks.
  for (int b = 1; b < 256; b++) {
    SCOPED_TRACE(b);
    const string one(1, static_cast<char>(b));
    // The spaces put the byte inside a value whose ends would be trimmed if left unquoted. For b =
    // 32 the two values are one space and three spaces.
    for (const string &v : {one, " " + one + " "}) {
      string line;
      ASSERT_TRUE(vq_cnf_make_option_line("user", v, &line));
      EXPECT_EQ(ReadBack(line), "--user=" + v);
    }
  }
}

// Compares the exact text, which a round trip alone would not pin down. In a"b\c#d the quote and
// the backslash each gain a backslash, while # needs only the surrounding quotes.
TEST(CnfOptionLine, PlainValuesStayBareOthersAreQuoted) {
  struct Case {
    const char *name;
    string value, line;
  } cases[] = {
      {"host", "db1.example.com", "host=db1.example.com\n"},
      {"port", "3306", "port=3306\n"},
      {"socket", "/run/nuvra/nuvra.sock", "socket=/run/nuvra/nuvra.sock\n"},
      {"user", "", "user=\n"},
      {"user", "o'brien", "user=\"o'brien\"\n"},
      {"password", "a\"b\\c#d", "password=\"a\\\"b\\\\c#d\"\n"},
      {"password", "x\ny", "password=\"x\\ny\"\n"},
      {"ssl_mode", " x", "ssl_mode=\" x\"\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    string line;
    ASSERT_TRUE(vq_cnf_make_option_line(c.name, c.value, &line));
    EXPECT_EQ(line, c.line);
  }
}

TEST(CnfOptionLine, RefusesWhatCannotBeReadBack) {
  string line = "untouched";
  // The explicit length 3 keeps the bytes after the zero, which a plain literal would lose.
  EXPECT_FALSE(vq_cnf_make_option_line("password", string("a\0b", 3), &line))
      << "the reader ends a line at a zero byte";
  // Each name would be read as something else: "a=b" with value "v" gives a=b=v, which splits at
  // the first = into name a and value b=v.
  for (const char *name : {"", "has space", "a=b", "#c", "[g]", "x\n"})
    EXPECT_FALSE(vq_cnf_make_option_line(name, "v", &line)) << name;
  EXPECT_EQ(line, "untouched");
}

TEST(CnfGroupLine, NamesReadBackOrAreRefused) {
  for (const string &name : {string("client"), string("backup-nightly_2"), string(" leading"),
                             string("in side"), string("caf\xc3\xa9"), string("a[b"),
                             string("#x"), string(4000, 'g')}) {
    SCOPED_TRACE(name);
    string line;
    ASSERT_TRUE(vq_cnf_make_group_line(name, &line));
    EXPECT_EQ(line, "[" + name + "]\n");
    vq_cnf_line back = vq_cnf_parse_line(line);
    EXPECT_EQ(back.kind, VQ_CNF_GROUP);
    EXPECT_EQ(back.name, name);
  }
  // The parser drops spaces before the closing bracket but keeps leading ones, so only trailing
  // ones are refused here. The name ending in \xc3\xa0 falls under this too, because its last byte
  // is taken alone as a space.
  for (const string &name :
       {string(""), string("trailing "), string("tab\t"), string("ends in \xc3\xa0"),
        string("a]b"), string("two\nlines"), string("zero\0byte", 9), string(4096, 'g')}) {
    SCOPED_TRACE(name);
    // Set afresh for each name, so every refusal is checked for leaving the output alone.
    string line = "untouched";
    EXPECT_FALSE(vq_cnf_make_group_line(name, &line));
    EXPECT_EQ(line, "untouched");
  }
}

// The arguments are not interchangeable: trailing spaces are ignored in the second, leading ones
// count, and an empty name matches nothing, not even itself.
TEST(CnfGroupMatch, AsTheReaderSelectsGroups) {
  EXPECT_TRUE(vq_cnf_group_matches("client", "client"));
  EXPECT_TRUE(vq_cnf_group_matches("client", "CLIENT"));
  EXPECT_TRUE(vq_cnf_group_matches("caf\xe9", "CAF\xc9")) << "Latin-1 letter case";
  EXPECT_TRUE(vq_cnf_group_matches("client", "client  "));
  EXPECT_FALSE(vq_cnf_group_matches("client", "clien"));
  EXPECT_FALSE(vq_cnf_group_matches("clien", "client")) << "no abbreviations";
  EXPECT_FALSE(vq_cnf_group_matches("client", " client"));
  EXPECT_FALSE(vq_cnf_group_matches("", ""));
  EXPECT_FALSE(vq_cnf_group_matches("", "   "));
}

// Directive names are case-sensitive: !INCLUDE keeps the directive kind but gets an empty name.
TEST(CnfParseLine, KindsOfLines) {
  struct Case {
    string line;
    vq_cnf_line_kind kind;
    string name, value;
    bool has_value;
  } cases[] = {
      {"  # comment\n", VQ_CNF_BLANK, "", "", false},
      {"; comment", VQ_CNF_BLANK, "", "", false},
      {"\t\n", VQ_CNF_BLANK, "", "", false},
      {"[ grp ] tail\n", VQ_CNF_GROUP, " grp", "", false},
      {"[grp\n", VQ_CNF_BAD_GROUP, "", "", false},
      {"!include  /x/y.cnf \n", VQ_CNF_DIRECTIVE, "include", "/x/y.cnf", true},
      {"!includedir\t\n", VQ_CNF_DIRECTIVE, "includedir", "", false},
      {"!INCLUDE x\n", VQ_CNF_DIRECTIVE, "", "", false},
      {"skip-comments\n", VQ_CNF_OPTION, "skip-comments", "", false},
      {"host = \"a b\" # c\n", VQ_CNF_OPTION, "host", "a b", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    vq_cnf_line l = vq_cnf_parse_line(c.line);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.name, c.name);
    EXPECT_EQ(l.value, c.value);
    // Tells an option without a value from one with an empty value, as both leave value empty.
    EXPECT_EQ(l.has_value, c.has_value);
  }
}

}  // namespace
