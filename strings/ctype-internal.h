// Operations shared between the handler families of strings/.  Each family
// file builds its VQ_CHARSET_HANDLER / VQ_COLLATION_HANDLER tables from its
// own operations and from these.  Not part of the public interface.

#ifndef NUVRA_STRINGS_CTYPE_INTERNAL_H
#define NUVRA_STRINGS_CTYPE_INTERNAL_H

#include "m_ctype.h"

// --- single-byte character-set operations (ctype-simple.cc) -----------------
bool vq_cset_init_8bit(CHARSET_INFO *cs, VQ_CHARSET_LOADER *loader);
size_t vq_numchars_8bit(const CHARSET_INFO *cs, const char *b, const char *e);
size_t vq_charpos_8bit(const CHARSET_INFO *cs, const char *b, const char *e, size_t pos);
size_t vq_well_formed_len_8bit(const CHARSET_INFO *cs, const char *b, const char *e,
                               size_t nchars, int *error);
size_t vq_lengthsp_8bit(const CHARSET_INFO *cs, const char *ptr, size_t length);
size_t vq_numcells_8bit(const CHARSET_INFO *cs, const char *b, const char *e);
int vq_mb_wc_8bit(const CHARSET_INFO *cs, vq_wc_t *wc, const unsigned char *s,
                  const unsigned char *e);
int vq_wc_mb_8bit(const CHARSET_INFO *cs, vq_wc_t wc, unsigned char *s, unsigned char *e);
int vq_mb_ctype_8bit(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
                     const unsigned char *e);
size_t vq_caseup_str_8bit(const CHARSET_INFO *cs, char *str);
size_t vq_casedn_str_8bit(const CHARSET_INFO *cs, char *str);
size_t vq_caseup_8bit(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                      size_t dstlen);
size_t vq_casedn_8bit(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                      size_t dstlen);
size_t vq_snprintf_8bit(const CHARSET_INFO *cs, char *to, size_t n, const char *fmt, ...);
size_t vq_long10_to_str_8bit(const CHARSET_INFO *cs, char *to, size_t n, int radix, long val);
size_t vq_longlong10_to_str_8bit(const CHARSET_INFO *cs, char *to, size_t n, int radix,
                                 long long val);
void vq_fill_8bit(const CHARSET_INFO *cs, char *to, size_t len, int fill);
long vq_strntol_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base, char **end,
                     int *err);
unsigned long vq_strntoul_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                               char **end, int *err);
long long vq_strntoll_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                           char **end, int *err);
unsigned long long vq_strntoull_8bit(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                                     char **end, int *err);
double vq_strntod_8bit(const CHARSET_INFO *cs, const char *s, size_t l, char **end, int *err);
long long vq_strtoll10_8bit(const CHARSET_INFO *cs, const char *nptr, char **endptr, int *error);
unsigned long long vq_strntoull10rnd_8bit(const CHARSET_INFO *cs, const char *str,
                                          size_t length, int unsigned_fl, char **endptr,
                                          int *error);
size_t vq_scan_8bit(const CHARSET_INFO *cs, const char *b, const char *e, int sq);

// The handler entries from snprintf to scan: sets whose digits, signs and
// spaces are single ASCII bytes read and write numbers byte by byte.
#define VQ_HANDLER_ASCII_NUMBER_OPS                                                     \
  vq_snprintf_8bit, vq_long10_to_str_8bit, vq_longlong10_to_str_8bit, vq_fill_8bit,     \
      vq_strntol_8bit, vq_strntoul_8bit, vq_strntoll_8bit, vq_strntoull_8bit,           \
      vq_strntod_8bit, vq_strtoll10_8bit, vq_strntoull10rnd_8bit, vq_scan_8bit

// Character-set handler of a single-byte set; `init` prepares a set read
// from a file (null: nothing to prepare).
#define VQ_8BIT_HANDLER(init)                                                           \
  {                                                                                     \
    init, nullptr, [](const CHARSET_INFO *, unsigned int) -> unsigned int { return 1; }, \
        vq_numchars_8bit, vq_charpos_8bit, vq_well_formed_len_8bit, vq_lengthsp_8bit,   \
        vq_numcells_8bit, vq_mb_wc_8bit, vq_wc_mb_8bit, vq_mb_ctype_8bit,               \
        vq_caseup_str_8bit, vq_casedn_str_8bit, vq_caseup_8bit, vq_casedn_8bit,         \
        VQ_HANDLER_ASCII_NUMBER_OPS,                                                    \
  }

