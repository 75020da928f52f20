// The cp932 character set (SJIS for Windows Japanese) and its default and binary collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Finds character boundaries by byte range and joins these tests to the shared multi-byte
// operations and a conversion map in one handler, which both collation records use.
inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

unsigned int ismbchar_cp932(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  // The length test comes first so that p[1] is not read past the end: 0x95 0x5C gives 2, but 0x95
  // alone gives 0.
  return (e - p >= 2 && (in(p[0], 0x81, 0x9F) || in(p[0], 0xE0, 0xFC)) &&
          (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFC))) ? 2 : 0;
}

// Bytes 0xA0 to 0xDF fall between the two lead ranges and count as single characters.
unsigned int mbcharlen_cp932(const CHARSET_INFO *, unsigned int c) {
  return (in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC)) ? 2 : 1;
}

const VQ_CHARSET_HANDLER cp932_handler =
    VQ_NATIONAL_MAP_HANDLER(ismbchar_cp932, mbcharlen_cp932, vq_national_cp932);

}  // namespace

VQ_NATIONAL_RECORD(vq_charset_cp932_japanese_ci, 95, CS_PRIMARY, "cp932", "cp932_japanese_ci", "cp9322", cp932_handler, 2, 1, true,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_cp932_bin, 96, CS_BINSORT, "cp932", "cp932_bin", "cp9322", cp932_handler, 2, 1, true,
                   vq_collation_mb_bin_handler);
