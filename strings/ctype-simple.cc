// Single-byte, table-driven character sets and their collations: the
// handlers shared by latin1, the single-byte sets read from description files
// and (for the generic operations) every other family.

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <limits>
#include <string>

#include "ctype-internal.h"
#include "m_ctype.h"

// ---------------------------------------------------------------------------
// Character-set operations

bool vq_cset_init_8bit(CHARSET_INFO *cs, VQ_CHARSET_LOADER *loader) {
  // Sets read from files only carry the byte -> Unicode map; build the
  // reverse map one 256-code page at a time, as many pages as are used.
  if (!cs->tab_to_uni) return true;
  // A reverse map that already exists is kept, so a repeated call succeeds without allocating
  // again.
  if (cs->tab_from_uni) return false;
  // Marks the high bytes that occur among the 256 codes, since only those pages get a table.
  bool used[256] = {};
  size_t npages = 0;
  for (int i = 0; i < 256; i++) {
    unsigned page = cs->tab_to_uni[i] >> 8;
    if (!used[page]) {
      used[page] = true;
      npages++;
    }
  }
  // One entry more than the pages, for the terminator that ends the search in vq_wc_mb_8bit.
  auto *idx = static_cast<VQ_UNI_IDX *>(loader->once_alloc((npages + 1) * sizeof(VQ_UNI_IDX)));
  if (!idx) return true;
  size_t n = 0;
  for (unsigned page = 0; page < 256; page++) {
    if (!used[page]) continue;
    auto *tab = static_cast<unsigned char *>(loader->once_alloc(256));
    if (!tab) return true;
    memset(tab, 0, 256);
    for (int i = 0; i < 256; i++) {
      uint16_t wc = cs->tab_to_uni[i];
      // A zero in tab means no byte for this code. Code 0 is therefore accepted from byte 0 only,
      // which skips unassigned bytes, and when two bytes share a code the lower one is kept.
      if ((wc >> 8) == page && (wc || !i) && !tab[wc & 0xFF]) tab[wc & 0xFF] = (unsigned char)i;
    }
    idx[n].from = (uint16_t)(page << 8);
    idx[n].to = (uint16_t)((page << 8) | 0xFF);
    idx[n].tab = tab;
    n++;
  }
  idx[n].from = idx[n].to = 0;
  idx[n].tab = nullptr;
  // Stored only once every page is complete, so a failed allocation never leaves a partial map in
  // the record.
  cs->tab_from_uni = idx;
  return false;
}

size_t vq_numchars_8bit(const CHARSET_INFO *, const char *b, const char *e) {
  return (size_t)(e - b);
}

// Positions equal bytes here. One past the end gives len + 2, the same out-of-range signal as in
// vq_charpos_mb: with 5 bytes, pos 5 gives 5 and pos 6 gives 7.
size_t vq_charpos_8bit(const CHARSET_INFO *, const char *b, const char *e, size_t pos) {
  size_t len = (size_t)(e - b);
  return pos > len ? len + 2 : pos;
}

// Any byte counts as a well-formed character, so only nchars can shorten the result and *error
// stays 0.
size_t vq_well_formed_len_8bit(const CHARSET_INFO *, const char *b, const char *e,
                               size_t nchars, int *error) {
  size_t len = (size_t)(e - b);
  *error = 0;
  return len < nchars ? len : nchars;
}

size_t vq_lengthsp_8bit(const CHARSET_INFO *, const char *ptr, size_t length) {
  while (length && ptr[length - 1] == ' ') length--;
  return length;
}

size_t vq_numcells_8bit(const CHARSET_INFO *, const char *b, const char *e) {
  return (size_t)(e - b);
}

int vq_mb_wc_8bit(const CHARSET_INFO *cs, vq_wc_t *wc, const unsigned char *s,
                  const unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  // Without a table the byte value itself is the code point.
  if (!cs->tab_to_uni) {
    *wc = *s;
    return 1;
  }
  *wc = cs->tab_to_uni[*s];
  // A nonzero byte that maps to 0 is unassigned; only byte 0 may yield code point 0.
  return (!*wc && *s) ? VQ_CS_ILSEQ : 1;
}