// A compiled collation of a single-byte set whose tables are ctype_<tabs>,
// to_lower_<tabs>, to_upper_<tabs> and to_uni_<tabs> (ctype-tab-8bit.h).
// `sort` may be null (byte values); `xfrm` is the weights per byte and
// `levels` the comparison levels.
#define VQ_8BIT_RECORD(var, num, st, cs_name, coll_name, comment_text, tabs, sort, xfrm, \
                       max_sort, levels, handler, collation)                            \
  CHARSET_INFO var = {                                                                  \
      .number = num,                                                                    \
      .state = CS_COMPILED | (st),                                                      \
      .csname = cs_name,                                                                \
      .name = coll_name,                                                                \
      .comment = comment_text,                                                          \
      .ctype = ctype_##tabs,                                                            \
      .to_lower = to_lower_##tabs,                                                      \
      .to_upper = to_upper_##tabs,                                                      \
      .sort_order = sort,                                                               \
      .tab_to_uni = to_uni_##tabs,                                                      \
      .strxfrm_multiply = xfrm,                                                         \
      .caseup_multiply = 1,                                                             \
      .casedn_multiply = 1,                                                             \
      .mbminlen = 1,                                                                    \
      .mbmaxlen = 1,                                                                    \
      .mbmaxlenlen = 1,                                                                 \
      .min_sort_char = 0,                                                               \
      .max_sort_char = max_sort,                                                        \
      .pad_char = ' ',                                                                  \
      .levels_for_compare = levels,                                                     \
      .levels_for_order = levels,                                                       \
      .cset = &handler,                                                                 \
      .coll = &collation,                                                               \
  }

// Reads two weight streams (anything with at_end() and next()) in step
// until one ends or they differ: true with the first differing pair in
// *wa and *wb, false when one stream ran out first (or both did).
template <typename Weights, typename W>
bool vq_first_difference(Weights &x, Weights &y, W *wa, W *wb) {
  while (!x.at_end() && !y.at_end()) {
    *wa = x.next();
    *wb = y.next();
    if (*wa != *wb) return true;
  }
  return false;
}

// Ends a padded comparison of two weight streams (anything with at_end()
// and next()) that have agreed so far: the stream with weights left is
// greater or smaller as its first weight other than the space's is.
template <typename Weights, typename W>
int vq_compare_padded_rest(Weights &x, Weights &y, W space) {
  int swap = 1;
  Weights *rest = &x;
  if (x.at_end()) {
    rest = &y;
    swap = -1;
  }
  while (!rest->at_end()) {
    W w = rest->next();
    if (w != space) return w < space ? -swap : swap;
  }
  return 0;
}

// The weights of bytes [p, end) through a 256-byte map (null: byte values).
struct VqByteWeights {
  const unsigned char *p, *end, *map;
  bool at_end() const { return p >= end; }
  int next() {
    unsigned char c = *p++;
    return map ? map[c] : c;
  }
};

// One step of the collations' key hash: mixes the weight w into (n1, n2).
// Every collation hashes its weights through this, so equal keys agree.
inline void vq_hash_add(unsigned long &n1, unsigned long &n2, unsigned long w) {
  n1 ^= (((n1 & 63) + n2) * w) + (n1 << 8);
  n2 += 3;
}

// Records a match found by instr at bytes [beg, end) of the subject, holding
// mb_len characters, in as many of the nmatch slots as there are (the second
// slot is the empty span after it), and returns instr's "found" result, 2.
inline unsigned int vq_instr_found(vq_match_t *match, unsigned int nmatch, unsigned beg,
                                   unsigned end, unsigned mb_len) {
  if (nmatch) {
    match[0].beg = beg;
    match[0].end = end;
    match[0].mb_len = mb_len;
    if (nmatch > 1) {
      match[1].beg = match[1].end = end;
      match[1].mb_len = 0;
    }
  }
  return 2;
}

