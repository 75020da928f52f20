// The XML writers with texts of the server's: attribute values of element
// starts, nil fields and rows, the statement column of a row as CDATA, and
// comments. Whatever the bytes, what is written is XML 1.0 text under the
// document's rule (no character XML cannot carry), every attribute value
// holds no raw '<' or '"' and only the four entities, no CDATA section
// holds "]]>" and no comment "--"; and read back, each value is the text
// given with exactly the replacements of append_xml_text_replaced (the
// text itself when it passed).
//
// Input: byte 0 the rule (its value modulo 3: utf8, utf8mb4, any other
// character set), then up to seven texts separated by 0x1E: two attribute
// values of an element start, a nil field's column name, a row's two values
// and its statement, a comment.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "nuvra.h"
#include "xml.h"
#include "xml_text.h"

namespace {

[[noreturn]] void fail(const char *what, std::string_view got) {
  fprintf(stderr, "fuzz_xml_writer: %s: [%.*s]\n", what, static_cast<int>(got.size()),
          got.data());
  abort();
}

int collect(void *ctx, const char *data, size_t n) {
  static_cast<std::string *>(ctx)->append(data, n);
  return 0;
}

// Everything the writers wrote while `write` ran.
template <typename Write>
std::string written(Write write) {
  std::string out;
  dump_sink sink;
  sink.write = collect;
  sink.ctx = &out;
  DUMP_FILE *f = dump_file_for_sink(sink);
  write(f);
  dump_file_close(f);
  return out;
}

std::string replaced(xml_text_rule rule, std::string_view text) {
  std::string out;
  append_xml_text_replaced(rule, text.data(), text.size(), &out);
  return out;
}

// The text an attribute value stands for, after checking its form.
std::string unescaped_attribute(std::string_view value) {
  static const char *const kEntities[][2] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}, {"&quot;", "\""}};
  std::string out;
  for (size_t i = 0; i < value.size();) {
    if (value[i] == '<' || value[i] == '"') fail("raw markup in an attribute value", value);
    if (value[i] != '&') {
      out += value[i++];
      continue;
    }
    bool known = false;
    for (const auto &e : kEntities) {
      if (value.substr(i).rfind(e[0], 0) == 0) {
        out += e[1];
        i += strlen(e[0]);
        known = true;
        break;
      }
    }
    if (!known) fail("a stray '&' in an attribute value", value);
  }
  return out;
}

// Checks that `doc` from position *at starts with `expect` and moves past it.
void expect_text(std::string_view doc, size_t *at, std::string_view expect) {
  if (doc.substr(*at, expect.size()) != expect) fail("unexpected framing", doc.substr(*at));
  *at += expect.size();
}

// Reads the attribute value starting at *at (after its opening quote) up to
// its closing quote and checks it stands for `given` after replacement.
void expect_value(xml_text_rule rule, std::string_view doc, size_t *at, std::string_view given) {
  size_t end = doc.find('"', *at);
  if (end == std::string_view::npos) fail("unterminated attribute value", doc.substr(*at));
  std::string_view value = doc.substr(*at, end - *at);
  if (unescaped_attribute(value) != replaced(rule, given)) fail("attribute value changed", value);
  *at = end + 1;
}

void check_element_start(xml_text_rule rule, std::string_view a, std::string_view b) {
  const std::string first(a), second(b);
  xml_source src = xml_source_for(nullptr, "table", "db", "t");
  src.rule = rule;
  const std::string doc = written([&](DUMP_FILE *f) {
    print_xml_tag(f, &src, "\t", "\n", "table_structure", "name=", first.c_str(), "xsi:type=",
                  second.c_str(), XML_END_OF_ATTRIBUTES);
  });
  if (!is_xml_text(rule, doc.data(), doc.size())) fail("element start is not XML text", doc);
  // Values end at their first zero byte, as the callers' strings do.
  size_t at = 0;
  expect_text(doc, &at, "\t<table_structure name=\"");
  expect_value(rule, doc, &at, first.c_str());
  expect_text(doc, &at, " xsi:type=\"");
  expect_value(rule, doc, &at, second.c_str());
  expect_text(doc, &at, ">\n");
  if (at != doc.size()) fail("trailing bytes", doc);
}

