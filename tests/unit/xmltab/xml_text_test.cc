// Which values can stand as XML 1.0 element text in a dump of a given
// character set.

#include "xml_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "m_ctype.h"
#include "vq_sys.h"

namespace {

using R = xml_text_rule;

// The value is a std::string so that it can carry NUL bytes, and what names the case when an
// expectation fails. The field other holds the answer under CONTROLS_ONLY.
struct text_case {
  const char *what;
  std::string value;
  bool utf8, utf8mb4, other;  // the answer under each rule
};

// Takes ints because a value such as 0x89 does not fit a signed char, and a braced list of chars
// would reject it as narrowing.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// The UTF8 rule stops at three-byte characters, UTF8MB4 also takes four-byte ones, and
// CONTROLS_ONLY looks for control bytes alone, so bytes from 0x80 up pass it in any order. The PNG
// header fails under all three because of its 0x1a.
TEST(IsXmlText, AnswersByCharacterSetRule) {
  // Limits are tested from both sides, such as U+D7FF against U+D800 and U+FFFD against U+FFFE.
  // Some literals are split in two because a hex escape swallows all hex digits after it: "\xbe"
  // directly followed by "0123" would be one escape. In the case with a plain block, eight ASCII
  // bytes separate a first byte from its continuation, so a scan that skips such blocks must not
  // forget the open character.
  const std::vector<text_case> cases = {
      {"empty", "", true, true, true},
      {"printable ascii", "plain <text> & \"quotes\" ~\x7f", true, true, true},
      {"tab lf cr", "a\tb\nc\rd", true, true, true},
      {"nul", std::string("a\0b", 3), false, false, false},
      {"U+0001", "\x01", false, false, false},
      {"U+0008", "x\x08", false, false, false},
      {"vertical tab", "\x0b", false, false, false},
      {"form feed", "\x0c", false, false, false},
      {"U+000E", "\x0e", false, false, false},
      {"U+001F", "0123456789abcdef\x1f", false, false, false},
      {"two-byte", "caf\xc3\xa9", true, true, true},
      {"U+0080 and U+07FF", "\xc2\x80\xdf\xbf", true, true, true},
      {"three-byte", "\xe6\x97\xa5\xe6\x9c\xac", true, true, true},
      {"U+D7FF", "\xed\x9f\xbf", true, true, true},
      {"U+E000 and U+FFFD", "\xee\x80\x80\xef\xbf\xbd", true, true, true},
      {"four-byte U+1F600", "emoji \xf0\x9f\x98\x80", false, true, true},
      {"U+10000 and U+10FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", false, true, true},
      {"latin1 byte", "caf\xe9", false, false, true},
      {"lone continuation", "\x80", false, false, true},
      {"C0 lead (overlong)", "\xc0\xaf", false, false, true},
      {"C1 lead (overlong)", "\xc1\xbf", false, false, true},
      {"E0 overlong", "\xe0\x80\x80", false, false, true},
      {"F0 overlong", "\xf0\x80\x80\x80", false, false, true},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", false, false, true},
      {"F5 lead", "\xf5\x80\x80\x80", false, false, true},
      {"surrogate U+D800", "\xed\xa0\x80", false, false, true},
      {"surrogate U+DFFF", "\xed\xbf\xbf", false, false, true},
      {"U+FFFE", "\xef\xbf\xbe", false, false, true},
      {"U+FFFF", "\xef\xbf\xbf", false, false, true},
      {"U+FFFE amid a long value", "0123456789abcdef\xef\xbf\xbe" "0123456789", false, false, true},
      {"U+FFFD amid a long value", "0123456789abcdef\xef\xbf\xbd" "0123456789", true, true, true},
      {"first byte, plain block, continuation", "1234567\xc3" "abcdefgh" "\xa9", false, false,
       true},
      {"truncated two-byte", "abc\xc3", false, false, true},
      {"truncated three-byte", "abc\xe6\x97", false, false, true},
      {"truncated four-byte", "abc\xf0\x9f\x98", false, false, true},
      {"bad continuation", "\xc3\x41", false, false, true},
      {"png header", bytes({0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}), false, false, false},
      {"all 0xff", "\xff\xff\xff\xff\xff\xff\xff\xff\xff", false, false, true},
  };
  for (const text_case &c : cases) {
    EXPECT_EQ(is_xml_text(R::UTF8, c.value.data(), c.value.size()), c.utf8) << c.what;
    EXPECT_EQ(is_xml_text(R::UTF8MB4, c.value.data(), c.value.size()), c.utf8mb4) << c.what;
    EXPECT_EQ(is_xml_text(R::CONTROLS_ONLY, c.value.data(), c.value.size()), c.other)
        << c.what;
  }
}

TEST(IsXmlText, FindsAForbiddenByteAtEveryOffset) {
  // The scan passes blocks of bytes at once: a bad byte must be found
  // wherever it falls inside or across a block, and the answer must never
  // depend on bytes past the given length.
  for (size_t len = 1; len <= 40; len++) {
    for (size_t at = 0; at < len; at++) {
      // These bytes are control characters, which are refused under the UTF-8 rules and
      // CONTROLS_ONLY alike.
      for (char bad : {'\0', '\x01', '\x1f'}) {
        std::string s(len, 'a');
        s[at] = bad;
        EXPECT_FALSE(is_xml_text(R::UTF8MB4, s.data(), len)) << len << " " << at;
        EXPECT_FALSE(is_xml_text(R::CONTROLS_ONLY, s.data(), len)) << len << " " << at;
      }
      std::string s(len, 'a');
      // 0xff occurs nowhere in UTF-8 but is no control character, so the two rules must disagree
      // on the same string.
      s[at] = '\xff';
      EXPECT_FALSE(is_xml_text(R::UTF8, s.data(), len)) << len << " " << at;
      EXPECT_TRUE(is_xml_text(R::CONTROLS_ONLY, s.data(), len)) << len << " " << at;
    }
    std::string clean(len, 'a');
    // A scan that reads one byte too far meets this NUL and wrongly answers false.
    clean += '\0';  // just past the end
    EXPECT_TRUE(is_xml_text(R::UTF8, clean.data(), len)) << len;
  }
}

TEST(IsXmlText, CharactersAcrossBlockBoundaries) {
  // A multi-byte character starting at every offset of a run of ASCII, and
  // the same character cut by the end of the value.
  const std::string chars[] = {"\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80"};
  for (const std::string &ch : chars) {
    for (size_t at = 0; at < 20; at++) {
      // The eleven bytes after the character let the scan go on past it, so its position is tested
      // in the middle of a value and not just at the end.
      std::string s = std::string(at, 'x') + ch + std::string(11, 'y');
      EXPECT_TRUE(is_xml_text(R::UTF8MB4, s.data(), s.size())) << at;
      // The rule without four-byte characters must accept the two- and three-byte ones and refuse
      // the last.
      EXPECT_EQ(is_xml_text(R::UTF8, s.data(), s.size()), ch.size() < 4) << at;
      // The length cuts off the character's last byte: with at 5 and three bytes it is 7, which
      // leaves two of them. The missing byte still lies in the buffer, so a scan that looks past
      // the length would accept the value.
      EXPECT_FALSE(is_xml_text(R::UTF8MB4, s.data(), at + ch.size() - 1)) << at;
    }
  }
}

// A plain decoder following the XML 1.0 Char production, for comparison
// with the block scan on many random values.
bool reference_is_xml_text(R rule, const std::string &s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // Comes before the split by rule, since control characters other than tab, LF and CR are
    // forbidden under each of them.
    if (c < 0x20 && c != 9 && c != 10 && c != 13) return false;
    if (c < 0x80 || rule == R::CONTROLS_ONLY) {
      i++;
      continue;
    }
    // The sequence length follows from the first byte. Continuation bytes (0x80 to 0xbf) and bytes
    // from 0xf8 up cannot start a character and give 0.
    int n = c >= 0xf8 ? 0 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
    // Checked before the continuation bytes are read, so the loop below stays inside the string.
    if (n == 0 || i + n > s.size()) return false;
    // The mask keeps the payload bits of the first byte: for n = 3 it is 0x7f >> 3 = 0x0f, so 0xe6
    // gives 6. Each continuation byte then adds six bits: e6 97 a5 goes from 6 to 0x197 to 0x65e5.
    unsigned long cp = c & (0x7f >> n);
    for (int k = 1; k < n; k++) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xc0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3f);
    }
    // The smallest code point that needs n bytes, indexed by n. Anything below is an overlong
    // form: c0 af decodes to 0x2f, which is under 0x80.
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n]) return false;
    if (n == 4 && rule == R::UTF8) return false;
    // What is left to refuse is well formed but not allowed: surrogates, U+FFFE, U+FFFF and values
    // past the end of Unicode, such as f4 90 80 80, which decodes to 0x110000.
    if ((cp >= 0xd800 && cp <= 0xdfff) || cp == 0xfffe || cp == 0xffff || cp > 0x10ffff)
      return false;
    i += n;
  }
  return true;
}

