// Lookups in the character-set registry: names, numbers, aliases, the set of
// compiled collations, error reports, the directory, and registration of
// collations described by files.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "m_ctype.h"
#include "vq_sys.h"

namespace {

// Texts passed to the error hook, in the order they arrive. SetUp empties the list, so counts and
// indexes belong to one test. Nothing locks it: a test that reports from a second thread must join
// that thread before reading.
std::vector<std::string> messages;
void capture(const char *text, myf) { messages.push_back(text); }

// Every test starts from a fresh registry that reads no description files.
class Registry : public ::testing::Test {
 protected:
  // The directory is set before free_charsets so that the next lookup, which initialises the
  // registry again, already works with the missing directory. The tests then see only what is
  // compiled in, plus what they add themselves.
  void SetUp() override {
    saved_hook_ = vq_error_handler_hook;
    vq_error_handler_hook = capture;
    messages.clear();
    charsets_dir = "/nonexistent-charsets-dir";
    free_charsets();
  }
  // A test may have pointed charsets_dir at a string of its own, which is gone by now, so the
  // pointer is replaced rather than read. A null directory selects the default one, and freeing
  // the registry keeps records added by this test from reaching the next.
  void TearDown() override {
    vq_error_handler_hook = saved_hook_;
    charsets_dir = nullptr;
    free_charsets();
  }
  // The hook in force before the test, put back by TearDown.
  vq_error_hook_t saved_hook_;
};

// Pairs a name with the collation number it must lead to. Zero can stand for a miss because the
// number lookups return 0 for an unknown name and no collation has that number.
struct NameCase {
  const char *name;
  unsigned expected;  // 0: not found
};

// The pointer lookup and the number lookup must agree on every name, whatever its case. "utf8mb3"
// is an alias and leads to the same number 33 as "utf8".
TEST_F(Registry, LookupBySetName) {
  const NameCase cases[] = {
      {"UTF8", 33},   {"utf8", 33},    {"utf8mb3", 33}, {"UTF8MB3", 33}, {"utf8mb4", 45},
      {"binary", 63}, {"latin1", 8},   {"LATIN1", 8},   {"ucs2", 35},    {"utf16", 54},
      {"utf16le", 56}, {"utf32", 60},  {"big5", 1},     {"sjis", 13},    {"cp932", 95},
      {"gbk", 28},    {"gb2312", 24},  {"gb18030", 248}, {"euckr", 19},  {"ujis", 12},
      {"eucjpms", 97}, {"tis620", 18},
      // Only a non-default collation is compiled in; the set needs its files.
      {"latin2", 0},  {"cp1250", 0},   {"cp1251", 0},   {"", 0},         {"utf8mb", 0},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    CHARSET_INFO *cs = get_charset_by_csname(c.name, CS_PRIMARY, 0);
    // A miss shows as null from one function and 0 from the other. The continue keeps the checks
    // below from dereferencing null.
    if (!c.expected) {
      EXPECT_EQ(cs, nullptr);
      EXPECT_EQ(get_charset_number(c.name, CS_PRIMARY), 0u);
      continue;
    }
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->number, c.expected);
    // A record handed out by the lookup has already been made ready for use, so callers need no
    // further step.
    EXPECT_TRUE(cs->state & CS_READY);
    EXPECT_EQ(get_charset_number(c.name, CS_PRIMARY), c.expected);
  }
  CHARSET_INFO *bin = get_charset_by_csname("binary", CS_PRIMARY, 0);
  ASSERT_NE(bin, nullptr);
  // For the binary set, the collation and the set share one name.
  EXPECT_STREQ(bin->csname, "binary");
  EXPECT_STREQ(bin->name, "binary");
  // A set looked up by its binary collation.
  CHARSET_INFO *utf8bin = get_charset_by_csname("utf8", CS_BINSORT, 0);
  // The flag picks among the collations of one set: for "utf8", CS_PRIMARY gives 33 and CS_BINSORT
  // gives 83.
  ASSERT_NE(utf8bin, nullptr);
  EXPECT_EQ(utf8bin->number, 83u);
}

