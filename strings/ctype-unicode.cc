// Collations of the Unicode sets that work on decoded code points, shared by
// utf8, utf8mb4, ucs2, utf16, utf16le, utf32 and gb18030: the general
// collations (one weight per code point from the case table), the code-point
// order of the binary ones, and the rule-based collations.

#include <string.h>

#include "ctype-internal.h"
#include "ctype-tab-unicase.h"
#include "m_ctype.h"

// Compares, searches, hashes and case-converts strings one decoded character at a time. The
// charset's mb_wc turns bytes into code points, Weights turns those into sort weights, and the
// comparison, sort key and hash functions consume the weights. In the shared functions a null case
// table selects code point order; thin general and codepoint wrappers fix that choice and fill the
// handler tables at namespace scope. Padded comparison and hashing both draw on Weights, because
// strings that compare equal have to hash alike.
const VQ_UNICASE_INFO vq_unicase_default = {0xFFFF, unicase_pages};

// Splits the code point into a page and an entry: U+0141 reads page 1, entry 0x41. A null page
// means its 256 characters map to themselves. A code point above maxchar is returned unchanged
// before the page array is indexed.
vq_wc_t vq_unicase_sort(const VQ_UNICASE_INFO *uni, vq_wc_t wc) {
  if (wc > uni->maxchar) return wc;
  const VQ_UNICASE_CHARACTER *page = uni->page[wc >> 8];
  return page ? page[wc & 0xFF].sort : wc;
}

// Same lookup as vq_unicase_sort, but from the lower-case column. Name comparison uses this column
// and collation uses the sort column, so a table edit to one does not carry over to the other.
vq_wc_t vq_unicase_tolower(const VQ_UNICASE_INFO *uni, vq_wc_t wc) {
  if (wc > uni->maxchar) return wc;
  const VQ_UNICASE_CHARACTER *page = uni->page[wc >> 8];
  return page ? page[wc & 0xFF].tolower : wc;
}

vq_wc_t vq_unicase_toupper(const VQ_UNICASE_INFO *uni, vq_wc_t wc) {
  if (wc > uni->maxchar) return wc;
  const VQ_UNICASE_CHARACTER *page = uni->page[wc >> 8];
  return page ? page[wc & 0xFF].toupper : wc;
}

namespace {

// Resolves a missing table to the default one. This has to happen before the shared functions are
// called, since they read a null table as a request for code point order.
const VQ_UNICASE_INFO *caseinfo_of(const CHARSET_INFO *cs) {
  return cs->caseinfo ? cs->caseinfo : &vq_unicase_default;
}

// Bytes that do not form a character weigh more than any character and
// compare among themselves by value.
constexpr vq_wc_t kBadByteWeight = 0x110000;

// Walks a byte range as (weight, length) pairs.
struct Weights {
  const CHARSET_INFO *cs;
  const VQ_UNICASE_INFO *uni;  // null: code point order
  const unsigned char *p, *end;

  bool at_end() const { return p >= end; }
  // Must not be called at the end of the range, because the bad-byte path reads *p without a
  // check.
  vq_wc_t next() {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, end);
    // An illegal and a truncated sequence are treated alike: one byte is taken and decoding
    // resumes at the next. A stray 0xFF weighs 0x1100FF.
    if (n <= 0) return kBadByteWeight + *p++;
    p += n;
    return uni ? vq_unicase_sort(uni, wc) : wc;
  }
};