// --- single-byte collation operations (ctype-simple.cc, ctype-bin.cc) --------
bool vq_coll_init_simple(CHARSET_INFO *cs, VQ_CHARSET_LOADER *loader);
int vq_strnncollsp_simple(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen);
size_t vq_strnxfrm_simple(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                          unsigned int nweights, const unsigned char *src, size_t srclen,
                          unsigned int flags);
size_t vq_strnxfrmlen_simple(const CHARSET_INFO *cs, size_t len);
bool vq_like_range_simple(const CHARSET_INFO *cs, const char *s, size_t s_length,
                          char w_prefix, char w_one, char w_many, size_t res_length,
                          char *min_str, char *max_str, size_t *min_length,
                          size_t *max_length);
int vq_wildcmp_8bit(const CHARSET_INFO *cs, const char *str, const char *str_end,
                    const char *wildstr, const char *wildend, int escape, int w_one,
                    int w_many);
unsigned int vq_instr_simple(const CHARSET_INFO *cs, const char *b, size_t b_length,
                             const char *s, size_t s_length, vq_match_t *match,
                             unsigned int nmatch);
bool vq_propagate_simple(const CHARSET_INFO *cs, const unsigned char *str, size_t len);
bool vq_propagate_complex(const CHARSET_INFO *cs, const unsigned char *str, size_t len);

int vq_strnncoll_8bit_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen, bool b_is_prefix);
int vq_strnncollsp_8bit_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                            const unsigned char *b, size_t blen);
size_t vq_strnxfrm_8bit_bin(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                            unsigned int nweights, const unsigned char *src, size_t srclen,
                            unsigned int flags);
int vq_wildcmp_bin(const CHARSET_INFO *cs, const char *str, const char *str_end,
                   const char *wildstr, const char *wildend, int escape, int w_one,
                   int w_many);
unsigned int vq_instr_bin(const CHARSET_INFO *cs, const char *b, size_t b_length,
                          const char *s, size_t s_length, vq_match_t *match,
                          unsigned int nmatch);
void vq_hash_sort_8bit_bin(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                           unsigned long *nr1, unsigned long *nr2);
int vq_strcasecmp_bin(const CHARSET_INFO *cs, const char *a, const char *b);

// --- multi-byte operations (ctype-mb.cc) ------------------------------------
size_t vq_numchars_mb(const CHARSET_INFO *cs, const char *b, const char *e);
size_t vq_charpos_mb(const CHARSET_INFO *cs, const char *b, const char *e, size_t pos);
size_t vq_well_formed_len_mb(const CHARSET_INFO *cs, const char *b, const char *e,
                             size_t nchars, int *error);
size_t vq_numcells_mb(const CHARSET_INFO *cs, const char *b, const char *e);
int vq_mb_ctype_mb(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
                   const unsigned char *e);
size_t vq_caseup_str_mb(const CHARSET_INFO *cs, char *str);
size_t vq_casedn_str_mb(const CHARSET_INFO *cs, char *str);
size_t vq_caseup_mb(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst, size_t dstlen);
size_t vq_casedn_mb(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst, size_t dstlen);
int vq_strcasecmp_mb(const CHARSET_INFO *cs, const char *a, const char *b);
int vq_wildcmp_mb(const CHARSET_INFO *cs, const char *str, const char *str_end,
                  const char *wildstr, const char *wildend, int escape, int w_one,
                  int w_many);
unsigned int vq_instr_mb(const CHARSET_INFO *cs, const char *b, size_t b_length,
                         const char *s, size_t s_length, vq_match_t *match,
                         unsigned int nmatch);
bool vq_like_range_mb(const CHARSET_INFO *cs, const char *s, size_t s_length, char w_prefix,
                      char w_one, char w_many, size_t res_length, char *min_str,
                      char *max_str, size_t *min_length, size_t *max_length);
int vq_strnncoll_mb_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                        const unsigned char *b, size_t blen, bool b_is_prefix);
int vq_strnncollsp_mb_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen);
size_t vq_strnxfrm_mb(const CHARSET_INFO *cs, unsigned char *dst, size_t dstlen,
                      unsigned int nweights, const unsigned char *src, size_t srclen,
                      unsigned int flags);
