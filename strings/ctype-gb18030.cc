// The gb18030 character set (China National Standard GB18030): one, two and
// four-byte characters.  A character's length can only be told from its
// first two bytes (mbmaxlenlen 2).  Collations gb18030_chinese_ci (default),
// gb18030_bin; the rule-based gb18030_unicode_520_ci lives with the other
// rule-based collations.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

unsigned int ismbchar_gb18030(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  if (e - p < 2 || !in(p[0], 0x81, 0xFE)) return 0;
  if (in(p[1], 0x40, 0x7E) || in(p[1], 0x80, 0xFE)) return 2;
  if (in(p[1], 0x30, 0x39) && e - p >= 4 && in(p[2], 0x81, 0xFE) && in(p[3], 0x30, 0x39))
    return 4;
  return 0;
}

// One byte (c < 0x100): 0 for a lead byte, whose length needs the second
// byte; two bytes as c = b0 * 256 + b1.
unsigned int mbcharlen_gb18030(const CHARSET_INFO *, unsigned int c) {
  if (c <= 0xFF) return in(c, 0x81, 0xFE) ? 0 : 1;
  unsigned b0 = c >> 8, b1 = c & 0xFF;
  if (!in(b0, 0x81, 0xFE)) return 0;
  if (in(b1, 0x40, 0x7E) || in(b1, 0x80, 0xFE)) return 2;
  if (in(b1, 0x30, 0x39)) return 4;
  return 0;
}

int mb_wc_gb18030(const CHARSET_INFO *cs, vq_wc_t *wc, const unsigned char *s,
                  const unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  unsigned b0 = s[0];
  if (b0 < 0x80) {
    *wc = b0;
    return 1;
  }
  if (!in(b0, 0x81, 0xFE)) return VQ_CS_ILSEQ;
  if (s + 2 > e) return VQ_CS_TOOSMALL2;
  unsigned b1 = s[1];
  if (in(b1, 0x40, 0x7E) || in(b1, 0x80, 0xFE)) {
    vq_wc_t v = vq_national_to_uni(&vq_national_gb18030, s, 2);
    if (!v) return VQ_CS_ILSEQ;
    *wc = v;
    return 2;
  }
  if (!in(b1, 0x30, 0x39)) return VQ_CS_ILSEQ;
  if (s + 4 > e) return VQ_CS_TOOSMALL4;
  if (!in(s[2], 0x81, 0xFE) || !in(s[3], 0x30, 0x39)) return VQ_CS_ILSEQ;
  if (b0 >= 0x90) {
    // Supplementary planes are a straight linear range.
    vq_wc_t v = 0x10000 + (vq_wc_t)(b0 - 0x90) * 12600 + (vq_wc_t)(b1 - 0x30) * 1260 +
                (vq_wc_t)(s[2] - 0x81) * 10 + (vq_wc_t)(s[3] - 0x30);
    if (v > 0x10FFFF) return VQ_CS_ILSEQ;
    *wc = v;
    return 4;
  }
  vq_wc_t v = vq_national_to_uni(&vq_national_gb18030, s, 4);
  if (!v) return VQ_CS_ILSEQ;
  *wc = v;
  (void)cs;
  return 4;
}

int wc_mb_gb18030(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  if (wc >= 0x10000) {
    if (wc > 0x10FFFF) return VQ_CS_ILSEQ;
    if (s + 4 > e) return VQ_CS_TOOSMALL4;
    vq_wc_t idx = wc - 0x10000;
    s[0] = (unsigned char)(0x90 + idx / 12600);
    s[1] = (unsigned char)(0x30 + idx / 1260 % 10);
    s[2] = (unsigned char)(0x81 + idx / 10 % 126);
    s[3] = (unsigned char)(0x30 + idx % 10);
    return 4;
  }
  return vq_national_wc_mb(&vq_national_gb18030, wc, s, e);
}

}  // namespace

const VQ_CHARSET_HANDLER vq_charset_gb18030_handler =
    VQ_NATIONAL_HANDLER(ismbchar_gb18030, mbcharlen_gb18030, mb_wc_gb18030, wc_mb_gb18030);

VQ_NATIONAL_RECORD(vq_charset_gb18030_chinese_ci, 248, CS_PRIMARY, "gb18030",
                   "gb18030_chinese_ci", "China National Standard GB18030",
                   vq_charset_gb18030_handler, 4, 2, true, vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_gb18030_bin, 249, CS_BINSORT, "gb18030", "gb18030_bin",
                   "China National Standard GB18030", vq_charset_gb18030_handler, 4, 2, true,
                   vq_collation_mb_bin_handler);
