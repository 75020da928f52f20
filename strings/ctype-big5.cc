// The big5 character set (Big5 Traditional Chinese) and its default and binary collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// Answers 2 only for a complete, valid pair and 0 for everything else, single bytes included. A4
// 40 gives 2, A4 7F gives 0 because 7F lies between the two trail ranges, and a lone A4 at the end
// gives 0.
unsigned int ismbchar_big5(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  return (e - p >= 2 && in(p[0], 0xA1, 0xF9) && (in(p[1], 0x40, 0x7E) || in(p[1], 0xA1, 0xFE))) ? 2 : 0;
}

// Judges by the lead byte alone, so 2 does not promise that a valid trail byte follows.
unsigned int mbcharlen_big5(const CHARSET_INFO *, unsigned int c) {
  return in(c, 0xA1, 0xF9) ? 2 : 1;
}

const VQ_CHARSET_HANDLER big5_handler =
    VQ_NATIONAL_MAP_HANDLER(ismbchar_big5, mbcharlen_big5, vq_national_big5);

}  // namespace

VQ_NATIONAL_RECORD(vq_charset_big5_chinese_ci, 1, CS_PRIMARY, "big5", "big5_chinese_ci", "big52", big5_handler, 2, 1, true,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_big5_bin, 84, CS_BINSORT, "big5", "big5_bin", "big52", big5_handler, 2, 1, true,
                   vq_collation_mb_bin_handler);
