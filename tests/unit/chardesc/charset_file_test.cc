// The description-file reader: sections into the scratch record, the rules
// text of rule-based collations, file errors, and the generated files.

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "m_ctype.h"
#include "vq_sys.h"
#include "vq_xml.h"

namespace {

// What add_collation saw for one collation element.
struct Seen {
  // Members that capture does not fill keep these zeros and empty values, so a null pointer in the
  // record and an empty string look the same to a test.
  unsigned number = 0, primary = 0, binary = 0, state = 0;
  std::string csname, name, comment, tailoring;
  std::vector<unsigned char> ctype, lower, upper, sort;
  std::vector<uint16_t> uni;
};

// The add_collation and reporter callbacks get no user pointer, so they reach the running test
// through these globals. SetUp must point them at the fixture's vectors before anything is parsed.
std::vector<Seen> *g_seen;
std::vector<std::string> *g_warnings;
// How many more registrations succeed before capture refuses; -1 means it does not refuse. With 1,
// the first call records its collation and counts down to 0, and the second returns 1.
int g_fail_after = -1;

// Copies strings and tables by value, because the reader fills the same record again for the next
// collation and the tests look at the results only after the parse. A return of 1 makes the parse
// fail.
int capture(CHARSET_INFO *cs) {
  if (g_fail_after == 0) return 1;
  if (g_fail_after > 0) g_fail_after--;
  Seen s;
  s.number = cs->number;
  s.primary = cs->primary_number;
  s.binary = cs->binary_number;
  s.state = cs->state;
  if (cs->csname) s.csname = cs->csname;
  if (cs->name) s.name = cs->name;
  if (cs->comment) s.comment = cs->comment;
  if (cs->tailoring) s.tailoring = cs->tailoring;
  // The class table is indexed by byte value plus one, as in ctype[0xA1 + 1] further down, so 256
  // byte values need 257 entries. The other tables are indexed by the byte itself.
  if (cs->ctype) s.ctype.assign(cs->ctype, cs->ctype + 257);
  if (cs->to_lower) s.lower.assign(cs->to_lower, cs->to_lower + 256);
  if (cs->to_upper) s.upper.assign(cs->to_upper, cs->to_upper + 256);
  if (cs->sort_order) s.sort.assign(cs->sort_order, cs->sort_order + 256);
  if (cs->tab_to_uni) s.uni.assign(cs->tab_to_uni, cs->tab_to_uni + 256);
  g_seen->push_back(s);
  // The registry clears these after each collation; the reader relies on it.
  cs->number = cs->primary_number = cs->binary_number = cs->state = 0;
  // Only what belongs to one collation is reset. The set's name, comment, case tables and Unicode
  // table stay for the collations that follow. The tailoring is not reset here either, so the
  // empty text expected of utf8_plain_ci has to come from the reader.
  cs->name = nullptr;
  cs->sort_order = nullptr;
  return 0;
}

// A warning longer than 255 bytes is cut by vsnprintf, so a test can compare whole texts only
// below that length. The first argument is ignored.
void warn(int, const char *format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  g_warnings->push_back(buf);
}

class CharsetFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = &seen;
    g_warnings = &warnings;
    g_fail_after = -1;
    // Everything not assigned below starts as zero or null, which also makes loader.error an empty
    // string until a parse writes to it.
    memset(&loader, 0, sizeof(loader));
    loader.add_collation = capture;
    loader.reporter = warn;
    loader.mem_realloc = realloc;
    loader.mem_free = free;
  }
  // True means failure, as the parser returns it, hence the ASSERT_FALSE around inputs that should
  // load.
  bool parse(const std::string &text) { return vq_parse_charset_xml(&loader, text.data(), text.size()); }

  VQ_CHARSET_LOADER loader;
  std::vector<Seen> seen;
  std::vector<std::string> warnings;
};