TEST(IsXmlText, AgreesWithAPlainDecoder) {
  // Evenly drawn bytes would seldom form a valid sequence. This set holds first bytes and
  // continuations at the edges of the allowed ranges, so near-valid and valid sequences both turn
  // up often.
  const unsigned char alphabet[] = {'a', ' ', '\t', '\n', 0x00, 0x08, 0x1f, 0x7f,
                                    0x80, 0xbf, 0x9f, 0xa0, 0x8f, 0x90, 0xbe,
                                    0xc2, 0xc3, 0xdf, 0xe0, 0xed, 0xef, 0xf0,
                                    0xf4, 0xf5, 0xff, 0xc0};
  std::mt19937 rnd(18);
  for (int n = 0; n < 20000; n++) {
    // Starts as all 'a', and about one byte in three is then redrawn. The remaining ASCII runs
    // give the block scan something to skip.
    std::string s(rnd() % 70, 'a');
    for (char &c : s)
      if (rnd() % 3 == 0) c = static_cast<char>(alphabet[rnd() % sizeof alphabet]);
    for (R rule : {R::UTF8, R::UTF8MB4, R::CONTROLS_ONLY})
      ASSERT_EQ(is_xml_text(rule, s.data(), s.size()), reference_is_xml_text(rule, s))
          << "rule " << static_cast<int>(rule) << " value of " << s.size() << " bytes";
  }
}

