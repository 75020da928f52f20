// The wide Unicode sets: ucs2 (two bytes, big-endian), utf16 (big-endian,
// surrogate pairs), utf16le and utf32 (four bytes, big-endian), with their
// general and code-point collations.  ASCII text is not valid in these sets,
// so numbers and spaces are recognised on decoded characters.

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// --- ucs2 -------------------------------------------------------------------

unsigned int ismbchar_ucs2(const CHARSET_INFO *, const char *p, const char *e) {
  // Tests the length alone: two bytes make a character whatever their values, and a single byte
  // left at the end gives 0.
  return e - p >= 2 ? 2 : 0;
}
unsigned int mbcharlen_ucs2(const CHARSET_INFO *, unsigned int) { return 2; }

int mb_wc_ucs2(const CHARSET_INFO *, vq_wc_t *wc, const unsigned char *s, const unsigned char *e) {
  // An empty rest and a lone last byte both end here, before s[0] or s[1] is read.
  if (s + 2 > e) return VQ_CS_TOOSMALL2;
  *wc = ((vq_wc_t)s[0] << 8) | s[1];
  return 2;
}

// The value is checked before the room, so a character above U+FFFF reports VQ_CS_ILSEQ even when
// the buffer is full. U+0416 is written as 04 16.
int wc_mb_ucs2(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  if (wc > 0xFFFF) return VQ_CS_ILSEQ;
  if (s + 2 > e) return VQ_CS_TOOSMALL2;
  s[0] = (unsigned char)(wc >> 8);
  s[1] = (unsigned char)(wc & 0xFF);
  return 2;
}

// --- utf16 / utf16le ----------------------------------------------------------

template <bool LE>
inline unsigned unit(const unsigned char *s) {
  // Reads one 16-bit unit in the byte order chosen at compile time. The bytes 3D D8 give 0xD83D
  // when LE is true and 0x3DD8 when it is false.
  return LE ? ((unsigned)s[1] << 8) | s[0] : ((unsigned)s[0] << 8) | s[1];
}

template <bool LE>
int mb_wc_utf16(const CHARSET_INFO *, vq_wc_t *wc, const unsigned char *s,
                const unsigned char *e) {
  if (s + 2 > e) return VQ_CS_TOOSMALL2;
  unsigned hi = unit<LE>(s);
  // A low surrogate is valid only as the second half of a pair, so it cannot start a character.
  if (hi >= 0xDC00 && hi <= 0xDFFF) return VQ_CS_ILSEQ;
  if (hi >= 0xD800 && hi <= 0xDBFF) {
    // A high surrogate with fewer than two bytes after it is reported as cut short, not as
    // malformed, which lets a caller tell the two cases apart.
    if (s + 4 > e) return VQ_CS_TOOSMALL4;
    unsigned lo = unit<LE>(s + 2);
    // Each half carries ten bits of the value above 0x10000. For D83D DE00 that is 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (lo < 0xDC00 || lo > 0xDFFF) return VQ_CS_ILSEQ;
    *wc = 0x10000 + (((vq_wc_t)hi - 0xD800) << 10) + (lo - 0xDC00);
    return 4;
  }
  *wc = hi;
  return 2;
}

// The inverse of unit: stores the low 16 bits of u in the chosen byte order. The caller must have
// made sure that two bytes are free.
template <bool LE>
void put_unit(unsigned char *s, unsigned u) {
  if (LE) {
    s[0] = (unsigned char)(u & 0xFF);
    s[1] = (unsigned char)(u >> 8);
  } else {
    s[0] = (unsigned char)(u >> 8);
    s[1] = (unsigned char)(u & 0xFF);
  }
}

template <bool LE>
int wc_mb_utf16(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  if (wc < 0x10000) {
    // Surrogate values are not characters. Written out alone they would be refused by mb_wc_utf16
    // or be joined with a neighbouring unit.
    if (wc >= 0xD800 && wc <= 0xDFFF) return VQ_CS_ILSEQ;
    if (s + 2 > e) return VQ_CS_TOOSMALL2;
    put_unit<LE>(s, (unsigned)wc);
    return 2;
  }
  if (wc > 0x10FFFF) return VQ_CS_ILSEQ;
  if (s + 4 > e) return VQ_CS_TOOSMALL4;
  // After the subtraction at most 20 bits remain, so each half fits in ten bits and can be ORed
  // into its surrogate base. U+1F600 leaves 0xF600, which splits into 0x3D and 0x200 and becomes
  // D83D DE00.
  wc -= 0x10000;
  put_unit<LE>(s, (unsigned)(0xD800 | (wc >> 10)));
  put_unit<LE>(s + 2, (unsigned)(0xDC00 | (wc & 0x3FF)));
  return 4;
}