// Encodes one code point in one of three ways: directly when the set has no table, through the
// page index when one was built, and otherwise by scanning the forward table.
int vq_wc_mb_8bit(const CHARSET_INFO *cs, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  if (!cs->tab_to_uni) {
    if (wc > 0xFF) return VQ_CS_ILSEQ;
    *s = (unsigned char)wc;
    return 1;
  }
  if (cs->tab_from_uni) {
    // Each entry covers one page of 256 codes, and the entry with a null tab ends the list. Code
    // 0x0416, for example, is looked up at offset 0x16 of the page that starts at 0x0400.
    for (const VQ_UNI_IDX *idx = cs->tab_from_uni; idx->tab; idx++) {
      if (idx->from <= wc && idx->to >= wc) {
        *s = idx->tab[wc - idx->from];
        return (!*s && wc) ? VQ_CS_ILSEQ : 1;
      }
    }
    return VQ_CS_ILSEQ;
  }
  // Compiled sets carry no reverse map; 256 entries are cheap to scan.
  for (int i = 0; i < 256; i++) {
    // Code 0 may match byte 0 only, or an unassigned byte could be returned for it.
    if (cs->tab_to_uni[i] == wc && (wc || !i)) {
      *s = (unsigned char)i;
      return 1;
    }
  }
  return VQ_CS_ILSEQ;
}

int vq_mb_ctype_8bit(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
                     const unsigned char *e) {
  if (s >= e) {
    *ctype = 0;
    return VQ_CS_TOOSMALL;
  }
  *ctype = cs->ctype ? cs->ctype[*s + 1] : 0;
  return 1;
}

// Maps up to the terminating NUL in place and returns the string's length.
size_t vq_caseup_str_8bit(const CHARSET_INFO *cs, char *str) {
  char *p = str;
  for (; *p; p++) *p = (char)cs->to_upper[(unsigned char)*p];
  return (size_t)(p - str);
}

size_t vq_casedn_str_8bit(const CHARSET_INFO *cs, char *str) {
  char *p = str;
  for (; *p; p++) *p = (char)cs->to_lower[(unsigned char)*p];
  return (size_t)(p - str);
}

// Converts as many bytes as fit in dst. Each byte is read before the same index is written, so src
// and dst may be the same buffer.
static size_t case_map_8bit(const unsigned char *map, const char *src, size_t srclen,
                            char *dst, size_t dstlen) {
  size_t n = srclen < dstlen ? srclen : dstlen;
  for (size_t i = 0; i < n; i++) dst[i] = (char)map[(unsigned char)src[i]];
  return n;
}

size_t vq_caseup_8bit(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                      size_t dstlen) {
  return case_map_8bit(cs->to_upper, src, srclen, dst, dstlen);
}

size_t vq_casedn_8bit(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                      size_t dstlen) {
  return case_map_8bit(cs->to_lower, src, srclen, dst, dstlen);
}

// Returns the number of characters stored, without the NUL. vsnprintf reports the length it would
// have needed, so a 15-character result with n = 10 is cut and gives 9.
size_t vq_snprintf_8bit(const CHARSET_INFO *, char *to, size_t n, const char *fmt, ...) {
  if (!n) return 0;
  va_list args;
  va_start(args, fmt);
  int r = vsnprintf(to, n, fmt, args);
  va_end(args);
  if (r < 0) {
    to[0] = 0;
    return 0;
  }
  return (size_t)r < n ? (size_t)r : n - 1;
}

size_t vq_long10_to_str_8bit(const CHARSET_INFO *cs, char *to, size_t n, int radix, long val) {
  return vq_longlong10_to_str_8bit(cs, to, n, radix, val);
}

// Only the sign of radix matters: negative prints val as signed, otherwise as unsigned, and always
// in base ten. So -1 gives '-1' with radix -10 and '18446744073709551615' with radix 10. No NUL is
// added.
size_t vq_longlong10_to_str_8bit(const CHARSET_INFO *, char *to, size_t n, int radix,
                                 long long val) {
  char buf[32];
  std::to_chars_result r;
  if (radix < 0)
    r = std::to_chars(buf, buf + sizeof buf, val);
  else
    r = std::to_chars(buf, buf + sizeof buf, (unsigned long long)val);
  size_t len = (size_t)(r.ptr - buf);
  // A short buffer keeps the leading digits, so a caller that needs the whole number must supply
  // enough room.
  if (len > n) len = n;
  memcpy(to, buf, len);
  return len;
}

