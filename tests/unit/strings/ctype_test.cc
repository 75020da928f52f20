// Handler operations the program relies on: character classes, name
// comparison, the Latin-1 hash and substring search, decoding and encoding.

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "../charset/charset_fixture.h"
#include "m_ctype.h"

namespace {

// The handlers take unsigned bytes. This is a cast without a copy, so the result lives no longer
// than the string passed in.
const unsigned char *U(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

TEST(Ctype, Latin1Classes) {
  CHARSET_INFO *cs = &vq_charset_latin1;
  for (int c = 0; c < 256; c++) {
    // 0xA0, the no-break space, counts as a space in Latin-1, so the test goes through all 256
    // byte values and not just ASCII.
    bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
    EXPECT_EQ(vq_isspace(cs, c), space) << c;
    bool digit = c >= '0' && c <= '9';
    EXPECT_EQ(vq_isdigit(cs, c), digit) << c;
  }
  EXPECT_TRUE(vq_isalpha(cs, 'a'));
  EXPECT_TRUE(vq_isupper(cs, 'Z'));
  EXPECT_TRUE(vq_isalpha(cs, 0xE9));   // e acute
  EXPECT_TRUE(vq_isupper(cs, 0xC9));   // E acute
  EXPECT_TRUE(vq_isalnum(cs, '7'));
  EXPECT_FALSE(vq_isalnum(cs, '_'));
  EXPECT_FALSE(vq_isalnum(cs, '$'));
  EXPECT_FALSE(vq_isalnum(cs, '-'));
  EXPECT_FALSE(vq_isalnum(cs, 0xD7));  // multiplication sign
  EXPECT_TRUE(vq_isvar(cs, '_'));
  EXPECT_TRUE(vq_ispunct(cs, '!'));
  EXPECT_TRUE(vq_iscntrl(cs, 0x7F));
  EXPECT_TRUE(vq_isxdigit(cs, 'f'));
  EXPECT_FALSE(vq_isxdigit(cs, 'g'));
  EXPECT_EQ(vq_toupper(cs, 0xE9), 0xC9);
  EXPECT_EQ(vq_tolower(cs, 'Q'), 'q');
  // utf8 classes ASCII like latin1; other bytes have no class.
  CHARSET_INFO *utf8 = set("utf8");
  // Compares the whole class mask, so a difference in any class shows up, not just in those tested
  // above.
  for (int c = 0; c < 128; c++) EXPECT_EQ(vq_ctype_of(utf8, c), vq_ctype_of(cs, c)) << c;
  // 0xC3 is a letter in Latin-1 but merely a lead byte in utf8, which says nothing about the
  // character until the next byte is read.
  EXPECT_FALSE(vq_isalnum(utf8, 0xC3));
}

struct CaseCmp {
  const char *a, *b;
  int sign;
};

// Reduces a result to -1, 0 or 1, so that the tests depend on a comparison's direction and not on
// its magnitude.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Ctype, CaseInsensitiveNames) {
  const CaseCmp latin1[] = {
      {"Client", "CLIENT", 0}, {"", "x", -1},          {"x", "", 1},
      {"", "", 0},             {"abc", "abd", -1},     {"nuvra", "NUVRA", 0},
      {"\xE9t\xE9", "\xC9T\xC9", 0}, {"general_log", "GENERAL_LOG", 0},
      {"ab", "abc", -1},
  };
  for (const CaseCmp &c : latin1) {
    EXPECT_EQ(sign(vq_strcasecmp(&vq_charset_latin1, c.a, c.b)), c.sign) << c.a << " " << c.b;
  }
  // Some literals are split, as in "\xC3\xA9" "cole", because a hex escape takes in every hex
  // digit that follows and would swallow the c. Equality here needs decoding: the zhe pair is
  // U+0416 against U+0436, and capital sharp s is three bytes against two for the small one.
  const CaseCmp utf8[] = {
      {"Client", "CLIENT", 0},
      {"\xC3\xA9" "cole", "\xC3\x89" "COLE", 0},    // e acute, both cases
      {"\xD0\x96", "\xD0\xB6", 0},                  // Cyrillic zhe
      {"\xE1\xBA\x9E", "\xC3\x9F", 0},              // capital and small sharp s
      {"a", "b", -1},
      {"", "a", -1},
      {"\xC3\xA9", "e", 1},
      // An invalid sequence ends the walk with a byte comparison.
      {"a\xFF", "A\xFF", 0},
      {"\xFF", "\xFE", 1},
  };
  CHARSET_INFO *cs = set("utf8");
  CHARSET_INFO *mb4 = set("utf8mb4");
  for (const CaseCmp &c : utf8) {
    EXPECT_EQ(sign(vq_strcasecmp(cs, c.a, c.b)), c.sign) << c.a << " " << c.b;
    EXPECT_EQ(sign(vq_strcasecmp(mb4, c.a, c.b)), c.sign) << c.a << " " << c.b;
  }
  // Run with utf8mb4 alone, because utf8 cannot decode a four-byte character. The x after it still
  // folds, which shows that the walk stepped over the whole character.
  EXPECT_EQ(vq_strcasecmp(mb4, "\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80X"), 0);
  // Multi-byte national sets fold ASCII and compare other characters exactly.
  CHARSET_INFO *gbk = set("gbk");
  EXPECT_EQ(vq_strcasecmp(gbk, "ab\xBF\x5C", "AB\xBF\x5C"), 0);
  // The second bytes differ by 0x20, just as the two cases of an ASCII letter do, yet they belong
  // to different characters and must not be folded together.
  EXPECT_NE(vq_strcasecmp(gbk, "\xBF\x5C", "\xBF\x7C"), 0);
  // Every compiled collation can compare names.
  for (unsigned i = 1; i < VQ_ALL_CHARSETS_SIZE; i++) {
    CHARSET_INFO *c = get_charset(i, 0);
    // Numbers without a compiled collation give null and are skipped.
    if (c) {
      EXPECT_NE(c->coll->strcasecmp, nullptr) << c->name;
    }
  }
}

TEST(Ctype, Latin1HashIgnoresCaseAndTrailingSpaces) {
  // The two accumulators are updated in place, so they are seeded afresh for each string. The mask
  // compares the low 32 bits, whatever the width of unsigned long.
  auto hash = [](const char *s) {
    unsigned long nr1 = VQ_HASH_NR1_START, nr2 = VQ_HASH_NR2_START;
    vq_charset_latin1.coll->hash_sort(&vq_charset_latin1, U(s), strlen(s), &nr1, &nr2);
    return nr1 & 0xFFFFFFFFUL;
  };
  EXPECT_EQ(hash("ab"), hash("ab   "));
  EXPECT_EQ(hash("nuvra.general_log"), hash("NUVRA.General_Log"));
  // Each byte is mixed into the state left by the ones before it, so order matters. Likewise a
  // leading space counts, although trailing ones do not.
  EXPECT_NE(hash("ab"), hash("ba"));
  EXPECT_NE(hash("ab"), hash(" ab"));
  // The fold by hand for "a": weight of 'a' is that of 'A'.
  unsigned long w = vq_charset_latin1.sort_order['a'];
  // These must equal the start constants used by the lambda above, or the two results could not
  // agree.
  unsigned long nr1 = 1, nr2 = 4;
  // With a weight of 65 the sum is (1 + 4) * 65 + 256 = 581, and XOR with the old nr1 of 1 gives
  // 580.
  nr1 ^= (((nr1 & 63) + nr2) * w) + (nr1 << 8);
  EXPECT_EQ(hash("a"), nr1 & 0xFFFFFFFFUL);
  // The binary set keeps trailing spaces in its hash; latin1_bin does not.
  auto hash_with = [](CHARSET_INFO *cs, const char *s) {
    unsigned long a = 1, b = 4;
    cs->coll->hash_sort(cs, U(s), strlen(s), &a, &b);
    return a;
  };
  EXPECT_NE(hash_with(&vq_charset_bin, "ab"), hash_with(&vq_charset_bin, "ab "));
  EXPECT_EQ(hash_with(&vq_charset_latin1_bin, "ab"), hash_with(&vq_charset_latin1_bin, "ab "));
  EXPECT_NE(hash_with(&vq_charset_latin1_bin, "ab"), hash_with(&vq_charset_latin1_bin, "AB"));
}

TEST(Ctype, Latin1Comparison) {
  CHARSET_INFO *cs = &vq_charset_latin1;
  // With prefix set, the second string may end early and still compare equal: "abc" against "ab"
  // gives 0. The rule is one-sided, since "a" against "ab" remains -1.
  auto coll = [cs](const char *a, const char *b, bool prefix = false) {
    return sign(cs->coll->strnncoll(cs, U(a), strlen(a), U(b), strlen(b), prefix));
  };
  EXPECT_EQ(coll("abc", "ABC"), 0);
  EXPECT_EQ(coll("ab", "abc"), -1);
  EXPECT_EQ(coll("abc", "ab"), 1);
  EXPECT_EQ(coll("abc", "ab", true), 0);
  EXPECT_EQ(coll("a", "ab", true), -1);
  EXPECT_EQ(coll("a", "b"), -1);
  EXPECT_EQ(sign(cs->coll->strnncollsp(cs, U("ab"), 2, U("AB   "), 5)), 0);
  // The shorter string compares as if padded with spaces, and a space (0x20) sorts above a tab
  // (0x09), so "ab" is the greater one.
  EXPECT_EQ(sign(cs->coll->strnncollsp(cs, U("ab"), 2, U("ab\t"), 3)), 1);
  // German phone-book order: the umlaut compares as its two-letter spelling.
  CHARSET_INFO *de = get_charset_by_name("latin1_german2_ci", 0);
  ASSERT_NE(de, nullptr);
  // The byte lengths differ, 5 against 6, because one umlaut byte yields the two weights of AE. A
  // comparison that stopped on unequal lengths would fail here.
  EXPECT_EQ(de->coll->strnncoll(de, U("\xC4rger"), 5, U("AERGER"), 6, false), 0);
  EXPECT_EQ(de->coll->strnncoll(de, U("Stra\xDF" "e"), 6, U("STRASSE"), 7, false), 0);
  // The umlaut expands to AE, so the second weights decide: B comes before E.
  EXPECT_LT(de->coll->strnncoll(de, U("Ab"), 2, U("\xC4"), 1, false), 0);
}

// Padded comparison in every family: trailing spaces do not count, and
// the longer string is ordered by its first weight other than the space's,
// whichever side it is on.
TEST(Ctype, PaddedComparisonOfTheLongerRest) {
  for (const char *name : {"latin1_swedish_ci", "latin1_bin", "latin1_german2_ci",
                           "utf8_general_ci", "ucs2_general_ci", "latin2_czech_cs"}) {
    SCOPED_TRACE(name);
    CHARSET_INFO *cs = get_charset_by_name(name, 0);
    ASSERT_NE(cs, nullptr);
    std::string ab = "ab", ab_spaces = "ab  ", ab_tab = "ab\t", ab_z = "ab  z";
    if (cs->mbminlen == 2) {  // the same text, two bytes a character
      auto wide = [](const std::string &s) {
        std::string w;
        // Puts the high byte first, as ucs2 stores it; for these ASCII characters that byte is
        // zero.
        for (char c : s) w += std::string(1, '\0') + c;
        return w;
      };
      ab = wide(ab), ab_spaces = wide(ab_spaces), ab_tab = wide(ab_tab), ab_z = wide(ab_z);
    }
    auto cmp = [cs](const std::string &a, const std::string &b) {
      return sign(cs->coll->strnncollsp(cs, U(a.data()), a.size(), U(b.data()), b.size()));
    };
    // Each pair is compared both ways round, because the rest that decides the order may be on
    // either side.
    EXPECT_EQ(cmp(ab, ab_spaces), 0);
    EXPECT_EQ(cmp(ab_spaces, ab), 0);
    if (strcmp(name, "latin2_czech_cs") != 0) {  // Czech drops trailing spaces, no more
      EXPECT_EQ(cmp(ab, ab_tab), 1);
      EXPECT_EQ(cmp(ab_tab, ab), -1);
    }
    // The two spaces are passed over as equal to the padding, and z, which sorts above a space,
    // then decides.
    EXPECT_EQ(cmp(ab, ab_z), -1);
    EXPECT_EQ(cmp(ab_z, ab), 1);
  }
}

// The return value is 0 for no match, 1 for an empty pattern and 2 for a real match. It does not
// depend on how many slots were offered: a match returns 2 even with a null array and a count of
// 0.
TEST(Ctype, Latin1Instr) {
  CHARSET_INFO *cs = &vq_charset_latin1;
  vq_match_t m[2];
  const char *text = "SELECT * FROM t DEFINER=x";
  EXPECT_EQ(cs->coll->instr(cs, text, strlen(text), " definer", 8, m, 1), 2u);
  // The pattern's leading space matches at offset 15, after the t, and its 8 bytes end at 23, on
  // the equals sign. end is therefore exclusive.
  EXPECT_EQ(m[0].beg, 15u);
  EXPECT_EQ(m[0].end, 23u);
  EXPECT_EQ(m[0].mb_len, 8u);
  EXPECT_EQ(cs->coll->instr(cs, text, strlen(text), "", 0, m, 1), 1u);
  EXPECT_EQ(m[0].beg, 0u);
  EXPECT_EQ(m[0].end, 0u);
  EXPECT_EQ(cs->coll->instr(cs, text, strlen(text), " trigger", 8, m, 1), 0u);
  EXPECT_EQ(cs->coll->instr(cs, "ab", 2, "abc", 3, m, 1), 0u);
  EXPECT_EQ(cs->coll->instr(cs, "xAB", 3, "ab", 2, nullptr, 0), 2u);
  EXPECT_EQ(cs->coll->instr(cs, "ab", 2, "AB", 2, m, 2), 2u);
  EXPECT_EQ(m[1].beg, 2u);
}

// Every family reports a match the same way: byte span and character count
// of the match, then the empty span just after it.
TEST(Ctype, InstrReportsMatchAndFollowingSpan) {
  const struct {
    const char *csname;
    std::string text, pattern;
    // beg and end are byte offsets while mb_len counts characters. In the utf8 case the match
    // covers bytes 1 to 4, three bytes, but has two characters.
    unsigned beg, end, mb_len;
  } cases[] = {
      {"latin1", B("xAB"), B("ab"), 1, 3, 2},
      {"utf8", B("x\xC3\xA9t\xC3\xA9"), B("\xC3\x89T"), 1, 4, 2},
      {"ucs2", B("\x00x\x00\xE9\x00t"), B("\x00\xC9\x00T"), 2, 6, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.csname);
    CHARSET_INFO *cs = set(c.csname);
    ASSERT_NE(cs, nullptr);
    // 9 differs from all expected offsets and counts, so a slot that was not written can be told
    // apart from one holding a result.
    vq_match_t m[2] = {{9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(cs->coll->instr(cs, c.text.data(), c.text.size(), c.pattern.data(),
                              c.pattern.size(), m, 2),
              2u);
    EXPECT_EQ(m[0].beg, c.beg);
    EXPECT_EQ(m[0].end, c.end);
    EXPECT_EQ(m[0].mb_len, c.mb_len);
    EXPECT_EQ(m[1].beg, c.end);
    EXPECT_EQ(m[1].end, c.end);
    EXPECT_EQ(m[1].mb_len, 0u);
    // One slot asked for: the second is left alone.
    vq_match_t one[2] = {{9, 9, 9}, {9, 9, 9}};
    EXPECT_EQ(cs->coll->instr(cs, c.text.data(), c.text.size(), c.pattern.data(),
                              c.pattern.size(), one, 1),
              2u);
    EXPECT_EQ(one[0].end, c.end);
    EXPECT_EQ(one[1].beg, 9u);
  }
}

TEST(Ctype, WildcardMatch) {
  CHARSET_INFO *cs = &vq_charset_latin1;
  // Zero means a match, as with strcmp, so EXPECT_EQ to 0 reads as "matches". The trailing
  // arguments are the escape character, the one-character wildcard and the any-length wildcard.
  auto like = [cs](const char *s, const char *w) {
    return cs->coll->wildcmp(cs, s, s + strlen(s), w, w + strlen(w), '\\', '_', '%');
  };
  EXPECT_EQ(like("Table1", "tab%"), 0);
  EXPECT_EQ(like("Table1", "t_ble_"), 0);
  EXPECT_NE(like("Table1", "t_ble"), 0);
  EXPECT_EQ(like("a_b", "a\\_b"), 0);
  EXPECT_NE(like("axb", "a\\_b"), 0);
  EXPECT_EQ(like("", "%"), 0);
  // The first "bc" is followed by more text, so the matcher has to go on and try the later one.
  EXPECT_EQ(like("abcabc", "%bc"), 0);
  CHARSET_INFO *utf8 = set("utf8");
  const char *s = "\xC3\xA9t\xC3\xA9";
  const char *w = "_t%";
  // The underscore must take both bytes of the first character; taking a single byte would leave
  // the t facing a continuation byte.
  EXPECT_EQ(utf8->coll->wildcmp(utf8, s, s + strlen(s), w, w + strlen(w), '\\', '_', '%'), 0);
}

// result is the number of bytes used when positive. Otherwise it is a code that tells an invalid
// sequence from input that ends too early, where the code's number gives the bytes needed.
struct DecodeCase {
  const char *csname;
  std::string bytes;
  int result;  // mb_wc's answer
  vq_wc_t wc;  // when result > 0
};

TEST(Ctype, Decoding) {
  // The limits are worked out from the encodings. The utf16 pair gives 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600. In gb18030, E3 32 9A 35 is 83 * 12600 + 2 * 1260 + 25 * 10 + 5 = 0xFFFFF
  // above 0x10000, so 0x10FFFF, and the next sequence is invalid. E0 80 80 is rejected in utf8 as
  // an overlong form.
  const DecodeCase cases[] = {
      {"utf8", B("A"), 1, 0x41},
      {"utf8", B("\xC3\xA9"), 2, 0xE9},
      {"utf8", B("\xE2\x82\xAC"), 3, 0x20AC},
      {"utf8", B(""), VQ_CS_TOOSMALL, 0},
      {"utf8", B("\xC3"), VQ_CS_TOOSMALL2, 0},
      {"utf8", B("\xE2\x82"), VQ_CS_TOOSMALL3, 0},
      {"utf8", B("\xE0\x80\x80"), VQ_CS_ILSEQ, 0},
      {"utf8", B("\xC3\x41"), VQ_CS_ILSEQ, 0},
      {"utf8", B("\xF0\x9F\x98\x80"), VQ_CS_ILSEQ, 0},
      {"utf8mb4", B("\xF0\x9F\x98\x80"), 4, 0x1F600},
      {"utf8mb4", B("\xF4\x90\x80\x80"), VQ_CS_ILSEQ, 0},
      {"latin1", B("\x80"), 1, 0x20AC},
      {"latin1", B("\x81"), 1, 0x81},
      {"latin1", B("\x9D"), 1, 0x9D},
      {"latin1", B("\xFF"), 1, 0xFF},
      {"binary", B("\x80"), 1, 0x80},
      {"ucs2", B("\x20\xAC"), 2, 0x20AC},
      {"ucs2", B("\x20"), VQ_CS_TOOSMALL2, 0},
      {"utf16", B("\xD8\x3D\xDE\x00"), 4, 0x1F600},
      {"utf16", B("\xDE\x00"), VQ_CS_ILSEQ, 0},
      {"utf16le", B("\x3D\xD8\x00\xDE"), 4, 0x1F600},
      {"utf32", B("\x00\x01\xF6\x00"), 4, 0x1F600},
      {"utf32", B("\x00\x11\x00\x00"), VQ_CS_ILSEQ, 0},
      // National sets through their published tables.
      {"gbk", B("\xB0\xA1"), 2, 0x554A},
      {"gb2312", B("\xB0\xA1"), 2, 0x554A},
      {"big5", B("\xA4\x40"), 2, 0x4E00},
      {"sjis", B("\x82\xA0"), 2, 0x3042},
      {"sjis", B("\xB1"), 1, 0xFF71},
      {"cp932", B("\x87\x40"), 2, 0x2460},
      {"euckr", B("\xB0\xA1"), 2, 0xAC00},
      {"ujis", B("\xA4\xA2"), 2, 0x3042},
      {"ujis", B("\x8E\xB1"), 2, 0xFF71},
      {"eucjpms", B("\xA4\xA2"), 2, 0x3042},
      {"gb18030", B("\x81\x30\x81\x30"), 4, 0x80},
      {"gb18030", B("\x90\x30\x81\x30"), 4, 0x10000},
      {"gb18030", B("\xE3\x32\x9A\x35"), 4, 0x10FFFF},
      {"gb18030", B("\xE3\x32\x9A\x36"), VQ_CS_ILSEQ, 0},
      {"gb18030", B("\xB0\xA1"), 2, 0x554A},
      {"gb18030", B("\x81"), VQ_CS_TOOSMALL2, 0},
      {"gb18030", B("\x81\x30"), VQ_CS_TOOSMALL4, 0},
  };
  for (const DecodeCase &c : cases) {
    CHARSET_INFO *cs = set(c.csname);
    ASSERT_NE(cs, nullptr);
    SCOPED_TRACE(std::string(c.csname) + " wc " + std::to_string(c.wc));
    vq_wc_t wc = 0;
    const unsigned char *p = U(c.bytes.data());
    int r = cs->cset->mb_wc(cs, &wc, p, p + c.bytes.size());
    EXPECT_EQ(r, c.result);
    // A failed decode yields no character, so there is nothing to encode back.
    if (r <= 0) continue;
    EXPECT_EQ(wc, c.wc);
    // Encoding gives the bytes back.
    unsigned char out[8];
    int n = cs->cset->wc_mb(cs, wc, out, out + sizeof out);
    ASSERT_EQ(n, r);
    EXPECT_EQ(std::string((const char *)out, (size_t)n), c.bytes);
    if (n > 1) {
      // With one byte too few, the encoder must report the size it needs and not write a cut-off
      // character.
      EXPECT_EQ(cs->cset->wc_mb(cs, wc, out, out + n - 1), VQ_CS_TOOSMALLN(n));
    }
  }
  CHARSET_INFO *utf8 = set("utf8");
  unsigned char out[4];
  // The buffer has room for four bytes, so this failure is about the character: utf8 here stops at
  // three bytes, and Latin-1 has no code for U+4E00.
  EXPECT_EQ(utf8->cset->wc_mb(utf8, 0x1F600, out, out + 4), VQ_CS_ILSEQ);
  EXPECT_EQ(vq_charset_latin1.cset->wc_mb(&vq_charset_latin1, 0x4E00, out, out + 4),
            VQ_CS_ILSEQ);
}

TEST(Ctype, CaseConversion) {
  // An array and not a pointer to a literal, because the conversion rewrites the text in place.
  char a[] = "Stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xD0\x96";
  CHARSET_INFO *utf8 = set("utf8");
  // The returned length is used to build the string. Sharp s keeps its two bytes, as it has no
  // single-character capital in this mapping.
  size_t n = vq_caseup_str(utf8, a);
  EXPECT_EQ(std::string(a, n), "STRA\xC3\x9F" "E \xC3\x89T\xC3\x89 \xD0\x96");
  n = vq_casedn_str(utf8, a);
  EXPECT_EQ(std::string(a, n), "stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xD0\xB6");
  char l[] = "Caf\xE9";
  vq_caseup_str(&vq_charset_latin1, l);
  EXPECT_STREQ(l, "CAF\xC9");
  // A national set leaves its multi-byte characters alone.
  char g[] = "ab\xBF\x61";
  // The trail byte 0x61 is also ASCII a; converting byte by byte would turn it into 0x41 and so
  // make a different character.
  vq_caseup_str(set("gbk"), g);
  EXPECT_STREQ(g, "AB\xBF\x61");
}

TEST(Ctype, NumbersAndSpaces) {
  CHARSET_INFO *cs = &vq_charset_latin1;
  int err;
  char *end;
  const char *s = "  -1234x";
  EXPECT_EQ(cs->cset->strntol(cs, s, strlen(s), 10, &end, &err), -1234);
  EXPECT_EQ(err, 0);
  // Two spaces, the sign and four digits make 7, so end stands on the x that stopped the
  // conversion.
  EXPECT_EQ(end, s + 7);
  const char *big = "99999999999999999999";
  // Twenty nines exceed the signed 64-bit range. The value returned is not checked, just that err
  // reports the overflow.
  cs->cset->strntoll(cs, big, strlen(big), 10, &end, &err);
  EXPECT_NE(err, 0);
  EXPECT_EQ(cs->cset->strntoull(cs, "ff", 2, 16, &end, &err), 255u);
  EXPECT_DOUBLE_EQ(cs->cset->strntod(cs, "1.5e3", 5, &end, &err), 1500.0);
  EXPECT_EQ(cs->cset->lengthsp(cs, "ab  ", 4), 2u);
  const char spaced[] = "  \tx";
  // Counts the leading run of white space, tab included, and not just blanks.
  EXPECT_EQ(cs->cset->scan(cs, spaced, spaced + 4, VQ_SEQ_SPACES), 3u);
  CHARSET_INFO *ucs2 = set("ucs2");
  const char wide[] = "\x00\x34\x00\x32\x00\x20";
  // The text is "42 " in two-byte characters, 6 bytes without the literal's own terminator.
  // Parsing stops at the space after 4 bytes, and lengthsp drops that space as a whole two-byte
  // unit.
  EXPECT_EQ(ucs2->cset->strntol(ucs2, wide, 6, 10, &end, &err), 42);
  EXPECT_EQ(end, wide + 4);
  EXPECT_EQ(ucs2->cset->lengthsp(ucs2, wide, 6), 4u);
}

}  // namespace
