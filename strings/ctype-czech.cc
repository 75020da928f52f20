// The Czech collations latin2_czech_cs and cp1250_czech_cs.  Level one
// compares letters without case or accents, with the caron letters and the
// digraph "ch" (after "h") as letters of their own; the next level breaks ties
// by the exact characters, upper case first.  The rest of both sets comes from
// description files.

#include <string.h>

#include "ctype-internal.h"
#include "ctype-tab-8bit.h"
#include "m_ctype.h"

namespace {


const unsigned char *primary_of(const CHARSET_INFO *cs) {
  return cs->number == 2 ? primary_latin2 : primary_cp1250;
}

// Level-one weights: twice the table weight, "ch" one above "h".
struct Level1 {
  const unsigned char *w;
  const unsigned char *p, *end;
  bool at_end() const { return p >= end; }
  unsigned next() {
    unsigned char c = *p++;
    if ((c == 'c' || c == 'C') && p < end && (*p == 'h' || *p == 'H')) {
      p++;
      return w[(unsigned char)'H'] * 2u + 1;
    }
    return w[c] * 2u;
  }
};

int compare_levels(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                   const unsigned char *b, size_t blen) {
  Level1 x{primary_of(cs), a, a + alen}, y{primary_of(cs), b, b + blen};
  unsigned wa = 0, wb = 0;
  if (vq_first_difference(x, y, &wa, &wb)) return wa < wb ? -1 : 1;
  if (!x.at_end()) return 1;
  if (!y.at_end()) return -1;
  if (cs->levels_for_compare < 2) return 0;
  const unsigned char *w = cs->sort_order;
  size_t len = alen < blen ? alen : blen;
  for (size_t i = 0; i < len; i++) {
    if (w[a[i]] != w[b[i]]) return w[a[i]] < w[b[i]] ? -1 : 1;
  }
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

int strnncoll_czech(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                    const unsigned char *b, size_t blen, bool b_is_prefix) {
  if (b_is_prefix && alen > blen) alen = blen;
  return compare_levels(cs, a, alen, b, blen);
}

int strnncollsp_czech(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                      const unsigned char *b, size_t blen) {
  while (alen && a[alen - 1] == ' ') alen--;
  while (blen && b[blen - 1] == ' ') blen--;
  return compare_levels(cs, a, alen, b, blen);
}

size_t strnxfrm_czech(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                      unsigned int nweights, const unsigned char *src, size_t srclen,
                      unsigned int) {
  // Level one as two bytes per weight, a zero separator, then level two.
  Level1 x{primary_of(cs), src, src + srclen};
  size_t n = 0;
  unsigned count = 0;
  while (!x.at_end() && count < nweights && n + 2 <= dstlen) {
    unsigned w = x.next();
    dst[n++] = (unsigned char)(w >> 8);
    dst[n++] = (unsigned char)(w & 0xFF);
    count++;
  }
  if (n < dstlen) dst[n++] = 0;
  for (size_t i = 0; i < srclen && n < dstlen; i++) dst[n++] = cs->sort_order[src[i]];
  return n;
}

}  // namespace

const VQ_COLLATION_HANDLER vq_collation_czech_handler = {
    nullptr,
    strnncoll_czech,
    strnncollsp_czech,
    strnxfrm_czech,
    vq_strnxfrmlen_simple,
    vq_like_range_simple,
    vq_wildcmp_8bit,
    vq_strcasecmp_8bit,
    vq_instr_simple,
    // Equal at every level means equal bytes (up to trailing spaces).
    vq_hash_sort_8bit_bin,
    vq_propagate_complex,
};

#define CZECH_RECORD(var, num, cs_name, coll_name, comment_text, t, levels)             \
  VQ_8BIT_RECORD(var, num, CS_STRNXFRM | CS_CSSORT, cs_name, coll_name, comment_text, t, \
                 sort_order_##t, 4, 0xAE, levels, vq_charset_8bit_handler,               \
                 vq_collation_czech_handler)

CZECH_RECORD(vq_charset_latin2_czech_cs, 2, "latin2", "latin2_czech_cs",
             "ISO 8859-2 Central European", latin2, 4);
CZECH_RECORD(vq_charset_cp1250_czech_cs, 34, "cp1250", "cp1250_czech_cs",
             "Windows Central European", cp1250, 2);