void vq_fill_8bit(const CHARSET_INFO *, char *to, size_t len, int fill) {
  memset(to, fill, len);
}

namespace {

// Parses an integer from s[0..l): leading spaces, a sign, digits of `base`.
// Keeps the magnitude in 64 bits and reports overflow of that.
struct ParsedInt {
  unsigned long long magnitude = 0;
  bool negative = false;
  // Once set it stays set, and magnitude no longer holds the number; callers must test this flag
  // first.
  bool overflow = false;
  // Tells a parsed 0 from input without a single digit.
  bool digits = false;
  const char *end = nullptr;
};

// Shared first stage of the integer conversions: it gathers sign and magnitude and leaves range
// checks for the result type to the caller.
ParsedInt parse_int(const CHARSET_INFO *cs, const char *s, size_t l, int base) {
  ParsedInt r;
  const char *e = s + l;
  const char *p = s;
  while (p < e && cs->ctype && vq_isspace(cs, *p)) p++;
  if (p < e && (*p == '-' || *p == '+')) {
    r.negative = *p == '-';
    p++;
  }
  // A base that is not positive or exceeds the 36 available digits falls back to ten.
  if (base <= 0 || base > 36) base = 10;
  for (; p < e; p++) {
    int d;
    unsigned char c = (unsigned char)*p;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      break;
    // A digit too large for the base ends the number like any other foreign character: '129' in
    // base 8 stops at the 9.
    if (d >= base) break;
    r.digits = true;
    // Tests before multiplying, so the product cannot wrap. In base 10, with 1844674407370955161
    // gathered, a 5 still fits and gives the 64-bit maximum, while a 6 sets overflow. The loop
    // goes on so that end lies behind all the digits.
    if (r.magnitude > (std::numeric_limits<unsigned long long>::max() - (unsigned)d) / (unsigned)base)
      r.overflow = true;
    else
      r.magnitude = r.magnitude * (unsigned)base + (unsigned)d;
  }
  // Without digits nothing counts as consumed, not even leading spaces or a sign.
  r.end = r.digits ? p : s;
  return r;
}

}  // namespace

long long vq_strntoll_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                           char **end, int *err) {
  ParsedInt r = parse_int(cs, s, l, base);
  if (end) *end = const_cast<char *>(r.end);
  *err = r.digits ? 0 : EDOM;
  // The negative range reaches one further: the magnitude may be 2^63 with a minus sign, but only
  // 2^63 - 1 without.
  const unsigned long long lim = r.negative ? (1ULL << 63) : (1ULL << 63) - 1;
  // Out-of-range input gives the nearest limit with ERANGE, while *end still points behind the
  // number.
  if (r.overflow || r.magnitude > lim) {
    *err = ERANGE;
    return r.negative ? std::numeric_limits<long long>::min()
                      : std::numeric_limits<long long>::max();
  }
  // 2^63 does not fit in a positive long long, so the minimum is returned directly instead of
  // being negated.
  if (r.negative) return r.magnitude == (1ULL << 63) ? std::numeric_limits<long long>::min()
                                                     : -(long long)r.magnitude;
  return (long long)r.magnitude;
}

unsigned long long vq_strntoull_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                                     char **end, int *err) {
  ParsedInt r = parse_int(cs, s, l, base);
  if (end) *end = const_cast<char *>(r.end);
  *err = r.digits ? 0 : EDOM;
  // Only a magnitude beyond 64 bits counts as overflow here; the result is then the largest value.
  if (r.overflow) {
    *err = ERANGE;
    return std::numeric_limits<unsigned long long>::max();
  }
  return r.negative ? (unsigned long long)(-(long long)r.magnitude) : r.magnitude;
}

long vq_strntol_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base, char **end,
                     int *err) {
  // The casts in this function and the next keep every value only if long is as wide as long long.
  static_assert(sizeof(long) == sizeof(long long), "64-bit long expected");
  return (long)vq_strntoll_8bit(cs, s, l, base, end, err);
}