int cmp_weights(vq_wc_t a, vq_wc_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// The first unequal pair of weights decides. Without one, the lengths decide: a longer a sorts
// after b, unless b_is_prefix is set and b is used up, which counts as equal. So "abc" against
// "ab" gives 1, or 0 with b_is_prefix.
int strnncoll_unicode(const CHARSET_INFO *cs, const VQ_UNICASE_INFO *uni,
                      const unsigned char *a, size_t alen, const unsigned char *b, size_t blen,
                      bool b_is_prefix) {
  Weights x{cs, uni, a, a + alen}, y{cs, uni, b, b + blen};
  vq_wc_t wa = 0, wb = 0;
  if (vq_first_difference(x, y, &wa, &wb)) return cmp_weights(wa, wb);
  if (y.at_end() && b_is_prefix) return 0;
  return x.at_end() ? (y.at_end() ? 0 : -1) : 1;
}

int strnncollsp_unicode(const CHARSET_INFO *cs, const VQ_UNICASE_INFO *uni,
                        const unsigned char *a, size_t alen, const unsigned char *b,
                        size_t blen) {
  Weights x{cs, uni, a, a + alen}, y{cs, uni, b, b + blen};
  vq_wc_t wa = 0, wb = 0;
  if (vq_first_difference(x, y, &wa, &wb)) return cmp_weights(wa, wb);
  // The pad is the weight of a space, not the raw character, so that it is on the same scale as
  // the weights left in the longer string.
  return vq_compare_padded_rest(x, y, uni ? vq_unicase_sort(uni, ' ') : (vq_wc_t)' ');
}

int strnncoll_general(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                      const unsigned char *b, size_t blen, bool b_is_prefix) {
  return strnncoll_unicode(cs, caseinfo_of(cs), a, alen, b, blen, b_is_prefix);
}
int strnncollsp_general(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen) {
  return strnncollsp_unicode(cs, caseinfo_of(cs), a, alen, b, blen);
}
// Passing nullptr rather than caseinfo_of(cs) is what makes the order binary, even when the
// charset has a case table.
int strnncoll_codepoint(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen, bool b_is_prefix) {
  return strnncoll_unicode(cs, nullptr, a, alen, b, blen, b_is_prefix);
}
int strnncollsp_codepoint(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen) {
  return strnncollsp_unicode(cs, nullptr, a, alen, b, blen);
}

// Writes two bytes per weight, high byte first, so that comparing keys bytewise orders them by
// weight: weight 0x0141 becomes 01 41. It stops at whichever comes first of the input's end,
// nweights, or too little room for a whole weight, so an odd last byte of dst stays unwritten.
size_t strnxfrm_unicode(const CHARSET_INFO *cs, const VQ_UNICASE_INFO *uni, unsigned char *dst,
                        size_t dstlen, unsigned int nweights, const unsigned char *src,
                        size_t srclen, unsigned int flags) {
  Weights x{cs, uni, src, src + srclen};
  size_t n = 0;
  while (!x.at_end() && nweights && n + 2 <= dstlen) {
    vq_wc_t w = x.next();
    // A key has room for 16 bits per weight, so supplementary characters and bad bytes all become
    // 0xFFFD. They tie in the key although strnncoll_unicode tells them apart.
    if (w > 0xFFFF) w = 0xFFFD;
    dst[n++] = (unsigned char)(w >> 8);
    dst[n++] = (unsigned char)(w & 0xFF);
    nweights--;
  }
  if (flags & VQ_STRXFRM_PAD_WITH_SPACE) {
    vq_wc_t space = uni ? vq_unicase_sort(uni, ' ') : ' ';
    // Pads for the weights still owed, not to the end of dst: with nweights 5 and three
    // characters, two spaces are added. The return value is the number of bytes written.
    while (nweights-- && n + 2 <= dstlen) {
      dst[n++] = (unsigned char)(space >> 8);
      dst[n++] = (unsigned char)(space & 0xFF);
    }
  }
  return n;
}

size_t strnxfrm_general(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                        unsigned int nweights, const unsigned char *src, size_t srclen,
                        unsigned int flags) {
  return strnxfrm_unicode(cs, caseinfo_of(cs), dst, dstlen, nweights, src, srclen, flags);
}
size_t strnxfrm_codepoint(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                          unsigned int nweights, const unsigned char *src, size_t srclen,
                          unsigned int flags) {
  return strnxfrm_unicode(cs, nullptr, dst, dstlen, nweights, src, srclen, flags);
}

size_t strnxfrmlen_unicode(const CHARSET_INFO *cs, size_t len) {
  // Rounds a partial character up: 5 bytes with mbminlen 2 count as 3 characters and need 6 key
  // bytes.
  size_t chars = (len + cs->mbminlen - 1) / (cs->mbminlen ? cs->mbminlen : 1);
  return chars * 2;
}

// LIKE matcher over decoded characters.
int wild_match_unicode(const CHARSET_INFO *cs, const VQ_UNICASE_INFO *uni,
                       const unsigned char *str, const unsigned char *str_end,
                       const unsigned char *wild, const unsigned char *wild_end, vq_wc_t escape,
                       vq_wc_t w_one, vq_wc_t w_many, int depth) {
  // Follows the bad-byte rule of Weights::next and likewise needs p before e. It advances p by
  // reference, so calls that ignore the result simply skip one character.
  auto decode = [cs](const unsigned char *&p, const unsigned char *e) -> vq_wc_t {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, e);
    if (n <= 0) return kBadByteWeight + *p++;
    p += n;
    return wc;
  };
  auto weight = [uni](vq_wc_t wc) {
    return (uni && wc < kBadByteWeight) ? vq_unicase_sort(uni, wc) : wc;
  };
  // Each run of w_many adds a recursion level. Past 1000 levels the answer is no match, which
  // bounds the stack.
  if (depth > 1000) return 1;
  // The result is 0 for a match, 1 for a mismatch, and -1 when the string ran out so that starting
  // later cannot help. It begins at -1 and becomes 1 once this call has matched a character.
  int result = -1;
  while (wild < wild_end) {
    const unsigned char *wp = wild;
    vq_wc_t wc = decode(wp, wild_end);
    // Wildcards are recognised by raw code point, before any weighting, so case folding cannot
    // turn another character into one.
    if (wc == w_many) {
      wild = wp;
      // Skip further wildcards, consuming one character for each '_'.
      while (wild < wild_end) {
        const unsigned char *q = wild;
        vq_wc_t c = decode(q, wild_end);
        if (c == w_many) {
          wild = q;
        } else if (c == w_one) {
          if (str >= str_end) return -1;
          decode(str, str_end);
          wild = q;
        } else {
          break;
        }
      }
      // A pattern that ends in w_many accepts whatever is left of the string, including nothing.
      if (wild >= wild_end) return 0;
      if (str >= str_end) return -1;
      for (;;) {
        int tmp = wild_match_unicode(cs, uni, str, str_end, wild, wild_end, escape, w_one,
                                     w_many, depth + 1);
        // Both a match and -1 end the search; only 1 moves the start on by a character. For "ab"
        // LIKE "%bc", the try at "a" gives 1, the try at "b" matches b and then gives 1, and the
        // try at the end gives -1, which is returned.
        if (tmp <= 0) return tmp;
        if (str >= str_end) return -1;
        decode(str, str_end);
      }
    }
    if (str >= str_end) return result;
    if (wc == w_one) {
      wild = wp;
      decode(str, str_end);
      result = 1;
      continue;
    }
    // The character after an escape is taken literally, so an escaped '%' has to equal a '%' in
    // the string. An escape that ends the pattern stands for itself.
    if (wc == escape && wp < wild_end) wc = decode(wp, wild_end);
    wild = wp;
    vq_wc_t sc = decode(str, str_end);
    if (weight(sc) != weight(wc)) return 1;
    result = 1;
  }
  // With the pattern used up, leftover string is a mismatch, since the match must cover the whole
  // string.
  return str < str_end ? 1 : 0;
}

