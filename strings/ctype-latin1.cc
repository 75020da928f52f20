// latin1: Windows code page 1252 with the five unassigned bytes mapped to the
// same-numbered code points.  Collations latin1_swedish_ci (the system's
// default), latin1_bin and latin1_german2_ci (phone-book order: umlauts and
// sharp s compare as two letters).

#include <string.h>

#include "ctype-internal.h"
#include "ctype-tab-8bit.h"
#include "m_ctype.h"

namespace {

const VQ_CHARSET_HANDLER latin1_handler = {
    nullptr,  // compiled: nothing to prepare
    nullptr,
    [](const CHARSET_INFO *, unsigned int) -> unsigned int { return 1; },
    vq_numchars_8bit,
    vq_charpos_8bit,
    vq_well_formed_len_8bit,
    vq_lengthsp_8bit,
    vq_numcells_8bit,
    vq_mb_wc_8bit,
    vq_wc_mb_8bit,
    vq_mb_ctype_8bit,
    vq_caseup_str_8bit,
    vq_casedn_str_8bit,
    vq_caseup_8bit,
    vq_casedn_8bit,
    vq_snprintf_8bit,
    vq_long10_to_str_8bit,
    vq_longlong10_to_str_8bit,
    vq_fill_8bit,
    vq_strntol_8bit,
    vq_strntoul_8bit,
    vq_strntoll_8bit,
    vq_strntoull_8bit,
    vq_strntod_8bit,
    vq_strtoll10_8bit,
    vq_strntoull10rnd_8bit,
    vq_scan_8bit,
};

// German phone-book order: each byte gives one weight, except the umlauts and
// sharp s, which give the weights of their two-letter spellings.
struct German2Weights {
  const unsigned char *map;
  const unsigned char *p, *end;
  int pending = -1;  // second weight of an expansion

  German2Weights(const unsigned char *m, const unsigned char *s, size_t len)
      : map(m), p(s), end(s + len) {}

  bool at_end() const { return pending < 0 && p >= end; }

  int next() {
    if (pending >= 0) {
      int w = pending;
      pending = -1;
      return w;
    }
    unsigned char c = *p++;
    switch (c) {
      case 0xC4: case 0xE4: pending = map['E']; return map['A'];
      case 0xD6: case 0xF6: pending = map['E']; return map['O'];
      case 0xDC: case 0xFC: pending = map['E']; return map['U'];
      case 0xDF: pending = map['S']; return map['S'];
      default: return map[c];
    }
  }
};

int strnncoll_german2(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                      const unsigned char *b, size_t blen, bool b_is_prefix) {
  German2Weights x(cs->sort_order, a, alen), y(cs->sort_order, b, blen);
  while (!x.at_end() && !y.at_end()) {
    int wa = x.next(), wb = y.next();
    if (wa != wb) return wa - wb;
  }
  if (y.at_end() && b_is_prefix) return 0;
  return x.at_end() ? (y.at_end() ? 0 : -1) : 1;
}

int strnncollsp_german2(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen) {
  const unsigned char *map = cs->sort_order;
  German2Weights x(map, a, alen), y(map, b, blen);
  while (!x.at_end() && !y.at_end()) {
    int wa = x.next(), wb = y.next();
    if (wa != wb) return wa - wb;
  }
  int swap = 1;
  German2Weights *rest = &x;
  if (x.at_end()) {
    rest = &y;
    swap = -1;
  }
  while (!rest->at_end()) {
    int w = rest->next();
    if (w != map[' ']) return w < map[' '] ? -swap : swap;
  }
  return 0;
}

size_t strnxfrm_german2(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                        unsigned int nweights, const unsigned char *src, size_t srclen,
                        unsigned int flags) {
  German2Weights x(cs->sort_order, src, srclen);
  size_t limit = dstlen < (size_t)nweights * 2 ? dstlen : (size_t)nweights * 2;
  size_t n = 0;
  while (n < limit && !x.at_end()) dst[n++] = (unsigned char)x.next();
  if (flags & VQ_STRXFRM_PAD_WITH_SPACE) {
    while (n < limit) dst[n++] = cs->sort_order[' '];
  }
  return n;
}

void hash_sort_german2(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                       unsigned long *nr1, unsigned long *nr2) {
  while (len && key[len - 1] == ' ') len--;
  German2Weights x(cs->sort_order, key, len);
  unsigned long n1 = *nr1, n2 = *nr2;
  while (!x.at_end()) {
    n1 ^= (((n1 & 63) + n2) * (unsigned long)x.next()) + (n1 << 8);
    n2 += 3;
  }
  *nr1 = n1;
  *nr2 = n2;
}

const VQ_COLLATION_HANDLER german2_collation = {
    nullptr,
    strnncoll_german2,
    strnncollsp_german2,
    strnxfrm_german2,
    vq_strnxfrmlen_simple,
    vq_like_range_simple,
    vq_wildcmp_8bit,
    vq_strcasecmp_8bit,
    vq_instr_simple,
    hash_sort_german2,
    vq_propagate_complex,
};

}  // namespace