unsigned long vq_strntoul_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                               char **end, int *err) {
  return (unsigned long)vq_strntoull_8bit(cs, s, l, base, end, err);
}

double vq_strntod_8bit(const CHARSET_INFO *cs, const char *s, size_t l, char **end, int *err) {
  // from_chars neither skips leading spaces nor accepts a plus sign, so both are consumed before
  // it is called.
  const char *e = s + l;
  const char *p = s;
  while (p < e && cs->ctype && vq_isspace(cs, *p)) p++;
  bool neg = false;
  if (p < e && (*p == '-' || *p == '+')) {
    neg = *p == '-';
    p++;
  }
  double v = 0;
  auto r = std::from_chars(p, e, v, std::chars_format::general);
  *err = 0;
  if (r.ec == std::errc::invalid_argument) {
    // No number was found, so end goes back to the very start, before the skipped spaces and sign.
    if (end) *end = const_cast<char *>(s);
    *err = EDOM;
    return 0;
  }
  if (r.ec == std::errc::result_out_of_range) {
    *err = ERANGE;
    v = std::numeric_limits<double>::infinity();
  }
  if (end) *end = const_cast<char *>(r.ptr);
  return neg ? -v : v;
}

long long vq_strtoll10_8bit(const CHARSET_INFO *cs, const char *nptr, char **endptr, int *error) {
  // *endptr is input as well as output: on entry it must be null or point to the end of the text.
  // If it or endptr is null, the text must be NUL-terminated. On return it holds the place where
  // parsing stopped.
  const char *e = endptr && *endptr ? *endptr : nptr + strlen(nptr);
  char *end = nullptr;
  long long v = vq_strntoll_8bit(cs, nptr, (size_t)(e - nptr), 10, &end, error);
  if (endptr) *endptr = end;
  return v;
}

unsigned long long vq_strntoull10rnd_8bit(const CHARSET_INFO *cs, const char *str,
                                          size_t length, int unsigned_fl, char **endptr,
                                          int *error) {
  char *end = nullptr;
  double d = vq_strntod_8bit(cs, str, length, &end, error);
  if (endptr) *endptr = end;
  // Only missing digits end the call here. After ERANGE the value goes on to the limit checks.
  if (*error == EDOM) return 0;
  // The casts below cut towards zero, so moving by half away from zero first rounds halves
  // outwards: 2.5 becomes 3.0 and gives 3, -2.5 becomes -3.0 and gives -3.
  d = d < 0 ? d - 0.5 : d + 0.5;
  if (unsigned_fl) {
    // A negative number has no unsigned result: -3 arrives here as -3.5 and gives 0 with ERANGE.
    if (d < 0) {
      *error = ERANGE;
      return 0;
    }
    // 2^64 is the first value that does not fit; converting it would be undefined, so it is caught
    // before the cast.
    if (d >= 18446744073709551616.0) {
      *error = ERANGE;
      return std::numeric_limits<unsigned long long>::max();
    }
    return (unsigned long long)d;
  }
  // The same guard for the signed case, where 2^63 is the first value too large.
  if (d >= 9223372036854775808.0) {
    *error = ERANGE;
    return (unsigned long long)std::numeric_limits<long long>::max();
  }
  if (d <= -9223372036854775808.0) {
    *error = ERANGE;
    return (unsigned long long)std::numeric_limits<long long>::min();
  }
  // Going through long long keeps a negative result's bit pattern, so the caller gets it back by
  // casting to signed.
  return (unsigned long long)(long long)d;
}

// Measures the run of leading spaces; for another value of sq the result is 0. Without a ctype
// table only the space character itself counts.
size_t vq_scan_8bit(const CHARSET_INFO *cs, const char *b, const char *e, int sq) {
  const char *p = b;
  if (sq == VQ_SEQ_SPACES) {
    while (p < e && (cs->ctype ? vq_isspace(cs, *p) : *p == ' ')) p++;
  }
  return (size_t)(p - b);
}

// ---------------------------------------------------------------------------
// Collation operations driven by sort_order