int wildcmp_general(const CHARSET_INFO *cs, const char *str, const char *str_end,
                    const char *wildstr, const char *wildend, int escape, int w_one, int w_many) {
  return wild_match_unicode(cs, caseinfo_of(cs), (const unsigned char *)str,
                            (const unsigned char *)str_end, (const unsigned char *)wildstr,
                            (const unsigned char *)wildend, (vq_wc_t)escape, (vq_wc_t)w_one,
                            (vq_wc_t)w_many, 0);
}

int wildcmp_codepoint(const CHARSET_INFO *cs, const char *str, const char *str_end,
                      const char *wildstr, const char *wildend, int escape, int w_one,
                      int w_many) {
  return wild_match_unicode(cs, nullptr, (const unsigned char *)str,
                            (const unsigned char *)str_end, (const unsigned char *)wildstr,
                            (const unsigned char *)wildend, (vq_wc_t)escape, (vq_wc_t)w_one,
                            (vq_wc_t)w_many, 0);
}

// Zero-terminated comparison by lower-case forms; for sets where ASCII text
// is not itself valid (ucs2, utf16, utf32) the strings are taken as they are.
int strcasecmp_unicode(const CHARSET_INFO *cs, const char *a, const char *b) {
  const VQ_UNICASE_INFO *uni = caseinfo_of(cs);
  const unsigned char *s = (const unsigned char *)a, *t = (const unsigned char *)b;
  const unsigned char *se = s + strlen(a), *te = t + strlen(b);
  while (s < se && t < te) {
    vq_wc_t x, y;
    int n = cs->cset->mb_wc(cs, &x, s, se);
    int m = cs->cset->mb_wc(cs, &y, t, te);
    // Both pointers still stand at the start of the current characters, so the byte comparison
    // covers everything not yet found equal.
    if (n <= 0 || m <= 0) return strcmp((const char *)s, (const char *)t);
    x = vq_unicase_tolower(uni, x);
    y = vq_unicase_tolower(uni, y);
    if (x != y) return x < y ? -1 : 1;
    s += n;
    t += m;
  }
  // A string that ended counts as 0 here, so the shorter one sorts first and two that ended
  // together give 0.
  return (int)(s < se ? *s : 0) - (int)(t < te ? *t : 0);
}