template <bool LE>
unsigned int ismbchar_utf16(const CHARSET_INFO *cs, const char *p, const char *e) {
  vq_wc_t wc;
  // Decoding the character, instead of only counting bytes, makes lone surrogates and cut-off
  // pairs answer 0. A valid two-byte character answers 2.
  int n = mb_wc_utf16<LE>(cs, &wc, (const unsigned char *)p, (const unsigned char *)e);
  return n > 0 ? (unsigned)n : 0;
}

// The length is announced by the first byte (for utf16le as well).
unsigned int mbcharlen_utf16(const CHARSET_INFO *, unsigned int c) {
  // The mask ignores the two lowest bits, so 0xD8 to 0xDB answer 4 and every other byte value
  // answers 2.
  return (c & 0xFC) == 0xD8 ? 4 : 2;
}

// --- utf32 ----------------------------------------------------------------------

unsigned int ismbchar_utf32(const CHARSET_INFO *, const char *p, const char *e) {
  // Only the length is tested here; the value range is checked in mb_wc_utf32.
  return e - p >= 4 ? 4 : 0;
}
unsigned int mbcharlen_utf32(const CHARSET_INFO *, unsigned int) { return 4; }

int mb_wc_utf32(const CHARSET_INFO *, vq_wc_t *wc, const unsigned char *s,
                const unsigned char *e) {
  if (s + 4 > e) return VQ_CS_TOOSMALL4;
  // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  vq_wc_t v = ((vq_wc_t)s[0] << 24) | ((vq_wc_t)s[1] << 16) | ((vq_wc_t)s[2] << 8) | s[3];
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return VQ_CS_ILSEQ;
  *wc = v;
  return 4;
}

int wc_mb_utf32(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  // The same limits as in mb_wc_utf32, so whatever is written here can be read back. They also
  // keep the value within 21 bits, which is why the first byte is always zero.
  if (wc > 0x10FFFF || (wc >= 0xD800 && wc <= 0xDFFF)) return VQ_CS_ILSEQ;
  if (s + 4 > e) return VQ_CS_TOOSMALL4;
  s[0] = 0;
  s[1] = (unsigned char)(wc >> 16);
  s[2] = (unsigned char)(wc >> 8);
  s[3] = (unsigned char)(wc & 0xFF);
  return 4;
}

// --- shared walking -------------------------------------------------------------

// Bytes of the character at p; an invalid unit counts as one character of
// the set's shortest length (or the bytes left).
inline size_t wide_step(const CHARSET_INFO *cs, const unsigned char *p, const unsigned char *e) {
  vq_wc_t wc;
  int n = cs->cset->mb_wc(cs, &wc, p, e);
  if (n > 0) return (size_t)n;
  size_t left = (size_t)(e - p);
  // For p < e the result is at least 1 and never passes e, so the loops built on this step end.
  // Three bytes left in utf32 count as one character of 3 bytes; an unpaired high surrogate in
  // utf16 is stepped over by 2, and the next unit is then read afresh.
  return left < cs->mbminlen ? left : cs->mbminlen;
}

// Malformed input is counted too, not rejected: three bytes of ucs2 are two characters, one whole
// and one cut short.
size_t numchars_wide(const CHARSET_INFO *cs, const char *b, const char *e) {
  const unsigned char *p = (const unsigned char *)b, *end = (const unsigned char *)e;
  size_t n = 0;
  while (p < end) {
    p += wide_step(cs, p, end);
    n++;
  }
  return n;
}

size_t charpos_wide(const CHARSET_INFO *cs, const char *b, const char *e, size_t pos) {
  const unsigned char *p = (const unsigned char *)b, *end = (const unsigned char *)e;
  while (pos--) {
    // A position past the end answers the text length plus 2, which no valid offset can equal. For
    // the four bytes of "ab" in ucs2, position 2 gives 4, the end itself, and position 3 gives 6.
    if (p >= end) return (size_t)(e - b) + 2;
    p += wide_step(cs, p, end);
  }
  return (size_t)(p - (const unsigned char *)b);
}