void check_null_tag(xml_text_rule rule, std::string_view name) {
  const std::string column(name);
  xml_source src = xml_source_for(nullptr, "table", "db", "t");
  src.rule = rule;
  const std::string doc = written([&](DUMP_FILE *f) {
    print_xml_null_tag(f, &src, "\t\t", "field name=", column.c_str(), "\n");
  });
  if (!is_xml_text(rule, doc.data(), doc.size())) fail("nil field is not XML text", doc);
  size_t at = 0;
  expect_text(doc, &at, "\t\t<field name=\"");
  expect_value(rule, doc, &at, column.c_str());
  expect_text(doc, &at, " xsi:nil=\"true\" />\n");
  if (at != doc.size()) fail("trailing bytes", doc);
}

void check_row(xml_text_rule rule, std::string_view v1, std::string_view v2,
               std::string_view statement) {
  // A result of one row as the client library leaves it after a fetch;
  // values are counted, so they may hold zero bytes.
  std::string values[3] = {std::string(v1), std::string(v2), std::string(statement)};
  char *row[4] = {values[0].data(), values[1].data(), values[2].data(), nullptr};
  unsigned long lengths[3] = {values[0].size(), values[1].size(), values[2].size()};
  NUVRA_FIELD fields[3] = {};
  const char *names[3] = {"Trigger", "sql_mode", "SQL Original Statement"};
  for (int i = 0; i < 3; i++) {
    fields[i].name = const_cast<char *>(names[i]);
    fields[i].name_length = static_cast<unsigned int>(strlen(names[i]));
  }
  NUVRA_RES res = {};
  res.fields = fields;
  res.field_count = 3;
  res.lengths = lengths;
  res.current_row = row;
  char **current = row;
  xml_source src = xml_source_for(nullptr, "trigger", "db", "t");
  src.rule = rule;
  const std::string doc = written([&](DUMP_FILE *f) {
    print_xml_row(f, &src, "trigger", &res, &current, "SQL Original Statement");
  });
  if (!is_xml_text(rule, doc.data(), doc.size())) fail("row is not XML text", doc);
  size_t at = 0;
  expect_text(doc, &at, "\t\t<trigger Trigger=\"");
  expect_value(rule, doc, &at, values[0]);
  expect_text(doc, &at, " sql_mode=\"");
  expect_value(rule, doc, &at, values[1]);
  if (values[2].empty()) {
    expect_text(doc, &at, " />\n");
  } else {
    expect_text(doc, &at, ">\n<![CDATA[\n");
    const std::string_view tail = "\n]]>\n\t\t</trigger>\n";
    if (doc.size() < at + tail.size() || doc.substr(doc.size() - tail.size()) != tail)
      fail("CDATA not closed", doc);
    std::string_view body(doc.data() + at, doc.size() - tail.size() - at);
    // Sections are split where "]]>" was; none may hold one itself.
    std::string joined;
    const std::string_view split = "]]><![CDATA[";
    for (size_t pos = 0;;) {
      size_t next = body.find(split, pos);
      std::string_view section = body.substr(pos, next == std::string_view::npos
                                                      ? std::string_view::npos
                                                      : next - pos);
      if (section.find("]]>") != std::string_view::npos) fail("]]> inside CDATA", body);
      joined += section;
      if (next == std::string_view::npos) break;
      pos = next + split.size();
    }
    if (joined != replaced(rule, values[2])) fail("statement changed", body);
    at = doc.size();
  }
  if (at != doc.size()) fail("trailing bytes", doc);
}

void check_comment(xml_text_rule rule, std::string_view text) {
  xml_source src = xml_source_for(nullptr, "a comment", nullptr, nullptr);
  src.rule = rule;
  const std::string doc =
      written([&](DUMP_FILE *f) { print_xml_comment(f, &src, text.size(), text.data()); });
  if (!is_xml_text(rule, doc.data(), doc.size())) fail("comment is not XML text", doc);
  if (doc.rfind("<!-- ", 0) != 0 || doc.size() < 10 ||
      doc.compare(doc.size() - 5, 5, " -->\n") != 0)
    fail("comment framing", doc);
  std::string_view body(doc.data() + 5, doc.size() - 10);
  if (body.find("--") != std::string_view::npos) fail("-- inside a comment", body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const xml_text_rule rules[] = {xml_text_rule::UTF8, xml_text_rule::UTF8MB4,
                                 xml_text_rule::CONTROLS_ONLY};
  const xml_text_rule rule = rules[data[0] % 3];
  std::vector<std::string_view> texts = fuzz::split(
      std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1), "\x1e", 7);
  texts.resize(7);
  check_element_start(rule, texts[0], texts[1]);
  check_null_tag(rule, texts[2]);
  check_row(rule, texts[3], texts[4], texts[5]);
  check_comment(rule, texts[6]);
  return 0;
}