// Looks for s by comparing it with a window of equally many characters at each position of b. The
// comparison goes through cs->coll, so the general and binary handlers can share this function. An
// empty s is found at offset 0.
unsigned int instr_unicode(const CHARSET_INFO *cs, const char *b, size_t b_length,
                           const char *s, size_t s_length, vq_match_t *match,
                           unsigned int nmatch) {
  if (s_length > b_length) return 0;
  if (!s_length) {
    if (nmatch) match[0].beg = match[0].end = match[0].mb_len = 0;
    return 1;
  }
  const unsigned char *p = (const unsigned char *)b, *end = p + b_length;
  size_t s_chars = cs->cset->numchars(cs, s, s + s_length);
  while (p < end) {
    // Compare the pattern with as many characters here as it has.
    size_t len = cs->cset->charpos(cs, (const char *)p, (const char *)end, s_chars);
    // An offset beyond the remaining bytes means fewer than s_chars characters are left, so no
    // later window can fit either.
    if (len > (size_t)(end - p)) break;
    if (cs->coll->strnncoll(cs, p, len, (const unsigned char *)s, s_length, false) == 0) {
      unsigned beg = (unsigned)(p - (const unsigned char *)b);
      return vq_instr_found(match, nmatch, beg, (unsigned)(beg + len), (unsigned)s_chars);
    }
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, end);
    // Steps by a whole character so that a window does not begin inside one; a bad byte is stepped
    // over alone.
    p += n > 0 ? n : 1;
  }
  return 0;
}

void hash_sort_unicode(const CHARSET_INFO *cs, const VQ_UNICASE_INFO *uni,
                       const unsigned char *key, size_t len, unsigned long *nr1,
                       unsigned long *nr2) {
  // Trailing spaces are dropped because strnncollsp_unicode pads with them: "a" and "a  " compare
  // equal there and need the same hash.
  len = cs->cset->lengthsp(cs, (const char *)key, len);
  Weights x{cs, uni, key, key + len};
  unsigned long n1 = *nr1, n2 = *nr2;
  while (!x.at_end()) {
    vq_wc_t w = x.next();
    vq_hash_add(n1, n2, w & 0xFF);
    vq_hash_add(n1, n2, (w >> 8) & 0xFF);
    // The third byte is added only when the weight needs it. U+1F600 adds 00, F6, 01, while 'A' at
    // weight 0x41 adds 41, 00.
    if (w > 0xFFFF) vq_hash_add(n1, n2, (w >> 16) & 0xFF);
  }
  *nr1 = n1;
  *nr2 = n2;
}

void hash_sort_general(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                       unsigned long *nr1, unsigned long *nr2) {
  hash_sort_unicode(cs, caseinfo_of(cs), key, len, nr1, nr2);
}
void hash_sort_codepoint(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                         unsigned long *nr1, unsigned long *nr2) {
  hash_sort_unicode(cs, nullptr, key, len, nr1, nr2);
}

// Rule-based collations compare at the strength of the general weights: the
// language tailorings carried in `tailoring` do not change the result here.
// Nothing in this program orders data, it only compares names.
bool coll_init_uca(CHARSET_INFO *, VQ_CHARSET_LOADER *) { return false; }

// The general-weight collations differ only in their init and in how they
// compare zero-terminated names.
constexpr VQ_COLLATION_HANDLER general_weight_collation(
    bool (*init)(CHARSET_INFO *, VQ_CHARSET_LOADER *),
    int (*casecmp)(const CHARSET_INFO *, const char *, const char *)) {
  // The initialisers are positional, so their order must follow the fields of
  // VQ_COLLATION_HANDLER.
  return {
      init,
      strnncoll_general,
      strnncollsp_general,
      strnxfrm_general,
      strnxfrmlen_unicode,
      vq_like_range_mb,
      wildcmp_general,
      casecmp,
      instr_unicode,
      hash_sort_general,
      vq_propagate_complex,
  };
}

}  // namespace

