/*
 * Pins the exact bytes the XML writers of the dump put out, from the escaping of single values up
 * to whole rows, CDATA sections and comments. A test hands a writer the file of a CapturedOutput
 * and compares the captured text with a literal or with a slow reference computed here. Writers
 * that take a source write the text as it is when that is null; with an xml_source they replace
 * what XML cannot carry and warn once, which the source remembers in its warned flag. Rows come
 * from fake_result, so no server is needed.
 */
#include "xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../dump/capture.h"
#include "m_ctype.h"
#include "nuvra.h"

namespace {

// With attribute_name set, spaces also turn into underscores, because a space cannot stand inside
// an XML attribute name. The input is a std::string so that it can hold a NUL byte.
struct quoted_case {
  std::string in;
  bool attribute_name;
  std::string out;
};

TEST(PrintQuotedXml, EscapesOnlyTheMarkupCharacters) {
  // The input with a NUL needs an explicit length, as the literal alone would end there. Control
  // bytes and invalid UTF-8 are expected back unchanged: this function escapes four characters,
  // and replacing bad text is left to the writers that get a source.
  const std::vector<quoted_case> cases = {
      {"a<b>&\"c\"", false, "a&lt;b&gt;&amp;&quot;c&quot;"},
      {"it's", false, "it's"},
      {"two words", false, "two words"},
      {"SQL Original Statement", true, "SQL_Original_Statement"},
      {"a<b c", true, "a&lt;b_c"},
      {std::string("\x01\t\n\xc3\xa9\xff", 6), false, std::string("\x01\t\n\xc3\xa9\xff", 6)},
      {std::string("a\0b", 3), false, std::string("a\0b", 3)},
      {"&&", false, "&amp;&amp;"},
      {"", false, ""},
  };
  for (const quoted_case &c : cases) {
    CapturedOutput out;
    print_quoted_xml(out.file(), c.in.data(), c.in.size(), c.attribute_name);
    EXPECT_EQ(out.text(), c.out) << "input: " << c.in;
  }
}

TEST(PrintQuotedXml, WritesOnlyTheGivenLength) {
  CapturedOutput out;
  // Length 3 ends right on the '<', which must still be escaped in full, while the "cd" behind it
  // must not show up.
  print_quoted_xml(out.file(), "ab<cd", 3, false);
  EXPECT_EQ(out.text(), "ab&lt;");
}

// The escaping one byte at a time, as the block scan must reproduce it.
std::string quoted_byte_by_byte(const std::string &in) {
  std::string out;
  for (char c : in) {
    // There is no case for spaces, so this is a reference for calls with attribute_name false and
    // not for attribute names.
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Inputs that stress the block scan: every length around the block sizes,
// each special at every offset, and the bytes one bit away from a special
// ('=', '?', '$', '\'', and the same with the high bit set).
std::vector<std::string> block_scan_inputs() {
  std::vector<std::string> inputs;
  const std::string specials = "<>&\"";
  // The length 11 keeps the final NUL, which the literal alone would lose. \xbc is '<' (0x3c) with
  // the high bit set, and \xbe, \xa2 and \xa6 are the same for '>', '"' and '&', so a comparison
  // that ignores the high bit would wrongly escape them.
  const std::string near_misses = std::string("=?$'\x3d\xbc\xbe\xa2\xa6 \0", 11);
  // Going to 70 meets the sizes 16, 32 and 64 from just below to just above. A length adds 2 + 4 *
  // len strings, 282 of them at length 70. The near miss changes with the length: 12 % 11 is 1, so
  // length 12 gives twelve '?'.
  for (size_t len = 0; len <= 70; len++) {
    inputs.push_back(std::string(len, 'a'));
    inputs.push_back(std::string(len, near_misses[len % near_misses.size()]));
    for (size_t at = 0; at < len; at++)
      for (char c : specials) {
        std::string s(len, 'x');
        s[at] = c;
        inputs.push_back(s);
      }
  }
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 gen(15);
  const std::string alphabet = specials + near_misses + "abc\n\t";
  for (int i = 0; i < 2000; i++) {
    std::string s(gen() % 200, '\0');
    // Odd rounds are sparse: about 15 of 16 bytes are 'z', which leaves long plain stretches
    // between the rest. Even rounds draw each byte from the alphabet, so specials and near misses
    // crowd into the same block.
    bool sparse = i % 2;
    for (char &c : s)
      c = sparse && gen() % 16 ? 'z' : alphabet[gen() % alphabet.size()];
    inputs.push_back(s);
  }
  for (int i = 0; i < 500; i++) {
    std::string s(gen() % 100, '\0');
    for (char &c : s) c = static_cast<char>(gen() & 0xff);
    inputs.push_back(s);
  }
  return inputs;
}

TEST(PrintQuotedXml, BlockScanMatchesTheByteByByteEscaping) {
  for (const std::string &in : block_scan_inputs()) {
    const std::string want = quoted_byte_by_byte(in);
    // Unaligned starts too: the value sits one byte into its buffer.
    const std::string shifted = "<" + in;
    CapturedOutput out;
    // The byte before the start is a '<', so a writer that begins too early shows up as an extra
    // "&lt;".
    print_quoted_xml(out.file(), shifted.data() + 1, in.size(), false);
    ASSERT_EQ(out.text(), want) << "input of " << in.size() << " bytes";
    // The text already in the string must survive, since the function appends and does not
    // overwrite.
    std::string appended = "kept";
    append_quoted_xml(appended, nullptr, in.data(), in.size());
    ASSERT_EQ(appended, "kept" + want);
    const char *first = find_xml_special(in.data(), in.data() + in.size());
    // Without a special, find_first_of returns npos and min turns that into the input's length.
    // The scan therefore has to return its end pointer on a miss, and also on empty input.
    ASSERT_EQ(static_cast<size_t>(first - in.data()), std::min(in.size(), in.find_first_of("<>&\"")));
  }
}

TEST(PrintBlobAsHex, EveryByteValueAtEveryLengthAndOffset) {
  std::string all;
  for (int c = 0; c < 256; c++) all += static_cast<char>(c);
  // Doubling to 512 bytes lets runs continue past 0xff. The furthest fixed run ends at 16 + 255 =
  // 271, well inside the buffer, and the last length in the list runs exactly to its end.
  all += all;
  static const char digits[] = "0123456789ABCDEF";
  for (size_t start = 0; start < 17; start++)
    for (size_t len : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{33},
                       size_t{255}, all.size() - start}) {
      std::string want;
      for (size_t i = start; i < start + len; i++) {
        unsigned char c = static_cast<unsigned char>(all[i]);
        // 0xab gives digits[10] and digits[11], "AB". The byte has to be unsigned here, as a
        // negative char would index before the table.
        want += digits[c >> 4];
        want += digits[c & 15];
      }
      CapturedOutput out;
      print_blob_as_hex(out.file(), all.data() + start, len);
      ASSERT_EQ(out.text(), want) << "start " << start << ", length " << len;
    }
}

TEST(PrintXmlTag, WritesAttributesInOrderUntilTheEndMark) {
  // Attributes come in pairs: a name that already ends in '=', then a value, which the writer
  // quotes and escapes. The end mark closes the list and is needed even when no attribute is
  // given, as in the third call.
  CapturedOutput out;
  print_xml_tag(out.file(), nullptr, "\t\t", "", "field", "name=", "a\"b", "xsi:type=",
                "xs:hexBinary", XML_END_OF_ATTRIBUTES);
  print_xml_tag(out.file(), nullptr, "", "\n", "database", "name=", "x&y",
                XML_END_OF_ATTRIBUTES);
  print_xml_tag(out.file(), nullptr, "\t", "\n", "events", XML_END_OF_ATTRIBUTES);
  EXPECT_EQ(out.text(),
            "\t\t<field name=\"a&quot;b\" xsi:type=\"xs:hexBinary\">"
            "<database name=\"x&amp;y\">\n"
            "\t<events>\n");
}

TEST(PrintXmlNullTag, WritesANilElement) {
  CapturedOutput out;
  // The element name and attribute name share one argument, which is written as it stands; the
  // escaping applies to the value after it.
  print_xml_null_tag(out.file(), nullptr, "\t\t", "field name=", "a <b>", "\n");
  EXPECT_EQ(out.text(), "\t\t<field name=\"a &lt;b&gt;\" xsi:nil=\"true\" />\n");
}

TEST(PrintXmlCdata, SplitsEveryEndMarker) {
  // An end marker in the text is cut before its '>': the "]]" stays in the open section, "]]>"
  // closes that, and a new section takes the '>'. In "]]]>" the first bracket is ordinary text. A
  // trailing "]]" needs no cut, because a newline separates it from the closing mark.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"BEGIN END", "<![CDATA[\nBEGIN END\n]]>\n"},
      {"x]]>y", "<![CDATA[\nx]]]]><![CDATA[>y\n]]>\n"},
      {"]]>]]>", "<![CDATA[\n]]]]><![CDATA[>]]]]><![CDATA[>\n]]>\n"},
      {"]]]>", "<![CDATA[\n]]]]]><![CDATA[>\n]]>\n"},
      {"a]]", "<![CDATA[\na]]\n]]>\n"},
      {"<&>", "<![CDATA[\n<&>\n]]>\n"},
  };
  for (const auto &c : cases) {
    CapturedOutput out;
    print_xml_cdata(out.file(), nullptr, c.first.data(), c.first.size());
    EXPECT_EQ(out.text(), c.second) << "input: " << c.first;
  }
}

TEST(PrintXmlComment, NeverWritesTwoDashesInARow) {
  // XML forbids two dashes in a row inside a comment, so a run of any length shrinks to one. A
  // single dash at the end may stay, as the space before the closing mark keeps them apart.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "<!-- plain text -->\n"},
      {"a--b", "<!-- a-b -->\n"},
      {"a---b", "<!-- a-b -->\n"},
      {"\n--\n-- Table structure\n--\n", "<!-- \n-\n- Table structure\n-\n -->\n"},
      {"end-", "<!-- end- -->\n"},
      {"--", "<!-- - -->\n"},
  };
  for (const auto &c : cases) {
    CapturedOutput out;
    print_xml_comment(out.file(), nullptr, c.first.size(), c.first.c_str());
    EXPECT_EQ(out.text(), c.second) << "input: " << c.first;
  }
}