// A thread whose reports are quiet looks up as before and reports nothing;
// the other threads go on reporting.
TEST_F(Registry, QuietReportsAreThePerThreadSwitchOnly) {
  // The call returns the previous setting: false here, true at the second call below. That second
  // call also switches reports back on for this thread, which later tests need.
  EXPECT_FALSE(vq_set_thread_charset_reports_quiet(true));
  EXPECT_EQ(get_charset_by_csname("no_such_set", CS_PRIMARY, MYF(VQ_REPORT_ERRORS)), nullptr);
  EXPECT_EQ(get_charset_by_name("no_such_collation", MYF(VQ_REPORT_ERRORS)), nullptr);
  // Quiet affects only the reports; a lookup that succeeds still returns its record.
  EXPECT_NE(get_charset_by_csname("utf8mb4", CS_PRIMARY, MYF(VQ_REPORT_ERRORS)), nullptr);
  EXPECT_TRUE(messages.empty());
  std::thread other([] { get_charset_by_csname("no_such_set", CS_PRIMARY, MYF(VQ_REPORT_ERRORS)); });
  // The join must come before messages is read, since the other thread appends to it without a
  // lock.
  other.join();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("'no_such_set'"), std::string::npos);
  EXPECT_TRUE(vq_set_thread_charset_reports_quiet(false));
  get_charset_by_csname("no_such_set", CS_PRIMARY, MYF(VQ_REPORT_ERRORS));
  // One message came from the other thread and one from this thread after its reports were
  // switched on again.
  EXPECT_EQ(messages.size(), 2u);
}

// The prefix "utf8mb3_" is read as "utf8_", so "utf8mb3_bin" finds 83. The alias needs a collation
// name after it and counts only at the start: "utf8mb3_" and "utf8mb4mb3_bin" find nothing.
TEST_F(Registry, LookupByCollationName) {
  const NameCase cases[] = {
      {"utf8_general_ci", 33},        {"UTF8_GENERAL_CI", 33},
      {"utf8mb3_bin", 83},            {"utf8mb3_general_ci", 33},
      {"UTF8MB3_unicode_ci", 192},    {"utf8_unicode_ci", 192},
      {"utf8_icelandic_ci", 193},     {"utf8_vietnamese_ci", 215},
      {"utf8_unicode_520_ci", 214},   {"utf8_general_nuvra500_ci", 223},
      {"utf8mb4_unicode_ci", 224},    {"utf8mb4_vietnamese_ci", 247},
      {"utf8mb4_general_ci", 45},     {"utf8mb4_bin", 46},
      {"ucs2_unicode_ci", 128},       {"ucs2_vietnamese_ci", 151},
      {"ucs2_general_nuvra500_ci", 159}, {"utf16_unicode_ci", 101},
      {"utf16_vietnamese_ci", 124},   {"utf32_unicode_ci", 160},
      {"utf32_vietnamese_ci", 183},   {"gb18030_unicode_520_ci", 250},
      {"latin1_german2_ci", 31},      {"latin1_bin", 47},
      {"latin2_czech_cs", 2},         {"cp1250_czech_cs", 34},
      {"big5_bin", 84},               {"ujis_bin", 91},
      {"tis620_bin", 89},             {"utf16le_bin", 62},
      {"binary", 63},                 {"utf8mb4_unicode_520_ci", 246},
      {"no_such_collation", 0},       {"utf8mb3_", 0},
      {"utf8mb4mb3_bin", 0},          {"latin2_general_ci", 0},
  };
  for (const NameCase &c : cases) {
    SCOPED_TRACE(c.name);
    CHARSET_INFO *cs = get_charset_by_name(c.name, 0);
    // Asked for every name, missing ones included, where the answer must be 0.
    EXPECT_EQ(get_collation_number(c.name), c.expected);
    if (!c.expected) {
      EXPECT_EQ(cs, nullptr);
      continue;
    }
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->number, c.expected);
  }
  // utf8mb4 finds its general collation, not the rule-based one.
  EXPECT_STREQ(get_charset_by_csname("utf8mb4", CS_PRIMARY, 0)->name, "utf8mb4_general_ci");
}