bool vq_coll_init_simple(CHARSET_INFO *cs, VQ_CHARSET_LOADER *) {
  // true reports failure: the weight-driven functions below index sort_order without checking it.
  return cs->sort_order == nullptr;
}

int vq_strnncoll_simple(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen, bool b_is_prefix) {
  const unsigned char *map = cs->sort_order;
  // When b only has to be a prefix, the part of a beyond b's length is ignored: 'abc' against 'ab'
  // then gives 0 instead of 1.
  if (b_is_prefix && alen > blen) alen = blen;
  size_t len = alen < blen ? alen : blen;
  for (size_t i = 0; i < len; i++) {
    if (map[a[i]] != map[b[i]]) return (int)map[a[i]] - (int)map[b[i]];
  }
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

int vq_strnncollsp_simple(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen) {
  const unsigned char *map = cs->sort_order;
  size_t len = alen < blen ? alen : blen;
  for (size_t i = 0; i < len; i++) {
    if (map[a[i]] != map[b[i]]) return (int)map[a[i]] - (int)map[b[i]];
  }
  // The common part was equal, so at least one of the two remainders is empty; the other is judged
  // against the weight of a space.
  VqByteWeights x{a + len, a + alen, map}, y{b + len, b + blen, map};
  return vq_compare_padded_rest(x, y, (int)map[' ']);
}

size_t vq_strnxfrm_simple(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                          unsigned int nweights, const unsigned char *src, size_t srclen,
                          unsigned int flags) {
  const unsigned char *map = cs->sort_order;
  // Each byte gives one weight, so nweights and dstlen limit the same count and the smaller one
  // holds.
  size_t limit = dstlen < nweights ? dstlen : nweights;
  size_t n = srclen < limit ? srclen : limit;
  for (size_t i = 0; i < n; i++) dst[i] = map[src[i]];
  // Fills the key up to the limit, so shorter strings get keys of full length: 'ab' with dstlen 10
  // and nweights 4 gives two weights, two space weights and the result 4.
  if (flags & VQ_STRXFRM_PAD_WITH_SPACE) {
    for (size_t i = n; i < limit; i++) dst[i] = map[' '];
    n = limit;
  }
  return n;
}

// Buffer size that a key for len bytes needs. A multiplier of 2 turns 10 bytes into 20, and one
// left at 0 counts as 1.
size_t vq_strnxfrmlen_simple(const CHARSET_INFO *cs, size_t len) {
  return len * (cs->strxfrm_multiply ? cs->strxfrm_multiply : 1);
}

// Builds the smallest and largest strings that a LIKE pattern can match, both filled to
// res_length. A pattern without w_many gets equal lengths for both, and the rest is padded with
// spaces.
bool vq_like_range_simple(const CHARSET_INFO *cs, const char *s, size_t s_length,
                          char w_prefix, char w_one, char w_many, size_t res_length,
                          char *min_str, char *max_str, size_t *min_length,
                          size_t *max_length) {
  const char *end = s + s_length;
  char *min_org = min_str, *min_end = min_str + res_length;
  // res_length is in bytes; dividing by the longest character gives the number of pattern
  // characters that may be used.
  size_t charlen = res_length / (cs->mbmaxlen ? cs->mbmaxlen : 1);
  for (; s != end && min_str != min_end && charlen > 0; s++, charlen--) {
    // Drops the escape and takes the next byte literally. An escape at the very end is copied as
    // itself.
    if (*s == w_prefix && s + 1 != end) {
      s++;
      *min_str++ = *max_str++ = *s;
      continue;
    }
    // One unknown byte: the lowest value goes into the lower bound and the set's highest-sorting
    // one into the upper, and the bytes after it still narrow the range.
    if (*s == w_one) {
      *min_str++ = '\0';
      *max_str++ = (char)cs->max_sort_char;
      continue;
    }
    // Whatever follows is open. For 'ab%' with res_length 5 the lower bound is 'ab' and three zero
    // bytes, the upper 'ab' and three times max_sort_char; the lower length is 2 for a CS_BINSORT
    // collation and 5 otherwise.
    if (*s == w_many) {
      *min_length = (cs->state & CS_BINSORT) ? (size_t)(min_str - min_org) : res_length;
      *max_length = res_length;
      do {
        *min_str++ = 0;
        *max_str++ = (char)cs->max_sort_char;
      } while (min_str != min_end);
      return false;
    }
    *min_str++ = *max_str++ = *s;
  }
  *min_length = *max_length = (size_t)(min_str - min_org);
  while (min_str != min_end) *min_str++ = *max_str++ = ' ';
  return false;
}

namespace {

// LIKE matcher over single bytes; `map` folds bytes before comparison (null:
// compare raw bytes).  0 match, 1 no match, -1 no match and no longer
// subject can match.
int wild_match_8bit(const unsigned char *map, const char *str, const char *str_end,
                    const char *wild, const char *wild_end, int escape, int w_one, int w_many,
                    int depth) {
  auto fold = [map](char c) { return map ? map[(unsigned char)c] : (unsigned char)c; };
  // Limits the stack used by patterns with many w_many signs; 1 reports no match at this position.
  if (depth > 1000) return 1;
  // Until a literal has matched in this call, running out of subject at a w_one gives -1, which
  // stops the calling levels. After a literal it gives 1, and the caller may try a later start.
  int result = -1;
  while (wild != wild_end) {
    while (*wild != w_many && *wild != w_one) {
      // The byte after an escape is compared as a literal even if it is a wildcard; a lone escape
      // at the end stands for itself.
      if (*wild == escape && wild + 1 != wild_end) wild++;
      if (str == str_end || fold(*wild++) != fold(*str++)) return 1;
      // The pattern is used up, so this is a match only if the subject ends here too.
      if (wild == wild_end) return str != str_end;
      result = 1;
    }
    if (*wild == w_one) {
      do {
        if (str == str_end) return result;
        str++;
      } while (++wild < wild_end && *wild == w_one);
      if (wild == wild_end) break;
    }
    if (*wild == w_many) {
      wild++;
      // Merges a run of signs: repeated w_many signs add nothing, and each w_one takes one byte at
      // once, so the search below begins at a literal.
      for (; wild != wild_end; wild++) {
        if (*wild == w_many) continue;
        if (*wild == w_one) {
          if (str == str_end) return -1;
          str++;
          continue;
        }
        break;
      }
      // A final w_many accepts whatever is left, even nothing.
      if (wild == wild_end) return 0;
      if (str == str_end) return -1;
      char cmp = *wild;
      if (cmp == escape && wild + 1 != wild_end) cmp = *++wild;
      wild++;
      // The first literal after w_many is folded once and serves as an anchor, so recursion starts
      // only where that byte occurs.
      unsigned char fc = fold(cmp);
      // Tries each place where the anchor occurs. For '%ab' on 'aab' the first 'a' leaves 'ab' to
      // match 'b' and gives 1; the second leaves 'b' and gives 0.
      do {
        while (str != str_end && fold(*str) != fc) str++;
        // The comparison also steps over the matched anchor, so the recursive call sees only what
        // follows it.
        if (str++ == str_end) return -1;
        int tmp = wild_match_8bit(map, str, str_end, wild, wild_end, escape, w_one, w_many,
                                  depth + 1);
        // A match or a -1 is final; only 1 makes a later anchor worth trying.
        if (tmp <= 0) return tmp;
      } while (str != str_end);
      return -1;
    }
  }
  // Reached with an empty pattern or after a closing w_one: leftover subject means no match.
  return str != str_end ? 1 : 0;
}

}  // namespace

int vq_wildcmp_8bit(const CHARSET_INFO *cs, const char *str, const char *str_end,
                    const char *wildstr, const char *wildend, int escape, int w_one,
                    int w_many) {
  return wild_match_8bit(cs->sort_order, str, str_end, wildstr, wildend, escape, w_one, w_many,
                         0);
}

int vq_wildcmp_bin(const CHARSET_INFO *, const char *str, const char *str_end,
                   const char *wildstr, const char *wildend, int escape, int w_one,
                   int w_many) {
  return wild_match_8bit(nullptr, str, str_end, wildstr, wildend, escape, w_one, w_many, 0);
}

// Compares NUL-terminated strings by their upper-case forms. The end is noticed only when both
// mapped bytes are equal, so to_upper must map no byte but NUL to 0.
int vq_strcasecmp_8bit(const CHARSET_INFO *cs, const char *a, const char *b) {
  const unsigned char *map = cs->to_upper;
  const unsigned char *s = (const unsigned char *)a, *t = (const unsigned char *)b;
  while (map[*s] == map[*t]) {
    if (!*s) return 0;
    s++;
    t++;
  }
  return (int)map[*s] - (int)map[*t];
}

static unsigned int instr_by_map(const unsigned char *map, const char *b, size_t b_length,
                                 const char *s, size_t s_length, vq_match_t *match,
                                 unsigned int nmatch) {
  // Also keeps the unsigned subtraction below from wrapping.
  if (s_length > b_length) return 0;
  if (!s_length) {
    if (nmatch) {
      match[0].beg = match[0].end = match[0].mb_len = 0;
    }
    return 1;
  }
  const unsigned char *str = (const unsigned char *)b;
  const unsigned char *search = (const unsigned char *)s;
  // One past the last possible start: 5 bytes searched for 2 give str + 4, so starts 0 to 3 are
  // tried.
  const unsigned char *last = str + (b_length - s_length) + 1;
  for (; str != last; str++) {
    size_t i = 0;
    if (map) {
      while (i < s_length && map[str[i]] == map[search[i]]) i++;
    } else {
      while (i < s_length && str[i] == search[i]) i++;
    }
    if (i == s_length) {
      unsigned beg = (unsigned)(str - (const unsigned char *)b);
      // Character and byte counts are the same in these sets, so s_length serves as both: a
      // two-byte needle found at offset 3 gives beg 3 and end 5.
      return vq_instr_found(match, nmatch, beg, (unsigned)(beg + s_length), (unsigned)s_length);
    }
  }
  return 0;
}

unsigned int vq_instr_simple(const CHARSET_INFO *cs, const char *b, size_t b_length,
                             const char *s, size_t s_length, vq_match_t *match,
                             unsigned int nmatch) {
  return instr_by_map(cs->sort_order, b, b_length, s, s_length, match, nmatch);
}

unsigned int vq_instr_bin(const CHARSET_INFO *, const char *b, size_t b_length,
                          const char *s, size_t s_length, vq_match_t *match,
                          unsigned int nmatch) {
  return instr_by_map(nullptr, b, b_length, s, s_length, match, nmatch);
}

// Hashes weights instead of bytes, so strings that differ only in bytes of equal weight get the
// same hash. The sums in nr1 and nr2 are continued, not restarted, which lets several keys be
// chained.
void vq_hash_sort_simple(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                         unsigned long *nr1, unsigned long *nr2) {
  const unsigned char *map = cs->sort_order;
  const unsigned char *end = key + len;
  // Trailing spaces do not take part in comparisons, so not in the hash.
  while (end > key && end[-1] == ' ') end--;
  unsigned long n1 = *nr1, n2 = *nr2;
  for (; key < end; key++) vq_hash_add(n1, n2, map[*key]);
  *nr1 = n1;
  *nr2 = n2;
}

bool vq_propagate_simple(const CHARSET_INFO *, const unsigned char *, size_t) { return true; }
// The answer for collations with expansions such as german2_collation, where equal strings may
// differ in length: there 0xC4 has the weights of 'AE'.
bool vq_propagate_complex(const CHARSET_INFO *, const unsigned char *, size_t) { return false; }

// ---------------------------------------------------------------------------
// Tables

const VQ_CHARSET_HANDLER vq_charset_8bit_handler = VQ_8BIT_HANDLER(vq_cset_init_8bit);

// Entries are matched to the struct's fields by position, so their order must not change. The
// first one makes initialization fail for a set without sort_order, on which most of the others
// depend.
const VQ_COLLATION_HANDLER vq_collation_8bit_simple_ci_handler = {
    vq_coll_init_simple,
    vq_strnncoll_simple,
    vq_strnncollsp_simple,
    vq_strnxfrm_simple,
    vq_strnxfrmlen_simple,
    vq_like_range_simple,
    vq_wildcmp_8bit,
    vq_strcasecmp_8bit,
    vq_instr_simple,
    vq_hash_sort_simple,
    vq_propagate_simple,
};