TEST(PrintXmlComment, StopsAtTheGivenLength) {
  CapturedOutput out;
  print_xml_comment(out.file(), nullptr, 3, "ab--cd");
  EXPECT_EQ(out.text(), "<!-- ab- -->\n");  // the dash after the cut is not looked at
}

// A result with one current row, built the way the client library leaves
// an unbuffered result after a fetch.
class fake_result {
 public:
  // Keeps the given pointers and does not copy the text, so names and values must outlive the
  // object, as string literals do. Both lists must be equally long, since values is indexed by the
  // count of names. A null value gets length 0 just like an empty string, so the pointer alone
  // tells them apart.
  fake_result(std::vector<const char *> names, std::vector<const char *> values) {
    names_ = std::move(names);
    for (const char *v : values) values_.push_back(const_cast<char *>(v));
    values_.push_back(nullptr);
    fields_.resize(names_.size());
    for (size_t i = 0; i < names_.size(); i++) {
      fields_[i].name = const_cast<char *>(names_[i]);
      fields_[i].name_length = static_cast<unsigned int>(strlen(names_[i]));
      lengths_.push_back(values[i] ? strlen(values[i]) : 0);
    }
    // Taken after the vectors reached their final size, because growing them would move their
    // storage. These pointers lead into the object's own members, so a copy of it would still
    // refer to the arrays of the original.
    res_.fields = fields_.data();
    res_.field_count = static_cast<unsigned int>(fields_.size());
    res_.lengths = lengths_.data();
    res_.current_row = values_.data();
    // This is one past the last field, so a writer that does not rewind first would find no column
    // names.
    res_.current_field = res_.field_count;  // as left by an earlier walk
    row_ = values_.data();
  }
  NUVRA_RES *res() { return &res_; }
  char ***row() { return &row_; }