TEST_F(Registry, LookupByNumber) {
  EXPECT_STREQ(get_charset(33, 0)->name, "utf8_general_ci");
  EXPECT_STREQ(get_charset(83, 0)->name, "utf8_bin");
  EXPECT_STREQ(get_charset(250, 0)->name, "gb18030_unicode_520_ci");
  // The lookup returns the compiled object itself, not a copy, so its address can be compared.
  EXPECT_EQ(get_charset(8, 0), &vq_charset_latin1);
  EXPECT_EQ(get_charset(0, 0), nullptr);
  // An empty slot among the low numbers gives null, just as numbers far beyond the table do below.
  EXPECT_EQ(get_charset(3, 0), nullptr);
  EXPECT_EQ(get_charset(2047, 0), nullptr);
  EXPECT_EQ(get_charset(2048, 0), nullptr);
  EXPECT_EQ(get_charset(100000, 0), nullptr);

  EXPECT_STREQ(get_charset_name(83), "utf8_bin");
  // Unlike get_charset, the name lookup does not return null for an unknown number but the
  // printable text "?".
  EXPECT_STREQ(get_charset_name(2048), "?");
  EXPECT_STREQ(get_charset_name(3), "?");
  EXPECT_STREQ(get_charset_name(0), "?");
  EXPECT_TRUE(messages.empty());
}

TEST_F(Registry, CompiledCollations) {
  // The loop below reads all_charsets directly, and free_charsets in SetUp has reset it, so one
  // lookup must fill the table first.
  get_charset(33, 0);  // initialises
  std::set<std::string> names;
  // Names of the collations flagged as having characters that can contain the backslash byte 5C.
  // In sjis, for example, 95 5C is one character, so a byte-wise reader would take its second half
  // for an escape.
  std::set<std::string> dangerous;
  int count = 0;
  for (unsigned i = 0; i < VQ_ALL_CHARSETS_SIZE; i++) {
    CHARSET_INFO *cs = all_charsets[i];
    // Collation numbers have gaps, so null slots are normal and are not counted.
    if (!cs) continue;
    count++;
    SCOPED_TRACE(cs->name);
    // A record's slot in the table is its own number; lookups by number depend on this.
    EXPECT_EQ(cs->number, i);
    EXPECT_TRUE(cs->state & CS_COMPILED);
    EXPECT_TRUE(cs->state & CS_AVAILABLE);
    EXPECT_TRUE(names.insert(cs->name).second) << "duplicate name";
    EXPECT_NE(cs->cset, nullptr);
    EXPECT_NE(cs->coll, nullptr);
    EXPECT_GE(cs->mbmaxlen, cs->mbminlen);
    // In GB18030 the first byte does not settle a character's length: after 81, a second byte of
    // 30 means four bytes and 40 means two. Two bytes are therefore expected here, and one for the
    // other sets.
    EXPECT_EQ(cs->mbmaxlenlen, strcmp(cs->csname, "gb18030") == 0 ? 2u : 1u);
    // Number 63 is the binary collation, which pads with a zero byte; the others pad with a space.
    EXPECT_EQ(cs->pad_char, i == 63 ? 0 : ' ');
    if (cs->escape_with_backslash_is_dangerous) dangerous.insert(cs->name);
    // Every compiled collation is usable through a lookup.
    EXPECT_EQ(get_charset(i, 0), cs);
  }
  // An exact count: adding or removing a compiled collation means changing this number too. No
  // description file can add to it, as the fixture's directory does not exist.
  EXPECT_EQ(count, 161);
  const std::set<std::string> expected_dangerous = {
      "big5_chinese_ci", "big5_bin",          "sjis_japanese_ci",   "sjis_bin",
      "gbk_chinese_ci",  "gbk_bin",           "cp932_japanese_ci",  "cp932_bin",
      "gb18030_chinese_ci", "gb18030_bin"};
  // Whole sets are compared, so a flag that is set on one collation too many fails just like a
  // missing one.
  EXPECT_EQ(dangerous, expected_dangerous);
  // Numbers 2 and 34 are the Czech collations latin2_czech_cs and cp1250_czech_cs, which compare
  // in several levels.
  EXPECT_EQ(get_charset(2, 0)->levels_for_compare, 4);
  EXPECT_EQ(get_charset(34, 0)->levels_for_compare, 2);
  // utf8mb4 (45) and utf32 (60) can hold characters above U+FFFF; utf8 (33), with at most three
  // bytes a character, cannot.
  EXPECT_TRUE(get_charset(45, 0)->state & CS_SUPPLEMENT);
  EXPECT_TRUE(get_charset(60, 0)->state & CS_SUPPLEMENT);
  EXPECT_FALSE(get_charset(33, 0)->state & CS_SUPPLEMENT);
}