TEST(XmlTextRuleFor, FollowsTheDumpCharacterSet) {
  EXPECT_EQ(xml_text_rule_for(get_charset_by_csname("utf8", CS_PRIMARY, 0)), R::UTF8);
  EXPECT_EQ(xml_text_rule_for(get_charset_by_csname("utf8mb3", CS_PRIMARY, 0)), R::UTF8);
  EXPECT_EQ(xml_text_rule_for(get_charset_by_csname("utf8mb4", CS_PRIMARY, 0)), R::UTF8MB4);
  EXPECT_EQ(xml_text_rule_for(get_charset_by_csname("latin1", CS_PRIMARY, 0)),
            R::CONTROLS_ONLY);
  EXPECT_EQ(xml_text_rule_for(get_charset_by_csname("gbk", CS_PRIMARY, 0)),
            R::CONTROLS_ONLY);
  // Without a character set the bytes cannot be decoded, so the rule falls back to checking
  // controls.
  EXPECT_EQ(xml_text_rule_for(nullptr), R::CONTROLS_ONLY);
}

// U+FFFD, the replacement character, in UTF-8.
const std::string FFFD = "\xef\xbf\xbd";

struct replaced_case {
  const char *what;
  std::string value;
  std::string utf8, utf8mb4, other;  // the text written under each rule
};