 private:
  std::vector<const char *> names_;
  std::vector<char *> values_;
  std::vector<NUVRA_FIELD> fields_;
  std::vector<unsigned long> lengths_;
  NUVRA_RES res_{};
  char **row_ = nullptr;
};

TEST(PrintXmlRow, LeavesOutNullColumnsAndRewindsTheFields) {
  // The null Default must vanish from the element. An empty string is different and stays as an
  // attribute, like sql_mode in the next test.
  fake_result r({"Field", "Type", "Default", "Extra"},
                {"id", "int(11)", nullptr, "a&b"});
  CapturedOutput out;
  print_xml_row(out.file(), nullptr, "field", r.res(), r.row(), nullptr);
  EXPECT_EQ(out.text(), "\t\t<field Field=\"id\" Type=\"int(11)\" Extra=\"a&amp;b\" />\n");
}

TEST(PrintXmlRow, StatementColumnBecomesCdata) {
  // The statement sits in the middle of the row, yet character_set_client after it must still land
  // in the start tag, so the statement's text can only follow once the other columns are written.
  fake_result r({"Trigger", "sql_mode", "SQL Original Statement", "character_set_client"},
                {"trg", "", "BEGIN SET @a=']]>'; END", "utf8mb4"});
  CapturedOutput out;
  print_xml_row(out.file(), nullptr, "trigger", r.res(), r.row(), "SQL Original Statement");
  EXPECT_EQ(out.text(),
            "\t\t<trigger Trigger=\"trg\" sql_mode=\"\" character_set_client=\"utf8mb4\">\n"
            "<![CDATA[\nBEGIN SET @a=']]]]><![CDATA[>'; END\n]]>\n"
            "\t\t</trigger>\n");
}