// The comparison is by set, not by collation: 33, 83 and 192 all belong to utf8 and match, while
// 33 and 45 differ because utf8 and utf8mb4 are separate sets.
TEST_F(Registry, SameCharset) {
  EXPECT_TRUE(vq_charset_same(get_charset(33, 0), get_charset(83, 0)));
  EXPECT_TRUE(vq_charset_same(get_charset(33, 0), get_charset(192, 0)));
  EXPECT_TRUE(vq_charset_same(&vq_charset_latin1, &vq_charset_latin1));
  EXPECT_FALSE(vq_charset_same(get_charset(33, 0), get_charset(45, 0)));
  EXPECT_FALSE(vq_charset_same(&vq_charset_latin1, &vq_charset_bin));
}

TEST_F(Registry, ReportsFailedLookupsOnlyWhenAsked) {
  EXPECT_EQ(get_charset_by_csname("nosuchset", CS_PRIMARY, 0), nullptr);
  EXPECT_EQ(get_charset_by_name("nosuch_ci", 0), nullptr);
  EXPECT_EQ(get_charset(3, 0), nullptr);
  EXPECT_TRUE(messages.empty());

  EXPECT_EQ(get_charset_by_csname("nosuchset", CS_PRIMARY, VQ_REPORT_ERRORS), nullptr);
  EXPECT_EQ(get_charset_by_name("nosuch_ci", VQ_REPORT_ERRORS), nullptr);
  EXPECT_EQ(get_charset(3, VQ_REPORT_ERRORS), nullptr);
  EXPECT_EQ(get_charset(5000, VQ_REPORT_ERRORS), nullptr);
  // Four failed lookups give exactly four messages in call order, which the indexes below rely on.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0],
            "Character set 'nosuchset' is not a compiled character set and is not specified "
            "in the '/nonexistent-charsets-dir/Index.xml' file");
  EXPECT_EQ(messages[1],
            "Collation 'nosuch_ci' is not a compiled collation and is not specified in the "
            "'/nonexistent-charsets-dir/Index.xml' file");
  // A lookup by number has no name to report, so the message carries "#" and the number, also for
  // 5000, which lies beyond the table.
  EXPECT_EQ(messages[2],
            "Character set '#3' is not a compiled character set and is not specified in the "
            "'/nonexistent-charsets-dir/Index.xml' file");
  EXPECT_EQ(messages[3],
            "Character set '#5000' is not a compiled character set and is not specified in "
            "the '/nonexistent-charsets-dir/Index.xml' file");
}