// Unlike the two functions above, this one does not step over bad input. It answers the length of
// the valid prefix of at most nchars characters and sets *error only if an invalid or cut-off
// character stopped it; reaching the end or the character limit leaves *error at 0.
size_t well_formed_len_wide(const CHARSET_INFO *cs, const char *b, const char *e,
                            size_t nchars, int *error) {
  const unsigned char *p = (const unsigned char *)b, *end = (const unsigned char *)e;
  *error = 0;
  while (nchars-- && p < end) {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, end);
    if (n <= 0) {
      *error = 1;
      break;
    }
    p += n;
  }
  return (size_t)(p - (const unsigned char *)b);
}

// Both bytes are compared because the low byte alone is ambiguous: U+0120 is 01 20 and must stay.
// 00 61 00 20 shrinks from 4 bytes to 2, and text made only of spaces shrinks to 0.
size_t lengthsp_be16(const CHARSET_INFO *, const char *p, size_t len) {
  while (len >= 2 && p[len - 2] == 0 && p[len - 1] == ' ') len -= 2;
  return len;
}
// The same trimming with the bytes swapped, as a space is 20 00 here.
size_t lengthsp_le16(const CHARSET_INFO *, const char *p, size_t len) {
  while (len >= 2 && p[len - 2] == ' ' && p[len - 1] == 0) len -= 2;
  return len;
}
size_t lengthsp_utf32(const CHARSET_INFO *, const char *p, size_t len) {
  // All four bytes have to match: U+2020 is 00 00 20 20 and also ends in 0x20, but is no space.
  while (len >= 4 && p[len - 4] == 0 && p[len - 3] == 0 && p[len - 2] == 0 && p[len - 1] == ' ')
    len -= 4;
  return len;
}

// Zero-terminated strings cannot hold these sets' text; nothing to convert.
size_t case_str_wide(const CHARSET_INFO *, char *str) { return strlen(str); }

// Writes ASCII text in the set's encoding; answers the bytes written.
size_t widen(const CHARSET_INFO *cs, const char *ascii, size_t len, char *to, size_t n) {
  unsigned char *d = (unsigned char *)to, *de = d + n;
  for (size_t i = 0; i < len; i++) {
    // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and
    // turn into a huge code point.
    int m = cs->cset->wc_mb(cs, (unsigned char)ascii[i], d, de);
    // Stops before a character that does not fit, so the output never ends in half a character. No
    // terminator is added; callers must use the returned length.
    if (m <= 0) break;
    d += m;
  }
  return (size_t)(d - (unsigned char *)to);
}

// The text is first formatted in bytes and then widened, so n and the result are byte counts in
// the target set, not characters. A formatting error gives 0.
size_t snprintf_wide(const CHARSET_INFO *cs, char *to, size_t n, const char *fmt, ...) {
  char buf[1024];
  va_list args;
  va_start(args, fmt);
  int r = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  if (r < 0) return 0;
  // vsnprintf answers the length the full text would have had, which may exceed the buffer. A
  // result of 2000 is cut to 1023, since the last byte of buf holds the terminator.
  size_t len = (size_t)r < sizeof buf ? (size_t)r : sizeof buf - 1;
  return widen(cs, buf, len, to, n);
}

// The digits are produced as ASCII and then widened, so 12 in ucs2 becomes 00 31 00 32 and the
// result is 4.
size_t long10_to_str_wide(const CHARSET_INFO *cs, char *to, size_t n, int radix, long val) {
  char buf[32];
  size_t len = vq_longlong10_to_str_8bit(cs, buf, sizeof buf, radix, val);
  return widen(cs, buf, len, to, n);
}

size_t longlong10_to_str_wide(const CHARSET_INFO *cs, char *to, size_t n, int radix,
                              long long val) {
  // A signed 64-bit value needs at most 20 decimal characters with its sign, so 32 bytes leave
  // room to spare.
  char buf[32];
  size_t len = vq_longlong10_to_str_8bit(cs, buf, sizeof buf, radix, val);
  return widen(cs, buf, len, to, n);
}

