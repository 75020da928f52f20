// The euckr character set (EUC-KR Korean) and its default and binary collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Supplies the euckr boundary tests to one handler shared by both records, which differ in how
// they compare: by sort_order weights or by byte values.
inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

unsigned int ismbchar_euckr(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  // A trail byte may be an ASCII letter, so 0x81 0x41 is one character, while 0x81 0x5C gives 0.
  return (e - p >= 2 && in(p[0], 0x81, 0xFE) &&
          (in(p[1], 0x41, 0x5A) || in(p[1], 0x61, 0x7A) || in(p[1], 0x81, 0xFE))) ? 2 : 0;
}

// Judges by the first byte alone, so it answers 2 even where ismbchar_euckr would refuse the pair.
unsigned int mbcharlen_euckr(const CHARSET_INFO *, unsigned int c) {
  return in(c, 0x81, 0xFE) ? 2 : 1;
}

const VQ_CHARSET_HANDLER euckr_handler =
    VQ_NATIONAL_MAP_HANDLER(ismbchar_euckr, mbcharlen_euckr, vq_national_euckr);

}  // namespace

VQ_NATIONAL_RECORD(vq_charset_euckr_korean_ci, 19, CS_PRIMARY, "euckr", "euckr_korean_ci", "euc_kr2", euckr_handler, 2, 1, false,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_euckr_bin, 85, CS_BINSORT, "euckr", "euckr_bin", "euc_kr2", euckr_handler, 2, 1, false,
                   vq_collation_mb_bin_handler);