TEST_F(CharsetFile, SectionsFillTheScratchRecord) {
  ASSERT_FALSE(parse(
      "<charsets><charset name='demo'>\n"
      "<description>A demonstration set that has a rather long description text here</description>\n"
      "<primary-id>7</primary-id><binary-id>8</binary-id>\n"
      "<upper><map>41 42\n43</map></upper>\n"
      "<collation name='demo_general_ci' id='7'><flag>primary</flag><map>05 06</map></collation>\n"
      "<collation name='demo_bin' id='8'><flag>bin</flag></collation>\n"
      "<collation name='demo_x' id='9'><flag>compiled</flag><order>ignored</order></collation>\n"
      "</charset></charsets>"))
      << loader.error;
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].csname, "demo");
  // The description has 64 characters and the reader keeps 63, so the expected comment ends in
  // "her" instead of "here".
  EXPECT_EQ(seen[0].comment, std::string("A demonstration set that has a rather long description text here").substr(0, 63));
  EXPECT_EQ(seen[0].name, "demo_general_ci");
  EXPECT_EQ(seen[0].number, 7u);
  // Both ids are given once, before the collations, and must already be in the record when the
  // first collation is registered.
  EXPECT_EQ(seen[0].primary, 7u);
  EXPECT_EQ(seen[0].binary, 8u);
  EXPECT_EQ(seen[0].state, (unsigned)CS_PRIMARY);
  // The map lists three values, split by a blank and by a newline, and they land in entries 0 to
  // 2. The vector has 256 entries because capture copies the whole table, however few values the
  // file gave.
  ASSERT_EQ(seen[0].upper.size(), 256u);
  EXPECT_EQ(seen[0].upper[0], 0x41);
  EXPECT_EQ(seen[0].upper[2], 0x43);
  EXPECT_EQ(seen[0].sort[1], 6);
  EXPECT_EQ(seen[1].state, (unsigned)CS_BINSORT);  // "bin" selects binary
  EXPECT_TRUE(seen[1].sort.empty());                // cleared by the registry
  // The order element leaves no trace: the state equals the compiled flag alone and no warning is
  // raised for the element.
  EXPECT_EQ(seen[2].state, (unsigned)CS_COMPILED);
  EXPECT_TRUE(warnings.empty());
}

TEST_F(CharsetFile, RulesBecomeTheTailoringText) {
  ASSERT_FALSE(parse(
      "<charsets><charset name='utf8'><collation name='utf8_test_ci' id='200'>"
      "<settings><strength>2</strength></settings><version>5.2.0</version>"
      "<rules><reset>a</reset><p>b</p><s>c</s><t>d</t><q>e</q><i>f</i>"
      "<reset><before>primary</before>g</reset><reset><last_non_ignorable/></reset>"
      "<pc>x\\u00E9\xC3\xA9</pc>"
      "<x><context>ch</context><p>h</p></x><x><s>k</s><extend>l</extend></x>"
      "</rules></collation>"
      "<collation name='utf8_plain_ci' id='201'/></charset></charsets>"))
      << loader.error;
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].tailoring,
            "[strength 2][version 5.2.0] &a<b<<c<<<d<<<<e=f &[before primary]g &[last non-ignorable]"
            "<x<\\u00E9<\xC3\xA9<ch|h<<k / l");
  EXPECT_EQ(seen[1].tailoring, "");  // a collation without rules gets none
}

