// The gbk character set (GBK Simplified Chinese) and its default and binary collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Defines gbk's two-byte characters for a handler that both collations share, with conversion done
// through the gbk map.
inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

unsigned int ismbchar_gbk(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  // The trail range skips 0x7F, so 0x81 0x7F gives 0, as do a single byte and a pair cut off by
  // the end.
  return (e - p >= 2 && in(p[0], 0x81, 0xFE) && (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFE))) ? 2 : 0;
}

unsigned int mbcharlen_gbk(const CHARSET_INFO *, unsigned int c) {
  return in(c, 0x81, 0xFE) ? 2 : 1;
}

const VQ_CHARSET_HANDLER gbk_handler =
    VQ_NATIONAL_MAP_HANDLER(ismbchar_gbk, mbcharlen_gbk, vq_national_gbk);

}  // namespace

// The true is needed because 0x5C is a valid trail byte: in 0x81 0x5C the backslash is half a
// character, not an escape.
VQ_NATIONAL_RECORD(vq_charset_gbk_chinese_ci, 28, CS_PRIMARY, "gbk", "gbk_chinese_ci", "gbk2", gbk_handler, 2, 1, true,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_gbk_bin, 87, CS_BINSORT, "gbk", "gbk_bin", "gbk2", gbk_handler, 2, 1, true,
                   vq_collation_mb_bin_handler);