void fill_wide(const CHARSET_INFO *cs, char *to, size_t len, int fill) {
  unsigned char buf[VQ_MBMAXLEN];
  // The fill character is encoded once and then copied. The cast keeps a negative fill from
  // becoming a huge code point.
  int n = cs->cset->wc_mb(cs, (vq_wc_t)(unsigned char)fill, buf, buf + sizeof buf);
  unsigned char *d = (unsigned char *)to, *de = d + len;
  if (n > 0) {
    while (de - d >= n) {
      memcpy(d, buf, (size_t)n);
      d += n;
    }
  }
  // Clears what is too short for another whole character: ten bytes of utf32 get two characters
  // and two zero bytes. If the fill character could not be encoded, the whole area is zeroed.
  memset(d, 0, (size_t)(de - d));
}

// The leading ASCII characters of s..s+l as plain text, with the byte
// offset of each character so that an end position can be mapped back.
struct Narrow {
  std::string text;
  std::vector<size_t> offset;  // offset[i]: byte offset of character i; one extra at the end
};

// Lets the 8-bit number parsers work on wide text. For 00 31 00 32 00 E9 in ucs2 the text is "12"
// and the offsets are 0, 2 and 4.
Narrow narrow(const CHARSET_INFO *cs, const char *s, size_t l) {
  Narrow r;
  const unsigned char *p = (const unsigned char *)s, *e = p + l;
  while (p < e) {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, e);
    // Everything the parsers could accept in a number is ASCII, so the first other character may
    // end the copy. Stopping at zero keeps NUL bytes out of text.
    if (n <= 0 || wc >= 0x80 || wc == 0) break;
    r.offset.push_back((size_t)(p - (const unsigned char *)s));
    r.text.push_back((char)wc);
    p += n;
  }
  // The extra offset gives a parser that consumed the whole text an end position to map to. It
  // also means offset is never empty, even for empty input.
  r.offset.push_back((size_t)(p - (const unsigned char *)s));
  return r;
}

// end must point into nw.text or just past its last character, and nw must be unchanged since the
// parse. With the offsets 0, 2 and 4, an end after one digit maps to s + 2.
char *map_end(const char *s, const Narrow &nw, const char *end) {
  size_t i = (size_t)(end - nw.text.c_str());
  return const_cast<char *>(s + nw.offset[i]);
}

long long strntoll_wide(const CHARSET_INFO *cs, const char *s, size_t l, int base, char **end,
                        int *err) {
  Narrow nw = narrow(cs, s, l);
  char *e = nullptr;
  // The copied text is single-byte, so it is parsed with the latin1 record and not with cs, whose
  // handler expects wide characters.
  long long v = vq_strntoll_8bit(&vq_charset_latin1, nw.text.c_str(), nw.text.size(), base, &e, err);
  // The parser's end pointer refers to the temporary copy, which dies with this function, so it
  // has to be turned into a position in s first.
  if (end) *end = map_end(s, nw, e);
  return v;
}

unsigned long long strntoull_wide(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                                  char **end, int *err) {
  Narrow nw = narrow(cs, s, l);
  char *e = nullptr;
  unsigned long long v =
      vq_strntoull_8bit(&vq_charset_latin1, nw.text.c_str(), nw.text.size(), base, &e, err);
  if (end) *end = map_end(s, nw, e);
  return v;
}

long strntol_wide(const CHARSET_INFO *cs, const char *s, size_t l, int base, char **end,
                  int *err) {
  // *end and *err are those of the long long parse.
  return (long)strntoll_wide(cs, s, l, base, end, err);
}

unsigned long strntoul_wide(const CHARSET_INFO *cs, const char *s, size_t l, int base,
                            char **end, int *err) {
  return (unsigned long)strntoull_wide(cs, s, l, base, end, err);
}

// Follows the same path as the integer parsers, so an exponent or decimal point is seen as plain
// ASCII and *end still counts in wide bytes.
double strntod_wide(const CHARSET_INFO *cs, const char *s, size_t l, char **end, int *err) {
  Narrow nw = narrow(cs, s, l);
  char *e = nullptr;
  double v = vq_strntod_8bit(&vq_charset_latin1, nw.text.c_str(), nw.text.size(), &e, err);
  if (end) *end = map_end(s, nw, e);
  return v;
}