int vq_wildcmp_mb_bin(const CHARSET_INFO *cs, const char *str, const char *str_end,
                      const char *wildstr, const char *wildend, int escape, int w_one,
                      int w_many);
void vq_hash_sort_mb_bin(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                         unsigned long *nr1, unsigned long *nr2);

// Collation handlers shared by the multi-byte national sets.
extern const VQ_COLLATION_HANDLER vq_collation_mb_simple_handler;  // sort_order weights
extern const VQ_COLLATION_HANDLER vq_collation_mb_bin_handler;     // byte values, padded

// --- Unicode operations (ctype-unicode.cc) ------------------------------------
// The case/weight table of the general collations (code points up to U+FFFF).
extern const VQ_UNICASE_INFO vq_unicase_default;
// Weight of a code point under the general collations.
vq_wc_t vq_unicase_sort(const VQ_UNICASE_INFO *uni, vq_wc_t wc);
vq_wc_t vq_unicase_tolower(const VQ_UNICASE_INFO *uni, vq_wc_t wc);
vq_wc_t vq_unicase_toupper(const VQ_UNICASE_INFO *uni, vq_wc_t wc);
// Collation handlers that decode through cs->cset->mb_wc: weights of the
// general table, or plain code points.
extern const VQ_COLLATION_HANDLER vq_collation_unicode_general_handler;
extern const VQ_COLLATION_HANDLER vq_collation_unicode_bin_handler;
extern const VQ_COLLATION_HANDLER vq_collation_uca_handler;
extern const VQ_COLLATION_HANDLER vq_collation_utf8_general_handler;
extern const VQ_COLLATION_HANDLER vq_collation_utf8mb4_general_handler;
int vq_strcasecmp_utf8(const CHARSET_INFO *cs, const char *a, const char *b);
int vq_strcasecmp_utf8mb4(const CHARSET_INFO *cs, const char *a, const char *b);
size_t vq_caseup_unicode(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                         size_t dstlen);
size_t vq_casedn_unicode(const CHARSET_INFO *cs, char *src, size_t srclen, char *dst,
                         size_t dstlen);
int vq_mb_ctype_unicode(const CHARSET_INFO *cs, int *ctype, const unsigned char *s,
                        const unsigned char *e);

// --- character-set handlers of the Unicode sets (ctype-utf8.cc, ctype-ucs2.cc)
extern const VQ_CHARSET_HANDLER vq_charset_utf8_handler;
extern const VQ_CHARSET_HANDLER vq_charset_utf8mb4_handler;
extern const VQ_CHARSET_HANDLER vq_charset_ucs2_handler;
extern const VQ_CHARSET_HANDLER vq_charset_utf16_handler;
extern const VQ_CHARSET_HANDLER vq_charset_utf16le_handler;
extern const VQ_CHARSET_HANDLER vq_charset_utf32_handler;
extern const VQ_CHARSET_HANDLER vq_charset_gb18030_handler;

// --- ASCII-only tables of the multi-byte sets (ctype-utf8.cc) -----------------
extern const unsigned char vq_ctype_ascii[257];
extern const unsigned char vq_to_lower_ascii[256];
extern const unsigned char vq_to_upper_ascii[256];
// Case-insensitive weights for ASCII letters; every other byte weighs itself.
extern const unsigned char vq_sort_order_ascii_ci[256];

// --- national conversion tables (ctype-national.cc) ---------------------------
// A lazily built byte-code <-> Unicode map of one national encoding, taken
// from the platform's converter.  Codes are the bytes of one character read
// as a big-endian number (one, two or three bytes).
struct VQ_NATIONAL_MAP;
extern VQ_NATIONAL_MAP vq_national_big5, vq_national_sjis, vq_national_cp932,
    vq_national_gbk, vq_national_gb2312, vq_national_euckr, vq_national_ujis,
    vq_national_eucjpms, vq_national_gb18030;