TEST(AppendXmlTextReplaced, OneReplacementPerCharacterOrBrokenSequence) {
  // A sequence that starts well and is cut short gets one replacement: e6 97 before 'z' becomes
  // one U+FFFD. Where the second byte can never follow the first, each byte is replaced alone, so
  // e0 80 80 becomes three. U+FFFE is well formed but forbidden and counts as one character. Under
  // CONTROLS_ONLY the replacement is '?', and high bytes stay as they are.
  const std::vector<replaced_case> cases = {
      {"passes", "caf\xc3\xa9 <&> \t\n\r~\x7f", "caf\xc3\xa9 <&> \t\n\r~\x7f",
       "caf\xc3\xa9 <&> \t\n\r~\x7f", "caf\xc3\xa9 <&> \t\n\r~\x7f"},
      {"controls", std::string("a\0b\x01\x1f", 5), "a" + FFFD + "b" + FFFD + FFFD,
       "a" + FFFD + "b" + FFFD + FFFD, "a?b??"},
      {"four-byte character", "x\xf0\x9f\x98\x80y", "x" + FFFD + "y", "x\xf0\x9f\x98\x80y",
       "x\xf0\x9f\x98\x80y"},
      {"latin1 byte", "caf\xe9!", "caf" + FFFD + "!", "caf" + FFFD + "!", "caf\xe9!"},
      {"cut after two of three", "\xe6\x97z", FFFD + "z", FFFD + "z", "\xe6\x97z"},
      {"cut at the end", "ab\xe6\x97", "ab" + FFFD, "ab" + FFFD, "ab\xe6\x97"},
      {"stray continuations", "\x80\xbf", FFFD + FFFD, FFFD + FFFD, "\x80\xbf"},
      {"overlong", "\xc0\xaf", FFFD + FFFD, FFFD + FFFD, "\xc0\xaf"},
      {"E0 overlong", "\xe0\x80\x80", FFFD + FFFD + FFFD, FFFD + FFFD + FFFD, "\xe0\x80\x80"},
      {"surrogate", "\xed\xa0\x80", FFFD + FFFD + FFFD, FFFD + FFFD + FFFD, "\xed\xa0\x80"},
      {"U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", FFFD + FFFD, FFFD + FFFD,
       "\xef\xbf\xbe\xef\xbf\xbf"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD,
       FFFD + FFFD + FFFD + FFFD, "\xf4\x90\x80\x80"},
  };
  for (const replaced_case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::pair<R, const std::string *> rules[] = {
        {R::UTF8, &c.utf8}, {R::UTF8MB4, &c.utf8mb4}, {R::CONTROLS_ONLY, &c.other}};
    for (const auto &[rule, want] : rules) {
      // The earlier content shows that the function appends to the string.
      std::string out = "kept";
      const size_t n = append_xml_text_replaced(rule, c.value.data(), c.value.size(), &out);
      EXPECT_EQ(out, "kept" + *want) << "rule " << static_cast<int>(rule);
      // The return value is zero exactly when nothing had to be replaced, which must match the
      // answer of is_xml_text.
      EXPECT_EQ(n == 0, is_xml_text(rule, c.value.data(), c.value.size()));
    }
  }
}

// Whatever the input, the text written passes the rule, and text that
// passes already is written unchanged.
TEST(AppendXmlTextReplaced, ResultAlwaysPassesAndGoodTextStaysAsItIs) {
  const unsigned char alphabet[] = {'a', ' ', '\t', 0x00, 0x08, 0x1f, 0x7f, 0x80, 0xbf, 0x9f,
                                    0xa0, 0x8f, 0x90, 0xbe, 0xc2, 0xdf, 0xe0, 0xed, 0xef,
                                    0xf0, 0xf4, 0xf5, 0xff, 0xc0};
  std::mt19937 rnd(28);
  for (int n = 0; n < 20000; n++) {
    std::string s(rnd() % 40, 'a');
    for (char &c : s)
      if (rnd() % 3 == 0) c = static_cast<char>(alphabet[rnd() % sizeof alphabet]);
    for (R rule : {R::UTF8, R::UTF8MB4, R::CONTROLS_ONLY}) {
      std::string out;
      const size_t replaced = append_xml_text_replaced(rule, s.data(), s.size(), &out);
      // The output is judged by the plain decoder and not by is_xml_text, so an error shared by
      // the scan and the replacing code cannot hide itself.
      ASSERT_TRUE(reference_is_xml_text(rule, out)) << static_cast<int>(rule);
      ASSERT_EQ(replaced == 0, reference_is_xml_text(rule, s));
      if (!replaced) {
        ASSERT_EQ(out, s);
      }
    }
  }
}

TEST(XmlChangedTextWarning, NamesTheObjectPrintably) {
  // The newline is legal in XML but would break the warning into two lines, so it is shown as '?'.
  // The two bad bytes of the table name become one U+FFFD each.
  const xml_source table = xml_source_for(get_charset_by_csname("utf8mb4", CS_PRIMARY, 0),
                                          "table", "d\nb", "t\x01\xff");
  EXPECT_EQ(xml_changed_text_warning(table),
            std::string(vq_progname) +
                ": Warning: the XML document differs from the server's text in table `d?b`.`t" +
                FFFD + FFFD + "`: characters XML 1.0 cannot carry are written as U+FFFD\n");
  // With null names the warning gives the kind of object alone, without quoted names. The null
  // character set selects CONTROLS_ONLY, so the message speaks of '?' as the replacement.
  const xml_source comment = xml_source_for(nullptr, "a comment", nullptr, nullptr);
  EXPECT_EQ(xml_changed_text_warning(comment),
            std::string(vq_progname) +
                ": Warning: the XML document differs from the server's text in a comment: "
                "characters XML 1.0 cannot carry are written as '?'\n");
}

}  // namespace
