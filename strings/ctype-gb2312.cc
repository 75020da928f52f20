// The gb2312 character set (GB2312 Simplified Chinese) and its default and binary collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Recognises gb2312 pairs by their byte ranges and builds the one handler through which both
// collations find boundaries and convert characters.
inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

unsigned int ismbchar_gb2312(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  // Both bytes lie above 0x7F, so an ASCII byte is not taken into a pair; 0xF8 to 0xFE can trail
  // but not lead.
  return (e - p >= 2 && in(p[0], 0xA1, 0xF7) && in(p[1], 0xA1, 0xFE)) ? 2 : 0;
}

unsigned int mbcharlen_gb2312(const CHARSET_INFO *, unsigned int c) {
  return in(c, 0xA1, 0xF7) ? 2 : 1;
}

const VQ_CHARSET_HANDLER gb2312_handler =
    VQ_NATIONAL_MAP_HANDLER(ismbchar_gb2312, mbcharlen_gb2312, vq_national_gb2312);

}  // namespace

// The false fits the trail range, which leaves out the backslash, 0x5C.
VQ_NATIONAL_RECORD(vq_charset_gb2312_chinese_ci, 24, CS_PRIMARY, "gb2312", "gb2312_chinese_ci", "gb23122", gb2312_handler, 2, 1, false,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_gb2312_bin, 86, CS_BINSORT, "gb2312", "gb2312_bin", "gb23122", gb2312_handler, 2, 1, false,
                   vq_collation_mb_bin_handler);