TEST_F(Registry, CharsetsDir) {
  char buf[VQ_CHARSETS_DIR_BUFFER];
  charsets_dir = "/opt/sets";
  // A slash is added only when the directory does not already end in one.
  EXPECT_STREQ(get_charsets_dir(buf), "/opt/sets/");
  charsets_dir = "/opt/sets/";
  EXPECT_STREQ(get_charsets_dir(buf), "/opt/sets/");
  charsets_dir = nullptr;
  EXPECT_EQ(std::string(get_charsets_dir(buf)), std::string(NUVRA_CHARSETS_DIR_DEFAULT) + "/");
  // An empty directory counts as unset, like null, and gives the default.
  charsets_dir = "";
  EXPECT_EQ(std::string(get_charsets_dir(buf)), std::string(NUVRA_CHARSETS_DIR_DEFAULT) + "/");
  // An over-long directory is cut, and the result still ends in "/".
  std::string longdir(2000, 'd');
  // charsets_dir only points at the characters, so longdir must stay alive and unchanged while it
  // is in use.
  charsets_dir = longdir.c_str();
  get_charsets_dir(buf);
  // The result fills the buffer completely, leaving one byte for the terminator.
  EXPECT_EQ(strlen(buf), VQ_CHARSETS_DIR_BUFFER - 1);
  EXPECT_EQ(buf[strlen(buf) - 1], '/');
  // longdir is destroyed when the test body ends, before TearDown runs, so the pointer goes back
  // to a literal first.
  charsets_dir = "/nonexistent-charsets-dir";
}

// A single-byte set as a description file would give it.
struct ScratchSet {
  // One entry longer than the byte range: the entry for byte i is at i + 1, and entry 0 is an
  // extra leading one.
  unsigned char ctype[VQ_CS_CTYPE_TABLE_SIZE];
  unsigned char lower[256], upper[256], sort[256];
  uint16_t uni[256];
  char csname[32], name[32], comment[64];
  // Starts zeroed, so state, primary_number and binary_number are 0 unless a test sets them. Its
  // pointers lead into the arrays above, so the record is good only as long as this object lives,
  // and a copied ScratchSet would still point into the first one.
  CHARSET_INFO cs{};

  ScratchSet(const char *set, const char *coll, unsigned number) {
    for (int i = 0; i < 256; i++) {
      ctype[i + 1] = vq_charset_latin1.ctype[i + 1];
      lower[i] = (unsigned char)(i >= 'A' && i <= 'Z' ? i + 32 : i);
      upper[i] = (unsigned char)(i >= 'a' && i <= 'z' ? i - 32 : i);
      // Sorting by the upper-case form makes the collation case-insensitive: "a" (61) and "A" (41)
      // both get weight 41.
      sort[i] = upper[i];
      // ASCII maps to itself and the upper half to an unusual range, so byte C1 becomes 0x100 +
      // 0xC1 = 0x1C1. A conversion that gives this value can only have used this table.
      uni[i] = (uint16_t)(i < 0x80 ? i : 0x100 + i);
    }
    ctype[0] = 0;
    snprintf(csname, sizeof csname, "%s", set);
    snprintf(name, sizeof name, "%s", coll);
    snprintf(comment, sizeof comment, "test set");
    cs.number = number;
    cs.csname = csname;
    cs.name = name;
    cs.comment = comment;
    cs.ctype = ctype;
    cs.to_lower = lower;
    cs.to_upper = upper;
    cs.sort_order = sort;
    cs.tab_to_uni = uni;
  }
};

