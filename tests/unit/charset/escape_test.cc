// Escaping of SQL string literals: the backslash and quote-doubling forms,
// multi-byte awareness, the sets where a backslash can be a trail byte, and
// output that does not fit.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "charset_fixture.h"
#include "escape_reference.h"
#include "m_ctype.h"

namespace {

// One row of a case table. The expected length is kept apart from the expected bytes because the
// two differ on overflow: for "ab'" with capacity 3 the call returns kOverflow, yet `out` lists
// the prefix "ab" that must still be in the buffer.
struct EscapeCase {
  const char *csname;
  std::string in;
  size_t capacity;  // 0: caller guarantees room
  std::string out;
  size_t result;
};

// Runs one row through the backslash routine or, with `quotes`, the quote-doubling one, then
// checks result, bytes, terminator and guard area. `quote` is not used when `quotes` is false. For
// capacity 0 the usable area is 2 * size + 1: each byte may become two, and the terminator needs
// one more.
void check(const EscapeCase &c, bool quotes, char quote) {
  CHARSET_INFO *cs = set(c.csname);
  ASSERT_NE(cs, nullptr);
  // Guard bytes after the usable area catch writes beyond the capacity.
  size_t room = c.capacity ? c.capacity : 2 * c.in.size() + 1;
  std::vector<char> buf(room + 16, '\x7E');
  size_t r = quotes ? escape_quotes_for_nuvra(cs, buf.data(), c.capacity, c.in.data(),
                                              c.in.size(), quote)
                    : escape_string_for_nuvra(cs, buf.data(), c.capacity, c.in.data(),
                                              c.in.size());
  EXPECT_EQ(r, c.result);
  std::string got(buf.data());
  // `got` ends at the first zero byte, so it can equal the expected bytes only when these hold
  // none. The ucs2 and binary-content rows rely on the comparison by length below.
  if (c.out.find('\0') == std::string::npos) {
    EXPECT_EQ(got, c.out);
  }
  // The terminator must follow the written prefix on overflow too. With "abc" and capacity 1
  // nothing fits, so buf[0] itself must be zero.
  EXPECT_EQ(buf[c.out.size()], '\0');
  EXPECT_EQ(std::string(buf.data(), c.out.size()), c.out);
  for (size_t i = room; i < buf.size(); i++) EXPECT_EQ(buf[i], '\x7E') << "write past capacity";
}

TEST(Escape, BackslashForm) {
  // The capacity counts the terminator. "ab'" escapes to four bytes, so capacity 5 succeeds;
  // capacity 4 leaves room for three, the two-byte piece for the quote does not fit after "ab",
  // and the call stops at length 2 instead of writing half an escape.
  const EscapeCase cases[] = {
      {"utf8", B("It's"), 0, B("It\\'s"), 5},
      {"utf8", B(""), 0, B(""), 0},
      {"utf8", B("a\0b"), 0, B("a\\0b"), 4},
      {"utf8", B("\n\r\x1A\"'\\\t"), 0, B("\\n\\r\\Z\\\"\\'\\\\\t"), 13},
      {"latin1", B("caf\xE9 '\\'"), 0, B("caf\xE9 \\'\\\\\\'"), 11},
      {"binary", B("\xFF\x00\x27"), 0, B("\xFF\\0\\'"), 5},
      // Complete characters are copied; a stray lead byte is escaped.
      {"utf8", B("\xC3\xA9'"), 0, B("\xC3\xA9\\'"), 4},
      {"utf8", B("ab\xC3"), 0, B("ab\\\xC3"), 4},
      {"utf8", B("\xC3'"), 0, B("\\\xC3\\'"), 4},
      {"utf8", B("\xE2\x82\xAC\\"), 0, B("\xE2\x82\xAC\\\\"), 5},
      {"utf8", B("\x80'"), 0, B("\x80\\'"), 3},
      {"utf8mb4", B("\xF0\x9F\x98\x80'"), 0, B("\xF0\x9F\x98\x80\\'"), 6},
      // gbk: a valid character may end in a backslash byte.
      {"gbk", B("\xBF\x27"), 0, B("\x5C\xBF\x5C\x27"), 4},
      {"gbk", B("\xBF\x5C"), 0, B("\xBF\x5C"), 2},
      {"gbk", B("\xBF\x5C'"), 0, B("\xBF\x5C\\'"), 4},
      {"big5", B("\xA4\x5C\x5C"), 0, B("\xA4\x5C\\\\"), 4},
      {"sjis", B("\x95\x5C'"), 0, B("\x95\x5C\\'"), 4},
      {"sjis", B("\x95"), 0, B("\\\x95"), 2},
      {"cp932", B("\x81\x5C\x81"), 0, B("\x81\x5C\\\x81"), 4},
      // gb18030: a lead byte before a quote announces no length.
      {"gb18030", B("\x81\x27"), 0, B("\x81\x5C\x27"), 3},
      {"gb18030", B("\x81\x30\x81\x30'"), 0, B("\x81\x30\x81\x30\\'"), 6},
      {"gb18030", B("\x81\x30"), 0, B("\\\x81\x30"), 3},
      {"gb18030", B("\x81\x5C"), 0, B("\x81\x5C"), 2},
      {"ujis", B("\x8F\xB0\xA1'"), 0, B("\x8F\xB0\xA1\\'"), 5},
      {"ujis", B("\x8F\xB0"), 0, B("\\\x8F\\\xB0"), 4},
      // ucs2: every pair is one character; an odd last byte is escaped.
      {"ucs2", B("\x00\x27"), 0, B("\x00\x27"), 2},
      {"ucs2", B("\x00\x27\x5C"), 0, B("\x00\x27\\\x5C"), 4},
      {"ucs2", B("\x00\x41\x00"), 0, B("\x00\x41\\\x00"), 4},
      // Too small: stop before the first piece that does not fit.
      {"utf8", B("ab'"), 3, B("ab"), kOverflow},
      {"utf8", B("ab'"), 5, B("ab\\'"), 4},
      {"utf8", B("ab'"), 4, B("ab"), kOverflow},
      {"utf8", B("abc"), 1, B(""), kOverflow},
      {"utf8", B(""), 1, B(""), 0},
      {"latin1", B("abcdef"), 4, B("abc"), kOverflow},
      {"utf8", B("a\xE2\x82\xAC"), 4, B("a"), kOverflow},
      {"gbk", B("\xBF\x27"), 2, B(""), kOverflow},
  };
  for (const EscapeCase &c : cases) {
    SCOPED_TRACE(std::string(c.csname) + " input of " + std::to_string(c.in.size()) +
                 " bytes, capacity " + std::to_string(c.capacity));
    check(c, false, 0);
  }
}

TEST(Escape, QuoteDoubling) {
  // Only the quote character is doubled here; backslash, newline and zero bytes pass through
  // unchanged.
  const EscapeCase cases[] = {
      {"utf8", B("It's"), 0, B("It''s"), 5},
      {"utf8", B("a\0b\\"), 0, B("a\0b\\"), 4},
      {"utf8", B("''"), 0, B("''''"), 4},
      {"latin1", B("\xE9'\n"), 0, B("\xE9''\n"), 4},
      // A trail byte equal to the quote belongs to its character.
      {"sjis", B("\x81\x60`"), 0, B("\x81\x60``"), 4},
      {"gbk", B("\x81\x60"), 0, B("\x81\x60"), 2},
      {"utf8", B("\xC3`"), 0, B("\xC3``"), 3},
      {"ucs2", B("\x00\x27"), 0, B("\x00\x27"), 2},
      {"utf8", B("ab`"), 3, B("ab"), kOverflow},
      {"utf8", B("abc"), 3, B("ab"), kOverflow},
      {"utf8", B(""), 0, B(""), 0},
  };
  for (const EscapeCase &c : cases) {
    SCOPED_TRACE(std::string(c.csname) + " input of " + std::to_string(c.in.size()) +
                 " bytes, capacity " + std::to_string(c.capacity));
    // The quote is picked from the input: a row holding a 0x60 byte anywhere is run with the
    // backtick. That includes a trail byte, so the gbk row 81 60 runs with a quote equal to its
    // own second byte and must come out undoubled.
    char quote = c.in.find('`') != std::string::npos ? '`' : '\'';
    check(c, true, quote);
  }
}

TEST(Escape, AgreesWithByteWalkOnRandomInput) {
  // The fixed seed gives the same sequence on every run, so the iteration number in a failure
  // message is enough to find the input again.
  std::mt19937 rng(12345);
  // Bytes that matter to some set, mixed with plain text.
  const std::string alphabet =
      B("abcXYZ 0\0\n\r\x1A\"'\\`\x30\x39\x40\x5C\x60\x7E\x80\x81\x8E\x8F\x90\xA1\xBF\xC3\xD8"
        "\xDE\xE0\xE2\xF0\xF4\xFE\xFF");
  for (const char *name : {"latin1", "binary", "utf8", "utf8mb4", "gbk", "big5", "sjis", "cp932",
                           "gb18030", "ujis", "euckr", "gb2312", "ucs2", "utf16", "utf32"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (int iter = 0; iter < 400; iter++) {
      std::string in;
      size_t len = rng() % 40;
      for (size_t i = 0; i < len; i++) {
        in += (rng() % 3 == 0) ? alphabet[rng() % alphabet.size()] : (char)('a' + rng() % 26);
      }
      // A third of the inputs get capacity 0. The others get 1 to 2 * len + 3, which runs from
      // room for the terminator alone to more than the longest possible output of 2 * len bytes
      // needs.
      size_t capacity = (iter % 3 == 0) ? 0 : rng() % (2 * len + 3) + 1;
      // Mode 0 is the backslash form, 1 doubles single quotes and 2 doubles backticks. In mode 0
      // the backtick is passed to the reference, which ignores it.
      for (int mode = 0; mode < 3; mode++) {
        bool quotes = mode > 0;
        char quote = mode == 1 ? '\'' : '`';
        std::string expected;
        size_t want = reference_escape(cs, expected, capacity, in, quotes, quote);
        std::vector<char> buf((capacity ? capacity : 2 * len + 1) + 8, '\x7E');
        size_t got = quotes ? escape_quotes_for_nuvra(cs, buf.data(), capacity, in.data(),
                                                      in.size(), quote)
                            : escape_string_for_nuvra(cs, buf.data(), capacity, in.data(),
                                                      in.size());
        ASSERT_EQ(got, want) << name << " mode " << mode << " iter " << iter;
        ASSERT_EQ(std::string(buf.data(), expected.size()), expected)
            << name << " mode " << mode << " iter " << iter;
        // `expected` holds the prefix that fitted when the reference overflows, so this checks the
        // terminator for both outcomes.
        ASSERT_EQ(buf[expected.size()], '\0');
      }
    }
  }
}

}  // namespace
