// The sjis character set (Shift-JIS Japanese) and its default and binary collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Both bounds are inclusive.
inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

// The length test comes first, so p[1] is not read from a one-byte rest. 0x81 0x40 gives 2; 0x81
// 0x7F gives 0, because 0x7F is no trail byte.
unsigned int ismbchar_sjis(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  return (e - p >= 2 && (in(p[0], 0x81, 0x9F) || in(p[0], 0xE0, 0xFC)) &&
          (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFC))) ? 2 : 0;
}

// Judges by the lead byte alone, so it answers 2 even where ismbchar_sjis would reject the trail
// byte.
unsigned int mbcharlen_sjis(const CHARSET_INFO *, unsigned int c) {
  return (in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC)) ? 2 : 1;
}

const VQ_CHARSET_HANDLER sjis_handler =
    VQ_NATIONAL_MAP_HANDLER(ismbchar_sjis, mbcharlen_sjis, vq_national_sjis);

}  // namespace

VQ_NATIONAL_RECORD(vq_charset_sjis_japanese_ci, 13, CS_PRIMARY, "sjis", "sjis_japanese_ci", "sjis2", sjis_handler, 2, 1, true,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_sjis_bin, 88, CS_BINSORT, "sjis", "sjis_bin", "sjis2", sjis_handler, 2, 1, true,
                   vq_collation_mb_bin_handler);