// Code point of the character with bytes s[0..len), or 0 when unmapped.
vq_wc_t vq_national_to_uni(VQ_NATIONAL_MAP *map, const unsigned char *s, unsigned len);
// Bytes of code point wc into out (up to 4); 0 when unmapped.
unsigned vq_national_from_uni(VQ_NATIONAL_MAP *map, vq_wc_t wc, unsigned char *out);

// mb_wc / wc_mb of a national set through its map (ASCII is itself).
int vq_national_mb_wc(VQ_NATIONAL_MAP *map, const CHARSET_INFO *cs, vq_wc_t *wc,
                      const unsigned char *s, const unsigned char *e);
int vq_national_wc_mb(VQ_NATIONAL_MAP *map, vq_wc_t wc, unsigned char *s, unsigned char *e);

// mb_wc / wc_mb of the national set whose map is *Map, in the handler's
// shape, for sets that convert every character through their map.
template <VQ_NATIONAL_MAP *Map>
int vq_national_mb_wc_of(const CHARSET_INFO *cs, vq_wc_t *wc, const unsigned char *s,
                         const unsigned char *e) {
  return vq_national_mb_wc(Map, cs, wc, s, e);
}
template <VQ_NATIONAL_MAP *Map>
int vq_national_wc_mb_of(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  return vq_national_wc_mb(Map, wc, s, e);
}

// Character boundaries of the EUC-JP family (ujis, eucjpms: ctype-ujis.cc):
// two-byte characters, 0x8E kana and 0x8F three-byte characters.
unsigned int vq_ismbchar_eucjp(const CHARSET_INFO *cs, const char *ptr, const char *end);
unsigned int vq_mbcharlen_eucjp(const CHARSET_INFO *cs, unsigned int c);

// Character-set handler of a national multi-byte set from its own boundary
// and conversion operations.
#define VQ_NATIONAL_HANDLER(ismb, mblen, mbwc, wcmb)                                       \
  {                                                                                        \
    nullptr, ismb, mblen, vq_numchars_mb, vq_charpos_mb, vq_well_formed_len_mb,            \
        vq_lengthsp_8bit, vq_numcells_mb, mbwc, wcmb, vq_mb_ctype_mb, vq_caseup_str_mb,    \
        vq_casedn_str_mb, vq_caseup_mb, vq_casedn_mb, VQ_HANDLER_ASCII_NUMBER_OPS,         \
  }

// The handler of a national set that converts every character through its
// map (see vq_national_mb_wc_of).
#define VQ_NATIONAL_MAP_HANDLER(ismb, mblen, map) \
  VQ_NATIONAL_HANDLER(ismb, mblen, vq_national_mb_wc_of<&map>, vq_national_wc_mb_of<&map>)

// A compiled collation of a national set (ASCII case rules, byte weights).
#define VQ_NATIONAL_RECORD(var, num, st, cs_name, coll_name, comment_text, handler, maxlen, \
                           maxlenlen, dangerous, collation)                                \
  CHARSET_INFO var = {                                                                     \
      .number = num,                                                                       \
      .state = CS_COMPILED | (st),                                                         \
      .csname = cs_name,                                                                   \
      .name = coll_name,                                                                   \
      .comment = comment_text,                                                             \
      .ctype = vq_ctype_ascii,                                                             \
      .to_lower = vq_to_lower_ascii,                                                       \
      .to_upper = vq_to_upper_ascii,                                                       \
      .sort_order = vq_sort_order_ascii_ci,                                                \
      .strxfrm_multiply = 1,                                                               \
      .caseup_multiply = 1,                                                                \
      .casedn_multiply = 1,                                                                \
      .mbminlen = 1,                                                                       \
      .mbmaxlen = maxlen,                                                                  \
      .mbmaxlenlen = maxlenlen,                                                            \
      .min_sort_char = 0,                                                                  \
      .max_sort_char = 0xFFFF,                                                             \
      .pad_char = ' ',                                                                     \
      .escape_with_backslash_is_dangerous = dangerous,                                     \
      .levels_for_compare = 1,                                                             \
      .levels_for_order = 1,                                                               \
      .cset = &handler,                                                                    \
      .coll = &collation,                                                                  \
  }

#endif  // NUVRA_STRINGS_CTYPE_INTERNAL_H