CHARSET_INFO vq_charset_latin1 = {
    .number = 8,
    .state = CS_COMPILED | CS_PRIMARY,
    .csname = "latin1",
    .name = "latin1_swedish_ci",
    .comment = "cp1252 West European",
    .ctype = ctype_latin1,
    .to_lower = to_lower_latin1,
    .to_upper = to_upper_latin1,
    .sort_order = sort_order_latin1,
    .tab_to_uni = to_uni_latin1,
    .strxfrm_multiply = 1,
    .caseup_multiply = 1,
    .casedn_multiply = 1,
    .mbminlen = 1,
    .mbmaxlen = 1,
    .mbmaxlenlen = 1,
    .min_sort_char = 0,
    .max_sort_char = 255,
    .pad_char = ' ',
    .levels_for_compare = 1,
    .levels_for_order = 1,
    .cset = &latin1_handler,
    .coll = &vq_collation_8bit_simple_ci_handler,
};

CHARSET_INFO vq_charset_latin1_german2_ci = {
    .number = 31,
    .state = CS_COMPILED,
    .csname = "latin1",
    .name = "latin1_german2_ci",
    .comment = "cp1252 West European",
    .ctype = ctype_latin1,
    .to_lower = to_lower_latin1,
    .to_upper = to_upper_latin1,
    .sort_order = sort_order_latin1_german2,
    .tab_to_uni = to_uni_latin1,
    .strxfrm_multiply = 2,
    .caseup_multiply = 1,
    .casedn_multiply = 1,
    .mbminlen = 1,
    .mbmaxlen = 1,
    .mbmaxlenlen = 1,
    .min_sort_char = 0,
    .max_sort_char = 247,
    .pad_char = ' ',
    .levels_for_compare = 1,
    .levels_for_order = 1,
    .cset = &latin1_handler,
    .coll = &german2_collation,
};

CHARSET_INFO vq_charset_latin1_bin = {
    .number = 47,
    .state = CS_COMPILED | CS_BINSORT,
    .csname = "latin1",
    .name = "latin1_bin",
    .comment = "cp1252 West European",
    .ctype = ctype_latin1,
    .to_lower = to_lower_latin1,
    .to_upper = to_upper_latin1,
    .sort_order = sort_order_latin1_bin,
    .tab_to_uni = to_uni_latin1,
    .strxfrm_multiply = 1,
    .caseup_multiply = 1,
    .casedn_multiply = 1,
    .mbminlen = 1,
    .mbmaxlen = 1,
    .mbmaxlenlen = 1,
    .min_sort_char = 0,
    .max_sort_char = 255,
    .pad_char = ' ',
    .levels_for_compare = 1,
    .levels_for_order = 1,
    .cset = &latin1_handler,
    .coll = &vq_collation_8bit_bin_handler,
};