TEST(PrintXmlRow, EmptyOrNullStatementGivesAnEmptyElement) {
  for (const char *stmt : {static_cast<const char *>(""), static_cast<const char *>(nullptr)}) {
    fake_result r({"Name", "Create Event"}, {"ev", stmt});
    CapturedOutput out;
    print_xml_row(out.file(), nullptr, "event", r.res(), r.row(), "Create Event");
    EXPECT_EQ(out.text(), "\t\t<event Name=\"ev\" />\n");
  }
}

TEST(PrintXmlRow, ColumnNamesWithSpacesBecomeUnderscores) {
  // Only the names take underscores; the space in the value "CREATE x" stays.
  fake_result r({"Database Collation", "Create Procedure"}, {"utf8mb4_bin", "CREATE x"});
  CapturedOutput out;
  print_xml_row(out.file(), nullptr, "routine", r.res(), r.row(), nullptr);
  EXPECT_EQ(out.text(),
            "\t\t<routine Database_Collation=\"utf8mb4_bin\" Create_Procedure=\"CREATE x\" />\n");
}

TEST(PrintBlobAsHex, TwoUpperCaseDigitsPerByte) {
  CapturedOutput out;
  print_blob_as_hex(out.file(), "\x00\x0a\xab\xff", 4);
  EXPECT_EQ(out.text(), "000AABFF");
}

