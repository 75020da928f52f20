// Character boundaries of every multi-byte set: ismbchar over valid,
// truncated and invalid sequences, and the length a first byte (or, for
// gb18030, the first two bytes) announces.

#include <gtest/gtest.h>

#include <string>

#include "charset_fixture.h"
#include "m_ctype.h"

namespace {

// Checks character lengths and boundaries set by set, mostly from tables of byte strings with
// their expected answers. Each test looks a set up by name and calls its handler functions or the
// length helpers on the bytes between two pointers. The first table separates what a whole
// sequence is from what its first bytes announce. The second covers counting and the well-formed
// prefix, where damaged input still has to give a defined count.
struct BoundaryCase {
  const char *csname;
  std::string bytes;
  unsigned ismbchar;     // over exactly these bytes
  unsigned mbcharlen;    // vq_mbcharlen_ptr over these bytes
};

// The two answers differ on purpose. ismbchar is 0 unless a complete, valid multi-byte character
// starts at p, so it is 0 for a plain A too. The announced length does not depend on the rest
// being valid: C3 41 in utf8 gives 0 and 2.
TEST(Boundaries, IsmbcharAndMbcharlen) {
  // Some rows need care. In utf8, C1 can only start an overlong form and announces 0, while E0 80
  // 80 announces 3 and is refused only by its second byte. A gb18030 lead byte alone announces 0,
  // as the second byte decides between two and four. In utf16le, 3D D8 00 DE is a valid pair of 4
  // bytes but announces 2, because its first byte 3D does not look like a surrogate; D8 00 is the
  // reverse, 2 bytes that announce 4.
  const BoundaryCase cases[] = {
      // utf8: two and three bytes; overlong, truncated, stray continuation.
      {"utf8", B("A"), 0, 1},
      {"utf8", B("\xC3\xA9"), 2, 2},
      {"utf8", B("\xC3"), 0, 2},
      {"utf8", B("\xC3\x41"), 0, 2},
      {"utf8", B("\xC1\xBF"), 0, 0},
      {"utf8", B("\x80"), 0, 0},
      {"utf8", B("\xE2\x82\xAC"), 3, 3},
      {"utf8", B("\xE2\x82"), 0, 3},
      {"utf8", B("\xE0\x80\x80"), 0, 3},
      {"utf8", B("\xE0\xA0\x80"), 3, 3},
      {"utf8", B("\xEF\xBF\xBF"), 3, 3},
      {"utf8", B("\xF0\x9F\x98\x80"), 0, 0},
      {"utf8", B("\xFF"), 0, 0},
      // utf8mb4 adds four bytes up to U+10FFFF.
      {"utf8mb4", B("\xF0\x9F\x98\x80"), 4, 4},
      {"utf8mb4", B("\xF0\x8F\xBF\xBF"), 0, 4},
      {"utf8mb4", B("\xF4\x8F\xBF\xBF"), 4, 4},
      {"utf8mb4", B("\xF4\x90\x80\x80"), 0, 4},
      {"utf8mb4", B("\xF0\x9F\x98"), 0, 4},
      {"utf8mb4", B("\xF5\x80\x80\x80"), 0, 4},
      {"utf8mb4", B("\xF8"), 0, 0},
      {"utf8mb4", B("\xC3\xA9"), 2, 2},
      // big5
      {"big5", B("\xA4\x40"), 2, 2},
      {"big5", B("\xA4\xA1"), 2, 2},
      {"big5", B("\xF9\xFE"), 2, 2},
      {"big5", B("\xA4\x7F"), 0, 2},
      {"big5", B("\xA4"), 0, 2},
      {"big5", B("\xFA\x40"), 0, 1},
      {"big5", B("\xA0\x40"), 0, 1},
      {"big5", B("\x5C"), 0, 1},
      // sjis and cp932
      {"sjis", B("\x81\x5C"), 2, 2},
      {"sjis", B("\xE0\x40"), 2, 2},
      {"sjis", B("\xFC\xFC"), 2, 2},
      {"sjis", B("\x81\x7F"), 0, 2},
      {"sjis", B("\x81\xFD"), 0, 2},
      {"sjis", B("\xA0\x40"), 0, 1},
      {"sjis", B("\xB1"), 0, 1},
      {"sjis", B("\x81"), 0, 2},
      {"cp932", B("\x95\x5C"), 2, 2},
      {"cp932", B("\xFD\x40"), 0, 1},
      {"cp932", B("\x9F"), 0, 2},
      // gbk
      {"gbk", B("\xBF\x5C"), 2, 2},
      {"gbk", B("\x81\x40"), 2, 2},
      {"gbk", B("\xFE\xFE"), 2, 2},
      {"gbk", B("\x81\x7F"), 0, 2},
      {"gbk", B("\x81\xFF"), 0, 2},
      {"gbk", B("\x80"), 0, 1},
      {"gbk", B("\xFF"), 0, 1},
      {"gbk", B("\xBF"), 0, 2},
      // gb2312
      {"gb2312", B("\xB0\xA1"), 2, 2},
      {"gb2312", B("\xF7\xFE"), 2, 2},
      {"gb2312", B("\xF8\xA1"), 0, 1},
      {"gb2312", B("\xB0\x40"), 0, 2},
      {"gb2312", B("\xB0"), 0, 2},
      // euckr
      {"euckr", B("\xB0\xA1"), 2, 2},
      {"euckr", B("\x81\x41"), 2, 2},
      {"euckr", B("\x81\x61"), 2, 2},
      {"euckr", B("\x81\x5B"), 0, 2},
      {"euckr", B("\x81\x7B"), 0, 2},
      {"euckr", B("\x80"), 0, 1},
      // ujis and eucjpms: two-byte, kana (8E) and three-byte (8F) forms.
      {"ujis", B("\xA4\xA2"), 2, 2},
      {"ujis", B("\x8E\xB1"), 2, 2},
      {"ujis", B("\x8E\xE0"), 0, 2},
      {"ujis", B("\x8F\xB0\xA1"), 3, 3},
      {"ujis", B("\x8F\xB0"), 0, 3},
      {"ujis", B("\x8F\xB0\x41"), 0, 3},
      {"ujis", B("\xA4\x41"), 0, 2},
      {"ujis", B("\x8D"), 0, 1},
      {"eucjpms", B("\x8F\xF3\xF3"), 3, 3},
      {"eucjpms", B("\xFE\xFE"), 2, 2},
      {"eucjpms", B("\x8E"), 0, 2},
      // gb18030: two and four bytes; the length needs two bytes.
      {"gb18030", B("\x81\x40"), 2, 2},
      {"gb18030", B("\x81\x30\x81\x30"), 4, 4},
      {"gb18030", B("\xE3\x32\x9A\x35"), 4, 4},
      {"gb18030", B("\x81\x30\x81"), 0, 4},
      {"gb18030", B("\x81\x30\x81\x41"), 0, 4},
      {"gb18030", B("\x81\x30\x30\x30"), 0, 4},
      {"gb18030", B("\x81"), 0, 0},
      {"gb18030", B("\x81\x27"), 0, 0},
      {"gb18030", B("\x81\xFF"), 0, 0},
      {"gb18030", B("\x80"), 0, 1},
      {"gb18030", B("\xFF"), 0, 1},
      {"gb18030", B("A"), 0, 1},
      // ucs2: any two bytes.
      {"ucs2", B("\x00\x41"), 2, 2},
      {"ucs2", B("\xD8\x00"), 2, 2},
      {"ucs2", B("\x00"), 0, 2},
      // utf16 (big-endian) and utf16le: surrogate pairs.
      {"utf16", B("\x00\x41"), 2, 2},
      {"utf16", B("\xD8\x3D\xDE\x00"), 4, 4},
      {"utf16", B("\xD8\x3D"), 0, 4},
      {"utf16", B("\xD8\x3D\x00\x41"), 0, 4},
      {"utf16", B("\xDE\x00"), 0, 2},
      {"utf16", B("A"), 0, 2},
      {"utf16le", B("\x41\x00"), 2, 2},
      {"utf16le", B("\x3D\xD8\x00\xDE"), 4, 2},
      {"utf16le", B("\x3D\xD8"), 0, 2},
      {"utf16le", B("\x00\xDE"), 0, 2},
      // The length rule looks at the first byte, also for utf16le.
      {"utf16le", B("\xD8\x00"), 2, 4},
      // utf32: four bytes whenever four remain.
      {"utf32", B("\x00\x00\x00\x41"), 4, 4},
      {"utf32", B("\x00\x11\x00\x00"), 4, 4},
      {"utf32", B("\x00\x00\x41"), 0, 4},
  };
  for (const BoundaryCase &c : cases) {
    CHARSET_INFO *cs = set(c.csname);
    ASSERT_NE(cs, nullptr);
    // The end comes from the string's size and not from a zero byte, since ucs2, utf16 and utf32
    // rows contain zeros.
    const char *p = c.bytes.data(), *e = p + c.bytes.size();
    // The loop runs many cases through the same two checks, so the trace tells which one failed.
    // The cast keeps bytes above 7F from being printed as negative numbers.
    SCOPED_TRACE(std::string(c.csname) + " case of " + std::to_string(c.bytes.size()) +
                 " bytes starting " + std::to_string((unsigned char)c.bytes[0]));
    EXPECT_EQ(cs->cset->ismbchar(cs, p, e), c.ismbchar);
    EXPECT_EQ(vq_mbcharlen_ptr(cs, p, e), c.mbcharlen);
  }
}

TEST(Boundaries, SingleByteSetsHaveNoIsmbchar) {
  for (const char *name : {"latin1", "binary", "tis620"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    // use_mb is how callers ask whether a set has multi-byte characters; for these three sets
    // every byte is a character of length 1.
    EXPECT_FALSE(use_mb(cs)) << name;
    EXPECT_EQ(vq_mbcharlen(cs, 0xE9), 1u) << name;
  }
  for (const char *name : {"utf8", "utf8mb4", "ucs2", "utf16", "utf16le", "utf32", "big5", "sjis",
                           "cp932", "gbk", "gb2312", "gb18030", "euckr", "ujis", "eucjpms"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    EXPECT_TRUE(use_mb(cs)) << name;
  }
}

// The length question takes a single byte or two bytes packed into one number, the first in the
// upper half. For lead byte 81 the second decides: 30 gives 4, 40 gives 2, and 27 fits neither
// form and gives 0. The byte 81 alone also gives 0, meaning undecided, while 41 is complete with
// 1.
TEST(Boundaries, Gb18030TwoByteLengthQuestion) {
  CHARSET_INFO *cs = set("gb18030");
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(vq_mbcharlen(cs, 0x81), 0u);
  EXPECT_EQ(vq_mbcharlen(cs, 0x8130), 4u);
  EXPECT_EQ(vq_mbcharlen(cs, 0x8140), 2u);
  EXPECT_EQ(vq_mbcharlen(cs, 0x8127), 0u);
  EXPECT_EQ(vq_mbcharlen(cs, 0x41), 1u);
  CHARSET_INFO *gbk = set("gbk");
  // In gbk one byte is enough: 80 is not a lead byte and 81 is the first that is.
  EXPECT_EQ(vq_mbcharlen(gbk, 0x80), 1u);
  EXPECT_EQ(vq_mbcharlen(gbk, 0x81), 2u);
}

struct CountCase {
  const char *csname;
  std::string bytes;
  // Damaged input is counted on, not cut off: in utf8 the four bytes F0 9F 98 80 add one each, so
  // with the leading a the count is 5 although the well-formed prefix is 1 byte. In the utf16 row
  // the lone DE 00 adds one for both bytes.
  size_t numchars;
  size_t well_formed;  // bytes of the well-formed prefix (no character limit)
  // 1 when the prefix ended at a bad or incomplete sequence, 0 when all bytes were well formed.
  int error;
};

TEST(Boundaries, CountingAndWellFormedPrefix) {
  const CountCase cases[] = {
      {"utf8", B("\xC3\xA9\x41"), 2, 3, 0},
      {"utf8", B("\xC3"), 1, 0, 1},
      {"utf8", B("ab\xC3"), 3, 2, 1},
      {"utf8", B("a\x80z"), 3, 1, 1},
      {"utf8", B("a\xF0\x9F\x98\x80"), 5, 1, 1},
      {"utf8mb4", B("a\xF0\x9F\x98\x80"), 2, 5, 0},
      {"gbk", B("\xBF\x5C\x41"), 2, 3, 0},
      {"gbk", B("\xBF"), 1, 0, 1},
      {"gb18030", B("\x81\x30\x81\x30z"), 2, 5, 0},
      {"ujis", B("\x8F\xB0\xA1\xA4\xA2"), 2, 5, 0},
      {"ucs2", B("\x00\x41\x00"), 2, 2, 1},
      {"utf16", B("\xD8\x3D\xDE\x00\xDE\x00"), 2, 4, 1},
      {"latin1", B("\xE9t\xE9"), 3, 3, 0},
  };
  for (const CountCase &c : cases) {
    CHARSET_INFO *cs = set(c.csname);
    ASSERT_NE(cs, nullptr);
    SCOPED_TRACE(c.csname);
    const char *p = c.bytes.data(), *e = p + c.bytes.size();
    EXPECT_EQ(cs->cset->numchars(cs, p, e), c.numchars);
    // Starts at a value that no row expects, so the check below fails if the call leaves it
    // unwritten.
    int error = -1;
    // The limit of 100 characters is far above the longest row, so only the bytes themselves can
    // end the prefix.
    EXPECT_EQ(cs->cset->well_formed_len(cs, p, e, 100, &error), c.well_formed);
    EXPECT_EQ(error, c.error);
  }
  CHARSET_INFO *utf8 = set("utf8");
  // Three characters of two, one and three bytes. The A is written as \x41 because a letter A
  // right after \xA9 would be read as another digit of that escape.
  const char text[] = "\xC3\xA9\x41\xE2\x82\xAC";
  const char *end = text + 6;
  EXPECT_EQ(utf8->cset->charpos(utf8, text, end, 0), 0u);
  // The result is a byte offset: two characters take 2 + 1 bytes. Three take all 6, which equals
  // the length and is still a valid answer, so a text that is too short needs a value beyond the
  // length.
  EXPECT_EQ(utf8->cset->charpos(utf8, text, end, 2), 3u);
  EXPECT_EQ(utf8->cset->charpos(utf8, text, end, 3), 6u);
  EXPECT_EQ(utf8->cset->charpos(utf8, text, end, 4), 8u);  // fewer: length + 2
  int error;
  // With a limit of two characters the prefix ends after 3 bytes, although three more follow.
  EXPECT_EQ(utf8->cset->well_formed_len(utf8, text, end, 2, &error), 3u);
  // Stopping at the character limit is not an error, even with bytes left over.
  EXPECT_EQ(error, 0);
}

}  // namespace