long long strtoll10_wide(const CHARSET_INFO *cs, const char *nptr, char **endptr, int *error) {
  // *endptr is read as well as written: on entry it marks the end of the text, on return the first
  // byte not used. A null endptr or a null *endptr makes the text empty.
  size_t l = endptr && *endptr ? (size_t)(*endptr - nptr) : 0;
  char *e = nullptr;
  long long v = strntoll_wide(cs, nptr, l, 10, &e, error);
  if (endptr) *endptr = e;
  return v;
}

unsigned long long strntoull10rnd_wide(const CHARSET_INFO *cs, const char *str, size_t length,
                                       int unsigned_fl, char **endptr, int *error) {
  Narrow nw = narrow(cs, str, length);
  char *e = nullptr;
  unsigned long long v = vq_strntoull10rnd_8bit(&vq_charset_latin1, nw.text.c_str(),
                                                nw.text.size(), unsigned_fl, &e, error);
  if (endptr) *endptr = map_end(str, nw, e);
  return v;
}

// Answers the bytes, not the characters, taken up by leading spaces: two spaces in utf32 give 8.
// Any other kind of sequence gives 0, and an invalid character ends the run.
size_t scan_wide(const CHARSET_INFO *cs, const char *b, const char *e, int sq) {
  const unsigned char *p = (const unsigned char *)b, *end = (const unsigned char *)e;
  if (sq != VQ_SEQ_SPACES) return 0;
  while (p < end) {
    vq_wc_t wc;
    int n = cs->cset->mb_wc(cs, &wc, p, end);
    if (n <= 0 || wc != ' ') break;
    p += n;
  }
  return (size_t)(p - (const unsigned char *)b);
}

}  // namespace

// The initialiser is positional, so its order must match the fields of VQ_CHARSET_HANDLER. Only
// what depends on the byte layout is a parameter; the rest reaches the encoding through
// cs->cset->mb_wc and wc_mb or is shared as it stands.
#define WIDE_HANDLER(ismb, mblen, mbwc, wcmb, lengthsp)                                     \
  {                                                                                         \
    nullptr, ismb, mblen, numchars_wide, charpos_wide, well_formed_len_wide, lengthsp,      \
        vq_numcells_mb, mbwc, wcmb, vq_mb_ctype_unicode, case_str_wide, case_str_wide,      \
        vq_caseup_unicode, vq_casedn_unicode, snprintf_wide, long10_to_str_wide,            \
        longlong10_to_str_wide, fill_wide, strntol_wide, strntoul_wide, strntoll_wide,      \
        strntoull_wide, strntod_wide, strtoll10_wide, strntoull10rnd_wide, scan_wide,       \
  }

const VQ_CHARSET_HANDLER vq_charset_ucs2_handler =
    WIDE_HANDLER(ismbchar_ucs2, mbcharlen_ucs2, mb_wc_ucs2, wc_mb_ucs2, lengthsp_be16);
// Shares lengthsp_be16 with ucs2, because a space is the single unit 00 20 in both.
const VQ_CHARSET_HANDLER vq_charset_utf16_handler =
    WIDE_HANDLER(ismbchar_utf16<false>, mbcharlen_utf16, mb_wc_utf16<false>,
                 wc_mb_utf16<false>, lengthsp_be16);
// The decoder, encoder and space trimming must all use the same byte order, hence true in each
// template and the le16 variant.
const VQ_CHARSET_HANDLER vq_charset_utf16le_handler =
    WIDE_HANDLER(ismbchar_utf16<true>, mbcharlen_utf16, mb_wc_utf16<true>, wc_mb_utf16<true>,
                 lengthsp_le16);
const VQ_CHARSET_HANDLER vq_charset_utf32_handler =
    WIDE_HANDLER(ismbchar_utf32, mbcharlen_utf32, mb_wc_utf32, wc_mb_utf32, lengthsp_utf32);