TEST_F(Registry, AddCollationRegistersCopies) {
  get_charset(33, 0);
  ScratchSet s("latin2", "latin2_general_ci", 9);
  // A primary number equal to the record's own number makes it the default collation of its set.
  // The CS_PRIMARY lookup below depends on it, since state carries no such flag.
  s.cs.primary_number = 9;
  EXPECT_EQ(add_collation(&s.cs), 0);
  // The scratch record is cleared for the next collation.
  EXPECT_EQ(s.cs.number, 0u);
  EXPECT_EQ(s.cs.name, nullptr);
  EXPECT_EQ(s.cs.sort_order, nullptr);
  EXPECT_EQ(s.cs.state, 0u);
  // Reusing the scratch buffers must not change what was registered.
  memset(s.sort, 0, sizeof s.sort);
  snprintf(s.csname, sizeof s.csname, "garbage");

  CHARSET_INFO *cs = get_charset_by_csname("latin2", CS_PRIMARY, 0);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->number, 9u);
  EXPECT_STREQ(cs->csname, "latin2");
  EXPECT_STREQ(cs->name, "latin2_general_ci");
  EXPECT_TRUE(cs->state & CS_LOADED);
  EXPECT_TRUE(cs->state & CS_AVAILABLE);
  EXPECT_TRUE(cs->state & CS_READY);
  EXPECT_FALSE(cs->state & CS_NONASCII);  // ASCII maps to itself
  // Bytes from 80 up map to characters outside ASCII, so the set is not purely ASCII.
  EXPECT_FALSE(cs->state & CS_PUREASCII);
  // "a" and "A" have the same weight, so the order is not case-sensitive.
  EXPECT_FALSE(cs->state & CS_CSSORT);
  EXPECT_EQ(vq_strcasecmp(cs, "abc", "ABC"), 0);
  // Trailing spaces do not count in this comparison, and case is folded by the sort order, so "ab"
  // equals "AB  ".
  EXPECT_EQ(cs->coll->strnncollsp(cs, (const unsigned char *)"ab", 2,
                                  (const unsigned char *)"AB  ", 4), 0);
  // The reverse Unicode map is built when the record is made ready.
  unsigned char out[2];
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x1C1, out, out + 2), 1);
  EXPECT_EQ(out[0], 0xC1);
  // No byte of the scratch table maps to 0x20AC, so the conversion reports failure instead of
  // writing a substitute.
  EXPECT_EQ(cs->cset->wc_mb(cs, 0x20AC, out, out + 2), VQ_CS_ILSEQ);
}

