// latin1: Windows code page 1252 with the five unassigned bytes mapped to the
// same-numbered code points.  Collations latin1_swedish_ci (the system's
// default), latin1_bin and latin1_german2_ci (phone-book order: umlauts and
// sharp s compare as two letters).

#include <string.h>

#include "ctype-internal.h"
#include "ctype-tab-8bit.h"
#include "m_ctype.h"

namespace {

// Compiled with its tables: no reverse map to prepare.
const VQ_CHARSET_HANDLER latin1_handler = VQ_8BIT_HANDLER(nullptr);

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
  int wa = 0, wb = 0;
  if (vq_first_difference(x, y, &wa, &wb)) return wa - wb;
  if (y.at_end() && b_is_prefix) return 0;
  return x.at_end() ? (y.at_end() ? 0 : -1) : 1;
}

int strnncollsp_german2(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen) {
  const unsigned char *map = cs->sort_order;
  German2Weights x(map, a, alen), y(map, b, blen);
  int wa = 0, wb = 0;
  if (vq_first_difference(x, y, &wa, &wb)) return wa - wb;
  return vq_compare_padded_rest(x, y, (int)map[' ']);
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
  while (!x.at_end()) vq_hash_add(n1, n2, (unsigned long)x.next());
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

VQ_8BIT_RECORD(vq_charset_latin1, 8, CS_PRIMARY, "latin1", "latin1_swedish_ci",
               "cp1252 West European", latin1, sort_order_latin1, 1, 255, 1,
               latin1_handler, vq_collation_8bit_simple_ci_handler);
// Expansions give up to two weights a byte.
VQ_8BIT_RECORD(vq_charset_latin1_german2_ci, 31, 0, "latin1", "latin1_german2_ci",
               "cp1252 West European", latin1, sort_order_latin1_german2, 2, 247, 1,
               latin1_handler, german2_collation);
VQ_8BIT_RECORD(vq_charset_latin1_bin, 47, CS_BINSORT, "latin1", "latin1_bin",
               "cp1252 West European", latin1, sort_order_latin1_bin, 1, 255, 1,
               latin1_handler, vq_collation_8bit_bin_handler);