TEST_F(CharsetFile, UnknownTagsAreWarnedAndIgnored) {
  ASSERT_FALSE(parse("<charsets><copyright>x</copyright><charset name='a'><collation name='a_ci' id='3'/></charset></charsets>"));
  // One warning for the whole element: its text x does not cause a second one.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Unknown LDML tag: 'charsets/copyright'");
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(CharsetFile, ParseErrorCarriesLineAndPosition) {
  EXPECT_TRUE(parse("<charsets>\n<charset name='a'>\n  <collation name='a_ci' id='3'/>\n</charsets>"));
  // Lines count from 1 here. Position 10 lies just behind the name: two characters for </ and
  // eight for charsets.
  EXPECT_STREQ(loader.error, "at line 4 pos 10: '</charsets>' unexpected ('</charset>' wanted)");
  EXPECT_EQ(seen.size(), 1u);  // registered before the fault: kept
}

TEST_F(CharsetFile, FailedRegistrationStopsTheParse) {
  // Lets a1 through and refuses a2, so the parse has to report failure with one collation
  // recorded.
  g_fail_after = 1;
  EXPECT_TRUE(parse("<charsets><charset name='a'><collation name='a1' id='3'/><collation name='a2' id='4'/>"
                    "<collation name='a3' id='5'/></charset></charsets>"));
  EXPECT_EQ(seen.size(), 1u);
}

// The caller has to unlink the returned path. The checks are EXPECT ones because ASSERT needs a
// function that returns void.
std::string temp_file(const std::string &content) {
  // An array and not a pointer to the literal, since mkstemp writes the final name over the X
  // characters.
  char path[] = "/tmp/charset-file-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
  close(fd);
  return path;
}

std::vector<std::string> *g_messages;
void capture_message(const char *text, myf) { g_messages->push_back(text); }

TEST_F(CharsetFile, FileReaderRefusesMissingOversizedAndBadFiles) {
  std::vector<std::string> messages;
  g_messages = &messages;
  // The hook is global to the process, so the previous one is kept to be put back at the end.
  vq_error_hook_t saved = vq_error_handler_hook;
  vq_error_handler_hook = capture_message;

  EXPECT_EQ(vq_read_charset_file(&loader, "/nonexistent/Index.xml", MYF(VQ_WME)), 1);
  // 1048577 is 1024 * 1024 + 1, one byte more than 1 MiB.
  std::string big = temp_file(std::string(1048577, ' '));
  EXPECT_EQ(vq_read_charset_file(&loader, big.c_str(), MYF(VQ_WME)), 1);
  EXPECT_TRUE(messages.empty());  // both are silent

  std::string bad = temp_file("<charsets>\n<charset>");
  EXPECT_EQ(vq_read_charset_file(&loader, bad.c_str(), MYF(VQ_WME)), 1);
  ASSERT_EQ(messages.size(), 1u);
  // The second line, <charset>, is nine characters long and the input ends behind it, which gives
  // position 9.
  EXPECT_EQ(messages[0], "Error while parsing '" + bad + "': at line 2 pos 9: unexpected END-OF-INPUT");

  std::string good = temp_file("<charsets><charset name='a'><collation name='a_ci' id='3'/></charset></charsets>");
  EXPECT_EQ(vq_read_charset_file(&loader, good.c_str(), MYF(VQ_WME)), 0);
  // The count also shows that the three refused files registered nothing.
  EXPECT_EQ(seen.size(), 1u);

  // The vector behind g_messages dies with this test, so a hook left installed would write through
  // a dangling pointer.
  vq_error_handler_hook = saved;
  unlink(big.c_str());
  unlink(bad.c_str());
  unlink(good.c_str());
}

// The shipped files are generated; reading them back must give the tables of
// the published encoding.
TEST_F(CharsetFile, GeneratedLatin2ReadsBack) {
  std::string dir = std::string(NUVRA_SOURCE_DIR) + "/share/charsets/";
  ASSERT_EQ(vq_read_charset_file(&loader, (dir + "latin2.xml").c_str(), 0), 0) << loader.error;
  ASSERT_EQ(seen.size(), 2u);
  const Seen &ci = seen[0];
  EXPECT_EQ(ci.csname, "latin2");
  EXPECT_EQ(ci.name, "latin2_general_ci");
  EXPECT_EQ(ci.uni[0xA1], 0x0104);  // A with ogonek
  EXPECT_EQ(ci.uni[0xB1], 0x0105);
  EXPECT_EQ(ci.lower[0xA1], 0xB1);
  EXPECT_EQ(ci.upper[0xB1], 0xA1);
  // The comparison is with the whole mask, so a stray extra class bit fails too.
  EXPECT_EQ(ci.ctype[0xA1 + 1], VQ_CT_U);
  EXPECT_EQ(ci.ctype[0xB1 + 1], VQ_CT_L);
  EXPECT_EQ(ci.ctype['0' + 1], VQ_CT_NMR | VQ_CT_X);
  EXPECT_EQ(ci.ctype[' ' + 1], VQ_CT_SPC | VQ_CT_B);
  EXPECT_EQ(ci.sort[0xA1], ci.sort[0xB1]);  // case-insensitive
  EXPECT_EQ(ci.sort['a'], ci.sort['A']);
  EXPECT_LT(ci.sort['A'], ci.sort[0xA1]);   // accented after its base letter
  EXPECT_LT(ci.sort[0xA1], ci.sort['B']);
  EXPECT_EQ(seen[1].name, "latin2_bin");
  EXPECT_EQ(seen[1].state, (unsigned)CS_BINSORT);

  // Both files define latin2_general_ci. Without clearing, the loop below would also match the
  // record from latin2.xml. The loader itself is used again as it is.
  seen.clear();
  ASSERT_EQ(vq_read_charset_file(&loader, (dir + "Index.xml").c_str(), 0), 0) << loader.error;
  // A search that matches nothing would run no check at all, so found has to be tested after the
  // loop.
  bool found = false;
  for (const Seen &s : seen)
    if (s.name == "latin2_general_ci") {
      found = true;
      EXPECT_EQ(s.number, 9u);
      EXPECT_EQ(s.csname, "latin2");
      EXPECT_EQ(s.state, (unsigned)CS_PRIMARY);
    }
  EXPECT_TRUE(found);
  // The message operand is evaluated only when the check fails, so warnings[0] is not read from an
  // empty vector.
  EXPECT_TRUE(warnings.empty()) << warnings[0];
}

}  // namespace