// add_collation returns 0 for records it ignores as well, so the return value proves little; each
// case looks in the registry to see what happened.
TEST_F(Registry, AddCollationEdgeCases) {
  get_charset(33, 0);
  // No name: ignored.
  ScratchSet unnamed("latin2", "", 9);
  EXPECT_EQ(add_collation(&unnamed.cs), 0);
  EXPECT_EQ(all_charsets[9], nullptr);
  // Numbers beyond the table: ignored.
  ScratchSet big("latin2", "latin2_big_ci", 5000);
  EXPECT_EQ(add_collation(&big.cs), 0);
  EXPECT_EQ(get_collation_number("latin2_big_ci"), 0u);
  // Number 0 and an unknown name: ignored.
  ScratchSet zero("latin2", "latin2_unknown_ci", 0);
  EXPECT_EQ(add_collation(&zero.cs), 0);
  EXPECT_EQ(get_collation_number("latin2_unknown_ci"), 0u);

  // Number 0 with a known name completes that record.
  ScratchSet names_only("koi8r", "koi8r_general_ci", 7);
  // Without tables the record is only a name and a number: it gets its slot but is not marked as
  // loaded.
  names_only.cs.ctype = names_only.cs.to_lower = names_only.cs.to_upper = nullptr;
  names_only.cs.sort_order = nullptr;
  names_only.cs.tab_to_uni = nullptr;
  names_only.cs.state = CS_PRIMARY;
  EXPECT_EQ(add_collation(&names_only.cs), 0);
  ASSERT_NE(all_charsets[7], nullptr);
  EXPECT_FALSE(all_charsets[7]->state & CS_LOADED);
  // This record has the tables but no number. It is matched by collation name, and its tables go
  // into slot 7.
  ScratchSet tables("koi8r", "koi8r_general_ci", 0);
  EXPECT_EQ(add_collation(&tables.cs), 0);
  EXPECT_TRUE(all_charsets[7]->state & CS_LOADED);
  EXPECT_EQ(get_charset_by_csname("koi8r", CS_PRIMARY, 0), all_charsets[7]);

  // A binary collation needs no sort order; a sort order with "a" between
  // "A" and "B" is case-sensitive.
  ScratchSet bin("koi8r", "koi8r_bin", 74);
  bin.cs.sort_order = nullptr;
  // A binary number equal to the record's own number marks it as the binary collation of its set.
  bin.cs.binary_number = 74;
  EXPECT_EQ(add_collation(&bin.cs), 0);
  CHARSET_INFO *b = get_charset(74, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(b->state & CS_BINSORT);
  EXPECT_TRUE(b->state & CS_LOADED);
  // Without a sort order the bytes themselves are compared, so "a" and "A" differ.
  EXPECT_NE(b->coll->strnncoll(b, (const unsigned char *)"a", 1, (const unsigned char *)"A", 1,
                               false), 0);
  ScratchSet cssort("koi8r", "koi8r_cs", 75);
  for (int i = 0; i < 256; i++) cssort.sort[i] = (unsigned char)i;
  // Starting from the identity order, the weights become "A" 65, "a" 66 and "B" 67, which places
  // the lower-case letter directly after its capital.
  cssort.sort['a'] = 'A' + 1;
  cssort.sort['B'] = 'A' + 2;
  EXPECT_EQ(add_collation(&cssort.cs), 0);
  EXPECT_TRUE(all_charsets[75]->state & CS_CSSORT);

  // A compiled record only takes names and comment from a file.
  ScratchSet compiled("latin1", "latin1_swedish_ci", 8);
  compiled.cs.state = CS_COMPILED | CS_PRIMARY;
  memset(compiled.sort, 0, sizeof compiled.sort);
  const unsigned char *sort_before = vq_charset_latin1.sort_order;
  EXPECT_EQ(add_collation(&compiled.cs), 0);
  // The scratch sort table was zeroed, but the compiled record must still point at the very table
  // it had before.
  EXPECT_EQ(vq_charset_latin1.sort_order, sort_before);
  EXPECT_STREQ(vq_charset_latin1.name, "latin1_swedish_ci");
  EXPECT_STREQ(vq_charset_latin1.csname, "latin1");

  // Unicode sets borrow the compiled handlers.
  ScratchSet uni("utf8mb4", "utf8mb4_test_ci", 255);
  EXPECT_EQ(add_collation(&uni.cs), 0);
  CHARSET_INFO *u = get_charset(255, 0);
  ASSERT_NE(u, nullptr);
  // The scratch record left mbmaxlen at 0, so the 4 comes from the compiled utf8mb4 support.
  EXPECT_EQ(u->mbmaxlen, 4u);
  EXPECT_TRUE(u->state & CS_UNICODE);
  EXPECT_EQ(u->cset, vq_charset_utf8mb4_unicode_ci.cset);
  const char emoji[] = "\xF0\x9F\x98\x80";
  EXPECT_EQ(u->cset->ismbchar(u, emoji, emoji + 4), 4u);
}

// Writes a file into a fresh temporary directory.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/charsets-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    // The files go first because rmdir removes only an empty directory.
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(dir_.c_str());
  }
  void write(const char *name, const std::string &text) {
    std::string path = dir_ + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    fputs(text.c_str(), f);
    fclose(f);
    // Remembered so that the destructor can delete the file.
    files_.push_back(path);
  }
  const std::string &dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// Writes f(0) to f(n - 1) as two-digit hex numbers, sixteen to a line, the form in which the
// description files hold their maps. The values must lie in 0 to FF, as a larger one would take
// more than two digits. f is a plain function pointer, so only lambdas without captures can be
// passed.
std::string hex_map(int n, int (*f)(int)) {
  std::string s;
  char buf[8];
  for (int i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%s%02X", i % 16 ? " " : "\n", f(i));
    s += buf;
  }
  return s + "\n";
}

