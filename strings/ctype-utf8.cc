// utf8 (UTF-8 of code points below U+10000, one to three bytes) and utf8mb4
// (UTF-8 up to U+10FFFF), with their general and binary collations.  Also the
// ASCII-only tables the multi-byte sets share.

#include <string.h>

#include <array>

#include "ctype-internal.h"
#include "ctype-utf8.h"
#include "m_ctype.h"

namespace {

// Builds the ASCII class and case tables at compile time, then defines how utf8 and utf8mb4
// decode, encode and compare text. One implementation serves both sets; its mb4 flag decides
// whether four-byte sequences are accepted. The charset handlers expose these functions next to
// shared multi-byte helpers, and the records at the end tie a handler, a collation and the ASCII
// tables together. Case conversion goes through the code point routines, which call back into the
// mb_wc and wc_mb of the same handler.
constexpr std::array<unsigned char, 257> make_ascii_ctype() {
  std::array<unsigned char, 257> t{};
  for (int c = 0; c < 128; c++) {
    unsigned char v = 0;
    if (c >= 'A' && c <= 'Z') v = VQ_CT_U;
    else if (c >= 'a' && c <= 'z') v = VQ_CT_L;
    else if (c >= '0' && c <= '9') v = VQ_CT_NMR;
    else if (c >= 0x09 && c <= 0x0D) v = VQ_CT_SPC | VQ_CT_CTR;
    else if (c == ' ') v = VQ_CT_SPC | VQ_CT_B;
    else if (c < 0x20 || c == 0x7F) v = VQ_CT_CTR;
    else v = VQ_CT_PNT;
    // The hex digit flag is added to the class already chosen: 'A' has both VQ_CT_U and VQ_CT_X,
    // 'G' only VQ_CT_U.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) v |= VQ_CT_X;
    // Entries sit one place up, so 'A' (65) is stored at index 66. Index 0 and the entries for
    // bytes from 0x80 up stay zero.
    t[c + 1] = v;
  }
  return t;
}

// Kind 0 maps to lower case and any other kind to upper case, by the fixed distance of 32: 'A'
// (65) becomes 'a' (97). Bytes from 0x80 up map to themselves, so a bytewise pass leaves
// multi-byte characters intact.
constexpr std::array<unsigned char, 256> make_ascii_map(int kind) {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; c++) {
    int m = c;
    if (kind == 0 && c >= 'A' && c <= 'Z') m = c + 32;
    if (kind != 0 && c >= 'a' && c <= 'z') m = c - 32;
    t[c] = (unsigned char)m;
  }
  return t;
}

constexpr std::array<unsigned char, 257> ascii_ctype = make_ascii_ctype();
constexpr std::array<unsigned char, 256> ascii_lower = make_ascii_map(0);
constexpr std::array<unsigned char, 256> ascii_upper = make_ascii_map(1);

}  // namespace

// The exported tables are plain arrays, which a std::array cannot initialise directly, so the
// macros spell out each element. Sixteen blocks of 16 cover indexes 0 to 255, and the shifted
// table needs index 256 as well.
const unsigned char vq_ctype_ascii[257] = {
#define R(i) ascii_ctype[i], ascii_ctype[i + 1], ascii_ctype[i + 2], ascii_ctype[i + 3]
#define R16(i) R(i), R(i + 4), R(i + 8), R(i + 12)
    R16(0),   R16(16),  R16(32),  R16(48),  R16(64),  R16(80),  R16(96),  R16(112),
    R16(128), R16(144), R16(160), R16(176), R16(192), R16(208), R16(224), R16(240),
    ascii_ctype[256]};
#undef R
#undef R16

#define M(t, i) t[i], t[i + 1], t[i + 2], t[i + 3]
#define M16(t, i) M(t, i), M(t, i + 4), M(t, i + 8), M(t, i + 12)
#define M256(t)                                                                           \
  M16(t, 0), M16(t, 16), M16(t, 32), M16(t, 48), M16(t, 64), M16(t, 80), M16(t, 96),       \
      M16(t, 112), M16(t, 128), M16(t, 144), M16(t, 160), M16(t, 176), M16(t, 192),        \
      M16(t, 208), M16(t, 224), M16(t, 240)
const unsigned char vq_to_lower_ascii[256] = {M256(ascii_lower)};
const unsigned char vq_to_upper_ascii[256] = {M256(ascii_upper)};
// Uses the upper-case map as sort order, so 'a' and 'A' weigh the same and letters sort before '_'
// (0x5F).
const unsigned char vq_sort_order_ascii_ci[256] = {M256(ascii_upper)};
#undef M
#undef M16
#undef M256

