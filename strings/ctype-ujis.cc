// The ujis character set (EUC-JP Japanese) and its default and binary
// collations, and the EUC-JP character boundaries it shares with eucjpms.

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Finds character boundaries in EUC-JP bytes and registers two ujis collations over one shared
// handler. vq_ismbchar_eucjp validates a whole character at a pointer, while vq_mbcharlen_eucjp
// goes by the lead byte alone. The handler carries both functions into the two records, which
// differ in number, flags, name and collation handler.
inline bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

}  // namespace

unsigned int vq_ismbchar_eucjp(const CHARSET_INFO *, const char *ptr, const char *end) {
  const unsigned char *p = (const unsigned char *)ptr, *e = (const unsigned char *)end;
  if (e - p < 2) return 0;
  if (in(p[0], 0xA1, 0xFE)) return in(p[1], 0xA1, 0xFE) ? 2 : 0;
  if (p[0] == 0x8E) return in(p[1], 0xA1, 0xDF) ? 2 : 0;
  // The length test comes before p[2] is read, so 8F A1 at the end of input gives 0.
  if (p[0] == 0x8F) return (e - p >= 3 && in(p[1], 0xA1, 0xFE) && in(p[2], 0xA1, 0xFE)) ? 3 : 0;
  return 0;
}

unsigned int vq_mbcharlen_eucjp(const CHARSET_INFO *, unsigned int c) {
  if (in(c, 0xA1, 0xFE) || c == 0x8E) return 2;
  return c == 0x8F ? 3 : 1;
}

namespace {

const VQ_CHARSET_HANDLER ujis_handler =
    VQ_NATIONAL_MAP_HANDLER(vq_ismbchar_eucjp, vq_mbcharlen_eucjp, vq_national_ujis);

}  // namespace

VQ_NATIONAL_RECORD(vq_charset_ujis_japanese_ci, 12, CS_PRIMARY, "ujis", "ujis_japanese_ci", "ujis2", ujis_handler, 3, 1, false,
                   vq_collation_mb_simple_handler);
VQ_NATIONAL_RECORD(vq_charset_ujis_bin, 91, CS_BINSORT, "ujis", "ujis_bin", "ujis2", ujis_handler, 3, 1, false,
                   vq_collation_mb_bin_handler);