const VQ_COLLATION_HANDLER vq_collation_unicode_general_handler =
    general_weight_collation(nullptr, strcasecmp_unicode);

const VQ_COLLATION_HANDLER vq_collation_unicode_bin_handler = {
    nullptr,
    strnncoll_codepoint,
    strnncollsp_codepoint,
    strnxfrm_codepoint,
    strnxfrmlen_unicode,
    vq_like_range_mb,
    wildcmp_codepoint,
    vq_strcasecmp_bin,
    instr_unicode,
    hash_sort_codepoint,
    vq_propagate_simple,
};

// strcasecmp is not part of the rule-based family's contract, but a null
// entry would crash a caller that compares names under such a collation.
const VQ_COLLATION_HANDLER vq_collation_uca_handler =
    general_weight_collation(coll_init_uca, strcasecmp_unicode);

namespace {

// Converts whole characters until the input or the output room runs out and returns the bytes
// written, with no terminator. In place, d never passes s: bad bytes move both by one, and a
// mapped character is accepted only if it ends no later than its source.
size_t case_convert_unicode(const CHARSET_INFO *cs, vq_wc_t (*map)(const VQ_UNICASE_INFO *, vq_wc_t),
                            char *src, size_t srclen, char *dst, size_t dstlen) {
  const VQ_UNICASE_INFO *uni = caseinfo_of(cs);
  const bool in_place = src == dst;
  const unsigned char *s = (const unsigned char *)src, *se = s + srclen;
  unsigned char *d = (unsigned char *)dst, *de = d + dstlen;
  while (s < se && d < de) {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, s, se);
    if (n <= 0) {
      *d++ = *s++;
      continue;
    }
    unsigned char tmp[VQ_MBMAXLEN];
    const unsigned char *out = tmp;
    int m = cs->cset->wc_mb(cs, map(uni, wc), tmp, tmp + sizeof tmp);
    // Keep the character when its other case cannot be written, or would
    // overrun input not yet read.
    if (m <= 0 || (in_place && d + m > s + n)) {
      out = s;
      m = n;
    }
    // Stops before a character that does not fit whole, so the output never ends in a part of one.
    if (d + m > de) break;
    // memmove is needed because out may be s itself, and in place that range can overlap d.
    memmove(d, out, (size_t)m);
    s += n;
    d += m;
  }
  return (size_t)(d - (unsigned char *)dst);
}

}  // namespace

size_t vq_caseup_unicode(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                         size_t dstlen) {
  return case_convert_unicode(cs, vq_unicase_toupper, src, srclen, dst, dstlen);
}

size_t vq_casedn_unicode(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                         size_t dstlen) {
  return case_convert_unicode(cs, vq_unicase_tolower, src, srclen, dst, dstlen);
}

int vq_mb_ctype_unicode(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
                        const unsigned char *e) {
  vq_wc_t wc;
  int n = cs->cset->mb_wc(cs, &wc, s, e);
  if (n <= 0) {
    *ctype = 0;
    return n;
  }
  // The ctype table is shifted by one entry, so 'A' (0x41) is read from index 0x42.
  if (wc < 0x80) {
    *ctype = cs->ctype ? cs->ctype[wc + 1] : 0;
  } else {
    const VQ_UNICASE_INFO *uni = caseinfo_of(cs);
    // Above ASCII the class comes from the case table: a character with a different lower case is
    // upper case, one with a different upper case is lower case, and the rest get 0. One that has
    // both counts as upper case, since that test runs first.
    if (vq_unicase_tolower(uni, wc) != wc)
      *ctype = VQ_CT_U;
    else if (vq_unicase_toupper(uni, wc) != wc)
      *ctype = VQ_CT_L;
    else
      *ctype = 0;
  }
  return n;
}

// utf8 and utf8mb4 compare names with their own zero-terminated walk.
const VQ_COLLATION_HANDLER vq_collation_utf8_general_handler =
    general_weight_collation(nullptr, vq_strcasecmp_utf8);

const VQ_COLLATION_HANDLER vq_collation_utf8mb4_general_handler =
    general_weight_collation(nullptr, vq_strcasecmp_utf8mb4);
