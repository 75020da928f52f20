#include "xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../dump/capture.h"
#include "nuvra.h"

namespace {

struct quoted_case {
  std::string in;
  bool attribute_name;
  std::string out;
};

TEST(PrintQuotedXml, EscapesOnlyTheMarkupCharacters) {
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
  print_quoted_xml(out.file(), "ab<cd", 3, false);
  EXPECT_EQ(out.text(), "ab&lt;");
}

TEST(PrintXmlTag, WritesAttributesInOrderUntilTheEndMark) {
  CapturedOutput out;
  print_xml_tag(out.file(), "\t\t", "", "field", "name=", "a\"b", "xsi:type=",
                "xs:hexBinary", XML_END_OF_ATTRIBUTES);
  print_xml_tag(out.file(), "", "\n", "database", "name=", "x&y",
                XML_END_OF_ATTRIBUTES);
  print_xml_tag(out.file(), "\t", "\n", "events", XML_END_OF_ATTRIBUTES);
  EXPECT_EQ(out.text(),
            "\t\t<field name=\"a&quot;b\" xsi:type=\"xs:hexBinary\">"
            "<database name=\"x&amp;y\">\n"
            "\t<events>\n");
}

TEST(PrintXmlNullTag, WritesANilElement) {
  CapturedOutput out;
  print_xml_null_tag(out.file(), "\t\t", "field name=", "a <b>", "\n");
  EXPECT_EQ(out.text(), "\t\t<field name=\"a &lt;b&gt;\" xsi:nil=\"true\" />\n");
}

TEST(PrintXmlCdata, SplitsEveryEndMarker) {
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
    print_xml_cdata(out.file(), c.first.data(), c.first.size());
    EXPECT_EQ(out.text(), c.second) << "input: " << c.first;
  }
}

TEST(PrintXmlComment, NeverWritesTwoDashesInARow) {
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
    print_xml_comment(out.file(), c.first.size(), c.first.c_str());
    EXPECT_EQ(out.text(), c.second) << "input: " << c.first;
  }
}

TEST(PrintXmlComment, StopsAtTheGivenLength) {
  CapturedOutput out;
  print_xml_comment(out.file(), 3, "ab--cd");
  EXPECT_EQ(out.text(), "<!-- ab- -->\n");  // the dash after the cut is not looked at
}

// A result with one current row, built the way the client library leaves
// an unbuffered result after a fetch.
class fake_result {
 public:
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
    res_.fields = fields_.data();
    res_.field_count = static_cast<unsigned int>(fields_.size());
    res_.lengths = lengths_.data();
    res_.current_row = values_.data();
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
  fake_result r({"Field", "Type", "Default", "Extra"},
                {"id", "int(11)", nullptr, "a&b"});
  CapturedOutput out;
  print_xml_row(out.file(), "field", r.res(), r.row(), nullptr);
  EXPECT_EQ(out.text(), "\t\t<field Field=\"id\" Type=\"int(11)\" Extra=\"a&amp;b\" />\n");
}

TEST(PrintXmlRow, StatementColumnBecomesCdata) {
  fake_result r({"Trigger", "sql_mode", "SQL Original Statement", "character_set_client"},
                {"trg", "", "BEGIN SET @a=']]>'; END", "utf8mb4"});
  CapturedOutput out;
  print_xml_row(out.file(), "trigger", r.res(), r.row(), "SQL Original Statement");
  EXPECT_EQ(out.text(),
            "\t\t<trigger Trigger=\"trg\" sql_mode=\"\" character_set_client=\"utf8mb4\">\n"
            "<![CDATA[\nBEGIN SET @a=']]]]><![CDATA[>'; END\n]]>\n"
            "\t\t</trigger>\n");
}

TEST(PrintXmlRow, EmptyOrNullStatementGivesAnEmptyElement) {
  for (const char *stmt : {static_cast<const char *>(""), static_cast<const char *>(nullptr)}) {
    fake_result r({"Name", "Create Event"}, {"ev", stmt});
    CapturedOutput out;
    print_xml_row(out.file(), "event", r.res(), r.row(), "Create Event");
    EXPECT_EQ(out.text(), "\t\t<event Name=\"ev\" />\n");
  }
}

TEST(PrintXmlRow, ColumnNamesWithSpacesBecomeUnderscores) {
  fake_result r({"Database Collation", "Create Procedure"}, {"utf8mb4_bin", "CREATE x"});
  CapturedOutput out;
  print_xml_row(out.file(), "routine", r.res(), r.row(), nullptr);
  EXPECT_EQ(out.text(),
            "\t\t<routine Database_Collation=\"utf8mb4_bin\" Create_Procedure=\"CREATE x\" />\n");
}

TEST(PrintBlobAsHex, TwoUpperCaseDigitsPerByte) {
  CapturedOutput out;
  print_blob_as_hex(out.file(), "\x00\x0a\xab\xff", 4);
  EXPECT_EQ(out.text(), "000AABFF");
}

}  // namespace