// max_sort_char follows from maxlen: sets with two-byte characters only stop at U+FFFF, those with
// four-byte characters reach U+10FFFF. The macro has no closing semicolon, so each use supplies
// it.
#define WIDE_RECORD(var, num, st, cs_name, coll_name, comment_text, handler, minlen, maxlen, \
                    collation)                                                               \
  CHARSET_INFO var = {                                                                       \
      .number = num,                                                                         \
      .state = st,                                                                           \
      .csname = cs_name,                                                                     \
      .name = coll_name,                                                                     \
      .comment = comment_text,                                                               \
      .ctype = vq_ctype_ascii,                                                               \
      .to_lower = vq_to_lower_ascii,                                                         \
      .to_upper = vq_to_upper_ascii,                                                         \
      .caseinfo = &vq_unicase_default,                                                       \
      .strxfrm_multiply = 1,                                                                 \
      .caseup_multiply = 1,                                                                  \
      .casedn_multiply = 1,                                                                  \
      .mbminlen = minlen,                                                                    \
      .mbmaxlen = maxlen,                                                                    \
      .mbmaxlenlen = 1,                                                                      \
      .min_sort_char = 0,                                                                    \
      .max_sort_char = maxlen == 2 ? 0xFFFF : 0x10FFFF,                                      \
      .pad_char = ' ',                                                                       \
      .levels_for_compare = 1,                                                               \
      .levels_for_order = 1,                                                                 \
      .cset = &handler,                                                                      \
      .coll = &collation,                                                                    \
  }

// Parenthesised so that each record can add its own flags with |. Of the records of one set here,
// a single one carries CS_PRIMARY, and the _bin record carries CS_BINSORT.
#define WIDE_BITS (CS_COMPILED | CS_STRNXFRM | CS_UNICODE | CS_NONASCII)

WIDE_RECORD(vq_charset_ucs2_general_ci, 35, WIDE_BITS | CS_PRIMARY, "ucs2", "ucs2_general_ci",
            "UCS-2 Unicode", vq_charset_ucs2_handler, 2, 2,
            vq_collation_unicode_general_handler);
WIDE_RECORD(vq_charset_ucs2_bin, 90, WIDE_BITS | CS_BINSORT, "ucs2", "ucs2_bin",
            "UCS-2 Unicode", vq_charset_ucs2_handler, 2, 2, vq_collation_unicode_bin_handler);
// Shares the handler and the collation handler with ucs2_general_ci, so it compares alike; only
// the number, the name and the absence of CS_PRIMARY differ.
WIDE_RECORD(vq_charset_ucs2_general_nuvra500_ci, 159, WIDE_BITS, "ucs2",
            "ucs2_general_nuvra500_ci", "UCS-2 Unicode", vq_charset_ucs2_handler, 2, 2,
            vq_collation_unicode_general_handler);
WIDE_RECORD(vq_charset_utf16_general_ci, 54, WIDE_BITS | CS_PRIMARY, "utf16",
            "utf16_general_ci", "UTF-16 Unicode", vq_charset_utf16_handler, 2, 4,
            vq_collation_unicode_general_handler);
WIDE_RECORD(vq_charset_utf16_bin, 55, WIDE_BITS | CS_BINSORT, "utf16", "utf16_bin",
            "UTF-16 Unicode", vq_charset_utf16_handler, 2, 4, vq_collation_unicode_bin_handler);
WIDE_RECORD(vq_charset_utf16le_general_ci, 56, WIDE_BITS | CS_PRIMARY, "utf16le",
            "utf16le_general_ci", "UTF-16LE Unicode", vq_charset_utf16le_handler, 2, 4,
            vq_collation_unicode_general_handler);
// The numbers are not consecutive within a set: 60 and 61 belong to utf32, so this one is 62.
WIDE_RECORD(vq_charset_utf16le_bin, 62, WIDE_BITS | CS_BINSORT, "utf16le", "utf16le_bin",
            "UTF-16LE Unicode", vq_charset_utf16le_handler, 2, 4,
            vq_collation_unicode_bin_handler);
WIDE_RECORD(vq_charset_utf32_general_ci, 60, WIDE_BITS | CS_PRIMARY | CS_SUPPLEMENT, "utf32",
            "utf32_general_ci", "UTF-32 Unicode", vq_charset_utf32_handler, 4, 4,
            vq_collation_unicode_general_handler);
WIDE_RECORD(vq_charset_utf32_bin, 61, WIDE_BITS | CS_BINSORT | CS_SUPPLEMENT, "utf32",
            "utf32_bin", "UTF-32 Unicode", vq_charset_utf32_handler, 4, 4,
            vq_collation_unicode_bin_handler);