// A set is described in two places: Index.xml gives names, numbers and flags, and the set's own
// file gives the tables. The test checks that the first is enough to find the number and that a
// full lookup brings in the second.
TEST_F(Registry, SetCompletedFromItsDescriptionFile) {
  TempDir tmp;
  tmp.write("Index.xml",
            "<?xml version='1.0' encoding=\"utf-8\"?>\n"
            "<charsets max-id=\"99\">\n"
            "<charset name=\"latin2\">\n"
            "  <family>Central European</family>\n"
            "  <description>ISO 8859-2 Central European</description>\n"
            "  <collation name=\"latin2_general_ci\" id=\"9\" order=\"Central European\">\n"
            "    <flag>primary</flag>\n"
            "  </collation>\n"
            "  <collation name=\"latin2_czech_cs\" id=\"2\"><flag>compiled</flag></collation>\n"
            "</charset>\n"
            "</charsets>\n");
  // Follows the table's layout: index 0 is the extra leading entry, and 1 to 256 belong to bytes 0
  // to 255, hence the 257 values written below.
  auto ctype = [](int i) { return i == 0 ? 0 : (int)vq_charset_latin1.ctype[i] & 0x7F; };
  auto lower = [](int i) { return i >= 'A' && i <= 'Z' ? i + 32 : i; };
  auto upper = [](int i) { return i >= 'a' && i <= 'z' ? i - 32 : i; };
  tmp.write("latin2.xml",
            "<?xml version='1.0' encoding=\"utf-8\"?>\n<charsets>\n<charset name=\"latin2\">\n"
            "<ctype><map>" + hex_map(257, +ctype) + "</map></ctype>\n"
            "<lower><map>" + hex_map(256, +lower) + "</map></lower>\n"
            "<upper><map>" + hex_map(256, +upper) + "</map></upper>\n"
            "<unicode><map>" + hex_map(256, [](int i) { return i; }) + "</map></unicode>\n"
            "<collation name=\"latin2_general_ci\"><map>" + hex_map(256, +upper) +
            "</map></collation>\n</charset>\n</charsets>\n");

  // Without the directory the set is unknown.
  EXPECT_EQ(get_charset_by_csname("latin2", CS_PRIMARY, 0), nullptr);

  charsets_dir = tmp.dir().c_str();
  // The lookup above has already initialised the registry with the missing directory. Only after
  // freeing it does the next lookup read the index from the new one.
  free_charsets();
  // Finding the number needs only the index, so this call does not load the tables.
  EXPECT_EQ(get_charset_number("latin2", CS_PRIMARY), 9u);
  ASSERT_NE(all_charsets[9], nullptr);
  EXPECT_FALSE(all_charsets[9]->state & CS_LOADED);  // only named by the index so far
  // Asking for the record itself loads the tables from latin2.xml. Reports are on so that a
  // failure shows its cause in the assertion below.
  CHARSET_INFO *cs = get_charset_by_csname("latin2", CS_PRIMARY, VQ_REPORT_ERRORS);
  ASSERT_NE(cs, nullptr) << (messages.empty() ? "" : messages[0]);
  EXPECT_EQ(cs->number, 9u);
  EXPECT_TRUE(cs->state & CS_LOADED);
  // The comment is the description text from Index.xml.
  EXPECT_STREQ(cs->comment, "ISO 8859-2 Central European");
  EXPECT_EQ(vq_strcasecmp(cs, "Prague", "PRAGUE"), 0);
  // The compiled Czech collation keeps its own tables.
  EXPECT_EQ(get_charset_by_name("latin2_czech_cs", 0), all_charsets[2]);
  EXPECT_TRUE(all_charsets[2]->state & CS_COMPILED);
  // The lookup of "latin2" ran with reports on, so an empty list means that it had nothing to
  // complain about.
  EXPECT_TRUE(messages.empty());
}

}  // namespace