// Every writer checks the server's texts it writes with its source's rule:
// what passes is written as without a source, what fails gets the
// replacement, and the source's object is warned about once.
TEST(XmlWritersWithASource, ReplaceWhatXmlCannotCarryAndWarnOnce) {
  const CHARSET_INFO *utf8mb4 = get_charset_by_csname("utf8mb4", CS_PRIMARY, 0);
  const std::string R = "\xef\xbf\xbd";
  // The write function runs three times per case, so a run must not affect the next. The row case
  // builds its fake_result inside the lambda for that reason: each run starts with a fresh field
  // position.
  struct writer_case {
    const char *what;
    std::function<void(DUMP_FILE *, xml_source *)> write;
    std::string clean, fixed;  // the output without and with a source
  } cases[] = {
      {"attribute value",
       [](DUMP_FILE *f, xml_source *s) {
         print_xml_tag(f, s, "\t", "\n", "table_structure", "name=", "t\x01<", "xsi:type=",
                       "ok", XML_END_OF_ATTRIBUTES);
       },
       "\t<table_structure name=\"t\x01&lt;\" xsi:type=\"ok\">\n",
       "\t<table_structure name=\"t" + R + "&lt;\" xsi:type=\"ok\">\n"},
      {"nil field name",
       [](DUMP_FILE *f, xml_source *s) {
         print_xml_null_tag(f, s, "\t\t", "field name=", "c\xff", "\n");
       },
       "\t\t<field name=\"c\xff\" xsi:nil=\"true\" />\n",
       "\t\t<field name=\"c" + R + "\" xsi:nil=\"true\" />\n"},
      {"row names, values and statement",
       [](DUMP_FILE *f, xml_source *s) {
         fake_result r({"Trig\x02ger", "sql_mode", "SQL Original Statement"},
                       {"tr\x1b", "", "SET @a='\x0b]]>'"});
         print_xml_row(f, s, "trigger", r.res(), r.row(), "SQL Original Statement");
       },
       "\t\t<trigger Trig\x02ger=\"tr\x1b\" sql_mode=\"\">\n<![CDATA[\nSET @a='\x0b]]]]><![CDATA[>'"
       "\n]]>\n\t\t</trigger>\n",
       "\t\t<trigger Trig" + R + "ger=\"tr" + R + "\" sql_mode=\"\">\n<![CDATA[\nSET @a='" + R +
           "]]]]><![CDATA[>'\n]]>\n\t\t</trigger>\n"},
      {"comment",
       [](DUMP_FILE *f, xml_source *s) { print_xml_comment(f, s, 6, "a--\x07-b"); },
       "<!-- a-\x07-b -->\n", "<!-- a-" + R + "-b -->\n"},
      {"cdata",
       [](DUMP_FILE *f, xml_source *s) { print_xml_cdata(f, s, "x\xed\xa0\x80", 4); },
       "<![CDATA[\nx\xed\xa0\x80\n]]>\n", "<![CDATA[\nx" + R + R + R + "\n]]>\n"},
  };
  for (const writer_case &c : cases) {
    SCOPED_TRACE(c.what);
    CapturedOutput plain;
    c.write(plain.file(), nullptr);
    EXPECT_EQ(plain.text(), c.clean) << "no source: written as it is";

    // Made anew for each case, since warned stays set after the first replacement and would
    // silence the cases that follow.
    xml_source src = xml_source_for(utf8mb4, "table", "db", "t");
    CapturedOutput out;
    testing::internal::CaptureStderr();
    // Both writes fall under one capture: the text is repaired each time, but the second write
    // finds the warning already given, so stderr holds it once.
    c.write(out.file(), &src);
    c.write(out.file(), &src);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.text(), c.fixed + c.fixed);
    EXPECT_EQ(err, xml_changed_text_warning(src)) << "one warning per object";
    EXPECT_TRUE(src.warned);
  }
}

TEST(XmlWritersWithASource, TextsThatPassAreByteIdenticalAndQuiet) {
  const CHARSET_INFO *utf8mb4 = get_charset_by_csname("utf8mb4", CS_PRIMARY, 0);
  xml_source src = xml_source_for(utf8mb4, "table", "db", "t");
  // Tab, newline and two-byte characters are allowed in XML, so a source must change nothing here.
  // The markup is still escaped, as that does not depend on the source.
  fake_result r({"Field", "Comment"}, {"caf\xc3\xa9", "tab\tline\nfeed \"q\" <&>"});
  CapturedOutput with, without;
  testing::internal::CaptureStderr();
  print_xml_row(with.file(), &src, "field", r.res(), r.row(), nullptr);
  print_xml_tag(with.file(), &src, "", "\n", "database", "name=", "\xe6\x97\xa5", XML_END_OF_ATTRIBUTES);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  print_xml_row(without.file(), nullptr, "field", r.res(), r.row(), nullptr);
  print_xml_tag(without.file(), nullptr, "", "\n", "database", "name=", "\xe6\x97\xa5",
                XML_END_OF_ATTRIBUTES);
  EXPECT_EQ(with.text(), without.text());
  EXPECT_FALSE(src.warned);
}

}  // namespace
