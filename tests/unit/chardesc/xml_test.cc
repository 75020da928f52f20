// The description-file XML parser: callback order and paths, and the exact
// error texts and positions for malformed input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vq_xml.h"

namespace {

// Runs texts through the XML parser and compares what the callbacks saw, or the error it reports,
// with literal expectations. The handlers turn each call into one string in a list, which makes
// order, path and text comparable in a single step. parse() sets up a parser with these handlers,
// runs it, and copies events, error text and position out before freeing it. The last test drives
// the parser directly, because it needs a handler that fails.
struct Recorder {
  std::vector<std::string> events;
};

// The name comes as pointer and length, so the string is built from both and no terminating zero
// is relied on. Returning VQ_XML_OK lets the parse go on.
int on_enter(VQ_XML_PARSER *p, const char *s, size_t n) {
  static_cast<Recorder *>(p->user_data)->events.push_back("enter " + std::string(s, n));
  return VQ_XML_OK;
}
int on_value(VQ_XML_PARSER *p, const char *s, size_t n) {
  static_cast<Recorder *>(p->user_data)->events.push_back("value " + std::string(s, n));
  return VQ_XML_OK;
}
int on_leave(VQ_XML_PARSER *p, const char *s, size_t n) {
  static_cast<Recorder *>(p->user_data)->events.push_back("leave " + std::string(s, n));
  return VQ_XML_OK;
}

struct Parsed {
  int rc;
  std::string error;
  unsigned line;
  size_t pos;
  std::vector<std::string> events;
};

Parsed parse(const std::string &text, int flags = 0) {
  Recorder r;
  VQ_XML_PARSER p;
  vq_xml_parser_create(&p);
  // Has to follow the create call, since the parser is an uninitialised local until then.
  p.flags = flags;
  vq_xml_set_enter_handler(&p, on_enter);
  vq_xml_set_value_handler(&p, on_value);
  vq_xml_set_leave_handler(&p, on_leave);
  vq_xml_set_user_data(&p, &r);
  Parsed out;
  out.rc = vq_xml_parse(&p, text.data(), text.size());
  // Copied into a std::string while the parser still exists; the result is used after it has been
  // freed.
  out.error = vq_xml_error_string(&p);
  out.line = vq_xml_error_lineno(&p);
  out.pos = vq_xml_error_pos(&p);
  out.events = r.events;
  vq_xml_parser_free(&p);
  return out;
}

TEST(XmlParser, ReportsPathsAttributesAndText) {
  Parsed r = parse(
      "<?xml version='1.0' encoding=\"utf-8\"?>\n"
      "<!-- a comment -->\n"
      "<a x=\"  1 \" flag>\n  <b>  text  </b><c/><![CDATA[ raw <x> ]]><!-- again -->\n</a>\n");
  ASSERT_EQ(r.rc, VQ_XML_OK) << r.error;
  // The declaration is reported like an element with attributes, and comments and white space
  // between tags give no event. Attribute values and text lose their outer blanks, so "  1 "
  // arrives as 1, while CDATA keeps them. An attribute without a value, flag, gives enter and
  // leave with nothing between.
  std::vector<std::string> want = {
      "enter xml", "enter xml/version", "value 1.0", "leave xml/version",
      "enter xml/encoding", "value utf-8", "leave xml/encoding", "leave xml",
      "enter a", "enter a/x", "value 1", "leave a/x", "enter a/flag", "leave a/flag",
      "enter a/b", "value text", "leave a/b", "enter a/c", "leave a/c",
      "value  raw <x> ", "leave a"};
  EXPECT_EQ(r.events, want);
}

TEST(XmlParser, RelativeNamesAndUntrimmedText) {
  Parsed r = parse("<a><b> t </b></a>", VQ_XML_FLAG_RELATIVE_NAMES | VQ_XML_FLAG_SKIP_TEXT_NORMALIZATION);
  ASSERT_EQ(r.rc, VQ_XML_OK);
  // The inner element is reported as b instead of a/b, and its text keeps both blanks.
  std::vector<std::string> want = {"enter a", "enter b", "value  t ", "leave b", "leave a"};
  EXPECT_EQ(r.events, want);
}

TEST(XmlParser, LongPathsMoveToTheHeap) {
  std::string open, close, path;
  for (int i = 0; i < 60; i++) {
    std::string name = "element" + std::to_string(i);
    open += "<" + name + ">";
    // Each closing tag goes in front of the earlier ones, so the innermost element is closed
    // first.
    close = "</" + name + ">" + close;
    path += (i ? "/" : "") + name;
  }
  Parsed r = parse(open + "v" + close);
  ASSERT_EQ(r.rc, VQ_XML_OK) << r.error;
  // The 60 enter events take indexes 0 to 59, so the value is at 60 and the innermost leave at 61.
  // The full path has 589 bytes: 80 for the ten short names, 450 for the fifty longer ones and 59
  // slashes.
  EXPECT_EQ(r.events[60], "value v");
  EXPECT_EQ(r.events[59], "enter " + path);
  EXPECT_EQ(r.events[61], "leave " + path);
}

struct BadCase {
  const char *text;
  // An empty text marks input that must be accepted; line and pos are then not compared.
  const char *error;
  unsigned line;
  size_t pos;
};

TEST(XmlParser, MalformedInputGivesExactErrors) {
  // The position usually lies just behind the offending token: "<>" gives 2. For a wrong closing
  // tag it lies behind the name, before the >, so "<ab></ac>" gives 8. A comment that is never
  // closed counts as success.
  const BadCase cases[] = {
      {"<ab></ac>", "'</ac>' unexpected ('</ab>' wanted)", 0, 8},
      {"<a>\n  <b>", "unexpected END-OF-INPUT", 1, 5},
      {"</a>", "'</a>' unexpected (END-OF-INPUT wanted)", 0, 3},
      {"<a b=>", "'>' unexpected (ident or string wanted)", 0, 6},
      {"<?xml version='1'>", "'>' unexpected ('?' wanted)", 0, 18},
      {"<a/ x>", "IDENT unexpected ('>' wanted)", 0, 5},
      {"<>", "'>' unexpected (ident or '/' wanted)", 0, 2},
      {"</>", "'>' unexpected (ident wanted)", 0, 3},
      {"<a></a ?>", "'?' unexpected ('>' wanted)", 0, 8},
      {"<\x01>", "unknown token unexpected (ident or '/' wanted)", 0, 2},
      {"<a x='1' <", "'<' unexpected ('>' wanted)", 0, 10},
      {"<!-- open", "", 0, 0},
      {"<a>", "unexpected END-OF-INPUT", 0, 3},
      {"<a><b></a></b>", "'</a>' unexpected ('</b>' wanted)", 0, 9},
      {"<", "END-OF-INPUT unexpected (ident or '/' wanted)", 0, 1},
      {"<a b", "END-OF-INPUT unexpected ('>' wanted)", 0, 4},
  };
  for (const BadCase &c : cases) {
    Parsed r = parse(c.text);
    if (!*c.error) {
      EXPECT_EQ(r.rc, VQ_XML_OK) << c.text;
      continue;
    }
    EXPECT_EQ(r.rc, VQ_XML_ERROR) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
    EXPECT_EQ(r.pos, c.pos) << c.text;
  }
}

TEST(XmlParser, LongNamesAreCutInMessages) {
  std::string a(40, 'a'), b(40, 'b');
  Parsed r = parse("<" + a + "></" + b + ">");
  EXPECT_EQ(r.rc, VQ_XML_ERROR);
  // Names are cut to 31 characters; the brackets and the slash are not part of that count.
  EXPECT_EQ(r.error, "'</" + std::string(31, 'b') + ">' unexpected ('</" + std::string(31, 'a') +
                         ">' wanted)");
}

TEST(XmlParser, AnyByteStringIsSafe) {
  // Every prefix of a document, and byte patterns around each token kind,
  // must end in success or an error, never a read past the input.
  std::string doc = "<?xml version='1.0'?><a x=\"1\" y='2' z><![CDATA[c]]><!--k--><b>t</b></a>";
  // Runs from the empty string up to and including the whole document. Either outcome is accepted,
  // so the result is dropped.
  for (size_t n = 0; n <= doc.size(); n++) {
    std::string part = doc.substr(0, n);
    Parsed r = parse(part);
    (void)r;
  }
  // A fixed seed, so that a failure comes back with the same strings on the next run.
  unsigned seed = 12345;
  for (int i = 0; i < 2000; i++) {
    std::string s;
    for (int k = 0; k < 24; k++) {
      seed = seed * 1103515245 + 12345;
      static const char alphabet[] = "<>/?!='\"ab -[]CDATA\x80\xff\n";
      // The upper bits are taken because the low bits of such a generator repeat after short
      // periods. The - 1 keeps the literal's terminating zero out of the choice.
      s += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    parse(s);
  }
}

TEST(XmlParser, CallbackFailureStops) {
  VQ_XML_PARSER p;
  vq_xml_parser_create(&p);
  vq_xml_set_enter_handler(&p, [](VQ_XML_PARSER *, const char *, size_t) { return VQ_XML_ERROR; });
  const char text[] = "<a></a>";
  // The size leaves out the terminating zero, which would otherwise be parsed as input.
  EXPECT_EQ(vq_xml_parse(&p, text, sizeof(text) - 1), VQ_XML_ERROR);
  vq_xml_parser_free(&p);
}

}  // namespace