namespace {

inline bool cont(unsigned char c) { return vq_utf8_is_trail(c); }

unsigned int ismbchar_utf8(const CHARSET_INFO *, const char *p, const char *e) {
  return vq_utf8_mbchar_len((const unsigned char *)p, (const unsigned char *)e, false);
}
unsigned int ismbchar_utf8mb4(const CHARSET_INFO *, const char *p, const char *e) {
  return vq_utf8_mbchar_len((const unsigned char *)p, (const unsigned char *)e, true);
}

// Goes by the lead byte alone and does not look at what follows, unlike ismbchar_utf8, which is
// given the range.
unsigned int mbcharlen_utf8(const CHARSET_INFO *, unsigned int c) {
  return vq_utf8_lead_len(c, false);
}

unsigned int mbcharlen_utf8mb4(const CHARSET_INFO *, unsigned int c) {
  return vq_utf8_lead_len(c, true);
}

// Returns the number of bytes read, or a code that callers recognise by its being zero or less.
// Each length is checked before the trail bytes are read, so a cut-off sequence is reported as too
// short and nothing past e is touched. *wc is set only on success.
inline int mb_wc_utf8_impl(vq_wc_t *wc, const unsigned char *s, const unsigned char *e,
                           bool mb4) {
  if (s >= e) return VQ_CS_TOOSMALL;
  unsigned char c = s[0];
  if (c < 0x80) {
    *wc = c;
    return 1;
  }
  // 0x80 to 0xBF are trail bytes and cannot start a character. 0xC0 and 0xC1 could only encode
  // values below 0x80, which have a one-byte form.
  if (c < 0xC2) return VQ_CS_ILSEQ;
  // Five bits come from the lead byte and six from the trail: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
  if (c < 0xE0) {
    if (s + 2 > e) return VQ_CS_TOOSMALL2;
    if (!cont(s[1])) return VQ_CS_ILSEQ;
    *wc = ((vq_wc_t)(c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    if (s + 3 > e) return VQ_CS_TOOSMALL3;
    // After E0 a second byte below A0 would be an overlong form: E0 9F BF works out to 0x7FF,
    // which fits in two bytes.
    if (!cont(s[1]) || !cont(s[2]) || (c == 0xE0 && s[1] < 0xA0)) return VQ_CS_ILSEQ;
    *wc = ((vq_wc_t)(c & 0x0F) << 12) | ((vq_wc_t)(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    return 3;
  }
  // Without mb4 a four-byte lead falls through to the illegal result, even if its trail bytes are
  // valid.
  if (mb4 && c <= 0xF4) {
    if (s + 4 > e) return VQ_CS_TOOSMALL4;
    // F0 needs a second byte of at least 0x90, as less would encode a value below 0x10000. F4
    // needs one below 0x90, as F4 90 80 80 would be 0x110000. F0 9F 98 80 passes and gives
    // 0x1F600.
    if (!cont(s[1]) || !cont(s[2]) || !cont(s[3]) || (c == 0xF0 && s[1] < 0x90) ||
        (c == 0xF4 && s[1] >= 0x90))
      return VQ_CS_ILSEQ;
    *wc = ((vq_wc_t)(c & 0x07) << 18) | ((vq_wc_t)(s[1] & 0x3F) << 12) |
          ((vq_wc_t)(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return 4;
  }
  return VQ_CS_ILSEQ;
}

int mb_wc_utf8(const CHARSET_INFO *, vq_wc_t *wc, const unsigned char *s, const unsigned char *e) {
  return mb_wc_utf8_impl(wc, s, e, false);
}
int mb_wc_utf8mb4(const CHARSET_INFO *, vq_wc_t *wc, const unsigned char *s,
                  const unsigned char *e) {
  return mb_wc_utf8_impl(wc, s, e, true);
}

// Picks the shortest form for the value, which keeps the output acceptable to mb_wc_utf8_impl. A
// value beyond the set's range is refused, and case_convert_unicode then keeps the original
// character.
inline int wc_mb_utf8_impl(vq_wc_t wc, unsigned char *s, unsigned char *e, bool mb4) {
  int n;
  if (wc < 0x80) n = 1;
  else if (wc < 0x800) n = 2;
  else if (wc < 0x10000) n = 3;
  else if (mb4 && wc <= 0x10FFFF) n = 4;
  else return VQ_CS_ILSEQ;
  // Checked before any byte is written, so a failed call leaves the buffer as it was. The returned
  // code carries the length needed.
  if (s + n > e) return VQ_CS_TOOSMALLN(n);
  switch (n) {
    case 1: s[0] = (unsigned char)wc; break;
    case 2:
      s[0] = (unsigned char)(0xC0 | (wc >> 6));
      s[1] = (unsigned char)(0x80 | (wc & 0x3F));
      break;
    case 3:
      // The top four bits go into the lead byte and six into each trail byte: U+20AC becomes E2 82
      // AC.
      s[0] = (unsigned char)(0xE0 | (wc >> 12));
      s[1] = (unsigned char)(0x80 | ((wc >> 6) & 0x3F));
      s[2] = (unsigned char)(0x80 | (wc & 0x3F));
      break;
    default:
      s[0] = (unsigned char)(0xF0 | (wc >> 18));
      s[1] = (unsigned char)(0x80 | ((wc >> 12) & 0x3F));
      s[2] = (unsigned char)(0x80 | ((wc >> 6) & 0x3F));
      s[3] = (unsigned char)(0x80 | (wc & 0x3F));
      break;
  }
  return n;
}

int wc_mb_utf8(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  return wc_mb_utf8_impl(wc, s, e, false);
}
int wc_mb_utf8mb4(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  return wc_mb_utf8_impl(wc, s, e, true);
}

size_t caseup_str_utf8(const CHARSET_INFO *cs, char *str) {
  size_t len = strlen(str);
  // Source and destination are the same buffer, which makes the conversion keep any character
  // whose upper case would overrun unread input. The result is therefore no longer than len, and
  // the terminator fits in the existing space.
  size_t n = vq_caseup_unicode(cs, str, len, str, len);
  str[n] = '\0';
  return n;
}

size_t casedn_str_utf8(const CHARSET_INFO *cs, char *str) {
  size_t len = strlen(str);
  size_t n = vq_casedn_unicode(cs, str, len, str, len);
  str[n] = '\0';
  return n;
}

// Name comparison of the general collations: lower-case forms of decoded
// characters; an invalid sequence ends the walk with a byte comparison.
int strcasecmp_utf8_impl(const CHARSET_INFO *cs, const char *a, const char *b, bool mb4) {
  const VQ_UNICASE_INFO *uni = cs->caseinfo ? cs->caseinfo : &vq_unicase_default;
  const unsigned char *s = (const unsigned char *)a, *t = (const unsigned char *)b;
  const unsigned char *se = s + strlen(a), *te = t + strlen(b);
  while (s < se && t < te) {
    vq_wc_t x, y;
    // An ASCII byte is its own code point and skips the decoder, but it still goes through the
    // case table.
    if (*s < 0x80) {
      x = vq_unicase_tolower(uni, *s++);
    } else {
      int n = mb_wc_utf8_impl(&x, s, se, mb4);
      // The byte comparison starts at the bad sequence in s, and t has not moved in this round.
      if (n <= 0) return strcmp((const char *)s, (const char *)t);
      s += n;
      x = vq_unicase_tolower(uni, x);
    }
    if (*t < 0x80) {
      y = vq_unicase_tolower(uni, *t++);
    } else {
      int n = mb_wc_utf8_impl(&y, t, te, mb4);
      if (n <= 0) return strcmp((const char *)s, (const char *)t);
      t += n;
      y = vq_unicase_tolower(uni, y);
    }
    // Decoded code points are at most 0x10FFFF, so they fit in an int and their difference has the
    // right sign.
    if (x != y) return (int)x - (int)y;
  }
  // At least one string is at its terminator here, so "ab" against "abc" gives 0 - 'c', which is
  // negative, and two finished strings give 0.
  return (int)*s - (int)*t;
}

}  // namespace

// The entries are positional and must follow the field order of VQ_CHARSET_HANDLER. The bytewise
// trailing space routine suits UTF-8, because 0x20 never occurs inside a multi-byte character.
const VQ_CHARSET_HANDLER vq_charset_utf8_handler = {
    nullptr,
    ismbchar_utf8,
    mbcharlen_utf8,
    vq_numchars_mb,
    vq_charpos_mb,
    vq_well_formed_len_mb,
    vq_lengthsp_8bit,
    vq_numcells_mb,
    mb_wc_utf8,
    wc_mb_utf8,
    vq_mb_ctype_unicode,
    caseup_str_utf8,
    casedn_str_utf8,
    vq_caseup_unicode,
    vq_casedn_unicode,
    VQ_HANDLER_ASCII_NUMBER_OPS,
};

// Differs from the utf8 handler in four entries: the two length functions, the decoder and the
// encoder. The case functions can be shared because they reach the right codec through cs.
const VQ_CHARSET_HANDLER vq_charset_utf8mb4_handler = {
    nullptr,
    ismbchar_utf8mb4,
    mbcharlen_utf8mb4,
    vq_numchars_mb,
    vq_charpos_mb,
    vq_well_formed_len_mb,
    vq_lengthsp_8bit,
    vq_numcells_mb,
    mb_wc_utf8mb4,
    wc_mb_utf8mb4,
    vq_mb_ctype_unicode,
    caseup_str_utf8,
    casedn_str_utf8,
    vq_caseup_unicode,
    vq_casedn_unicode,
    VQ_HANDLER_ASCII_NUMBER_OPS,
};


// In this set a four-byte sequence is invalid, so reaching one ends the walk with a byte
// comparison; vq_strcasecmp_utf8mb4 decodes it and goes on.
int vq_strcasecmp_utf8(const CHARSET_INFO *cs, const char *a, const char *b) {
  return strcasecmp_utf8_impl(cs, a, b, false);
}
int vq_strcasecmp_utf8mb4(const CHARSET_INFO *cs, const char *a, const char *b) {
  return strcasecmp_utf8_impl(cs, a, b, true);
}

// Fields not named here are zero-initialised. The case table is set for the binary collations too,
// because upper and lower casing belong to the charset handler and still apply there.
#define UTF8_RECORD(var, num, st, cs_name, coll_name, handler, maxlen, collation) \
  CHARSET_INFO var = {                                                            \
      .number = num,                                                              \
      .state = st,                                                                \
      .csname = cs_name,                                                          \
      .name = coll_name,                                                          \
      .comment = "UTF-8 Unicode",                                                 \
      .ctype = vq_ctype_ascii,                                                    \
      .to_lower = vq_to_lower_ascii,                                              \
      .to_upper = vq_to_upper_ascii,                                              \
      .sort_order = vq_to_upper_ascii,                                            \
      .caseinfo = &vq_unicase_default,                                            \
      .strxfrm_multiply = 1,                                                      \
      .caseup_multiply = 1,                                                       \
      .casedn_multiply = 1,                                                       \
      .mbminlen = 1,                                                              \
      .mbmaxlen = maxlen,                                                         \
      .mbmaxlenlen = 1,                                                           \
      .min_sort_char = 0,                                                         \
      .max_sort_char = 0xFFFF,                                                    \
      .pad_char = ' ',                                                            \
      .levels_for_compare = 1,                                                    \
      .levels_for_order = 1,                                                      \
      .cset = &handler,                                                           \
      .coll = &collation,                                                         \
  }

UTF8_RECORD(vq_charset_utf8_general_ci, 33,
            CS_COMPILED | CS_PRIMARY | CS_STRNXFRM | CS_UNICODE, "utf8", "utf8_general_ci",
            vq_charset_utf8_handler, 3, vq_collation_utf8_general_handler);
// Takes the same collation handler as ujis_bin rather than the code point one. Valid UTF-8 sorts
// the same by bytes as by code points.
UTF8_RECORD(vq_charset_utf8_bin, 83, CS_COMPILED | CS_BINSORT | CS_STRNXFRM | CS_UNICODE,
            "utf8", "utf8_bin", vq_charset_utf8_handler, 3, vq_collation_mb_bin_handler);
// Shares handler and collation with utf8_general_ci, so the two order text alike; number, name and
// the absence of CS_PRIMARY set it apart.
UTF8_RECORD(vq_charset_utf8_general_nuvra500_ci, 223,
            CS_COMPILED | CS_STRNXFRM | CS_UNICODE, "utf8", "utf8_general_nuvra500_ci",
            vq_charset_utf8_handler, 3, vq_collation_utf8_general_handler);
// The default case table ends at 0xFFFF, so under this collation a supplementary character weighs
// its own code point and has no case folding.
UTF8_RECORD(vq_charset_utf8mb4_general_ci, 45,
            CS_COMPILED | CS_PRIMARY | CS_STRNXFRM | CS_UNICODE | CS_SUPPLEMENT, "utf8mb4",
            "utf8mb4_general_ci", vq_charset_utf8mb4_handler, 4, vq_collation_utf8mb4_general_handler);
UTF8_RECORD(vq_charset_utf8mb4_bin, 46,
            CS_COMPILED | CS_BINSORT | CS_STRNXFRM | CS_UNICODE | CS_SUPPLEMENT, "utf8mb4",
            "utf8mb4_bin", vq_charset_utf8mb4_handler, 4, vq_collation_mb_bin_handler);
