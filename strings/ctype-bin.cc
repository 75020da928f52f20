// The binary character set (each byte is its own character, compared by
// value without space padding) and the byte-value collation of single-byte
// sets (compared by value with space padding).

#include <string.h>

#include <array>

#include "ctype-internal.h"
#include "m_ctype.h"

namespace {

// Classes of the binary set: ASCII letters, digits and so on, nothing above.
const unsigned char ctype_bin[257] = {
    0,    32,  32,  32,  32,  32,  32,  32,  32,  32,  40,  40,  40,  40,  40,  32,  32,
    32,   32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  32,  72,
    16,   16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  16,  132, 132,
    132,  132, 132, 132, 132, 132, 132, 132, 16,  16,  16,  16,  16,  16,  16,  129, 129,
    129,  129, 129, 129, 1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,    1,   1,   1,   1,   1,   1,   16,  16,  16,  16,  16,  16,  130, 130, 130, 130,
    130,  130, 2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,   2,
    2,    2,   2,   2,   2,   16,  16,  16,  16,  32,
};

// Builds the table in which each byte maps to itself; being constexpr, it is ready before any code
// runs.
constexpr std::array<unsigned char, 256> make_identity() {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; i++) t[i] = (unsigned char)i;
  return t;
}
constexpr std::array<unsigned char, 256> identity = make_identity();

// The character code is the byte value itself, 0 to 255, so the only possible failure is an empty
// input.
int mb_wc_bin(const CHARSET_INFO *, vq_wc_t *wc, const unsigned char *s, const unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  *wc = *s;
  return 1;
}

int wc_mb_bin(const CHARSET_INFO *, vq_wc_t wc, unsigned char *s, unsigned char *e) {
  if (s >= e) return VQ_CS_TOOSMALL;
  // A larger code is refused because the cast below would silently cut it: 0x141 would be stored
  // as 0x41.
  if (wc > 0xFF) return VQ_CS_ILSEQ;
  *s = (unsigned char)wc;
  return 1;
}

// Bytes have no case here, so both case conversions are a plain copy, cut to the shorter of the
// two lengths. memmove allows source and destination to overlap, and a call with dst == src copies
// nothing.
size_t case_bin(const CHARSET_INFO *, char *src, size_t srclen, char *dst, size_t dstlen) {
  size_t n = srclen < dstlen ? srclen : dstlen;
  if (dst != src) memmove(dst, src, n);
  return n;
}

size_t case_str_bin(const CHARSET_INFO *, char *str) { return strlen(str); }

// Compares the common length by byte value and lets the longer string win a tie. With b_is_prefix,
// a tie counts as equal once b is used up: "abc" against "ab" gives 0 instead of 1. "a" against
// "ab" still gives -1, since b is not exhausted.
int strnncoll_binary(const CHARSET_INFO *, const unsigned char *a, size_t alen,
                     const unsigned char *b, size_t blen, bool b_is_prefix) {
  size_t len = alen < blen ? alen : blen;
  // memcmp is skipped for length 0, so an empty string may come with a null pointer.
  int cmp = len ? memcmp(a, b, len) : 0;
  if (cmp) return cmp;
  if (b_is_prefix && alen >= blen) return 0;
  return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// Uses the unpadded comparison, so "a" and "a " differ in the binary set.
int strnncollsp_binary(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                       const unsigned char *b, size_t blen) {
  return strnncoll_binary(cs, a, alen, b, blen, false);
}

size_t strnxfrm_binary(const CHARSET_INFO *, unsigned char *dst, size_t dstlen,
                       unsigned int nweights, const unsigned char *src, size_t srclen,
                       unsigned int flags) {
  // One weight takes one byte, so nweights limits the bytes copied just as dstlen does.
  size_t limit = dstlen < nweights ? dstlen : nweights;
  size_t n = srclen < limit ? srclen : limit;
  if (dst != src) memmove(dst, src, n);
  // The zero fill runs to dstlen, beyond the nweights limit. With dstlen 8, nweights 4 and a
  // 3-byte source, 3 bytes are copied, 5 zeros follow and 8 is returned.
  if (flags & VQ_STRXFRM_PAD_TO_MAXLEN) {
    memset(dst + n, 0, dstlen - n);
    n = dstlen;
  }
  return n;
}

// The binary set does not pad, so trailing spaces count in the hash.
void hash_sort_binary(const CHARSET_INFO *, const unsigned char *key, size_t len,
                      unsigned long *nr1, unsigned long *nr2) {
  unsigned long n1 = *nr1, n2 = *nr2;
  for (const unsigned char *end = key + len; key < end; key++) vq_hash_add(n1, n2, *key);
  *nr1 = n1;
  *nr2 = n2;
}

// The upper and lower case slots share case_str_bin and case_bin, which leave the bytes as they
// are.
const VQ_CHARSET_HANDLER binary_handler = {
    nullptr,
    nullptr,
    [](const CHARSET_INFO *, unsigned int) -> unsigned int { return 1; },
    vq_numchars_8bit,
    vq_charpos_8bit,
    vq_well_formed_len_8bit,
    // The binary set has no padding character: nothing is trailing space.
    [](const CHARSET_INFO *, const char *, size_t length) -> size_t { return length; },
    vq_numcells_8bit,
    mb_wc_bin,
    wc_mb_bin,
    vq_mb_ctype_8bit,
    case_str_bin,
    case_str_bin,
    case_bin,
    case_bin,
    VQ_HANDLER_ASCII_NUMBER_OPS,
};

const VQ_COLLATION_HANDLER binary_collation = {
    nullptr,
    strnncoll_binary,
    strnncollsp_binary,
    strnxfrm_binary,
    vq_strnxfrmlen_simple,
    vq_like_range_simple,
    vq_wildcmp_bin,
    vq_strcasecmp_bin,
    vq_instr_bin,
    hash_sort_binary,
    vq_propagate_simple,
};

}  // namespace

// Stops at the first NUL and, despite its name, treats upper and lower case as different.
int vq_strcasecmp_bin(const CHARSET_INFO *, const char *a, const char *b) { return strcmp(a, b); }

int vq_strnncoll_8bit_bin(const CHARSET_INFO *cs, const unsigned char *a, size_t alen,
                          const unsigned char *b, size_t blen, bool b_is_prefix) {
  return strnncoll_binary(cs, a, alen, b, blen, b_is_prefix);
}

// When the common part is equal, x and y cover what is left of each string; at least one of them
// is empty. The rest is then compared with a space standing in for the missing bytes.
int vq_strnncollsp_8bit_bin(const CHARSET_INFO *, const unsigned char *a, size_t alen,
                            const unsigned char *b, size_t blen) {
  size_t len = alen < blen ? alen : blen;
  int cmp = len ? memcmp(a, b, len) : 0;
  if (cmp) return cmp;
  VqByteWeights x{a + len, a + alen, nullptr}, y{b + len, b + blen, nullptr};
  return vq_compare_padded_rest(x, y, (int)' ');
}

size_t vq_strnxfrm_8bit_bin(const CHARSET_INFO *, unsigned char *dst, size_t dstlen,
                            unsigned int nweights, const unsigned char *src, size_t srclen,
                            unsigned int flags) {
  size_t limit = dstlen < nweights ? dstlen : nweights;
  size_t n = srclen < limit ? srclen : limit;
  if (dst != src) memmove(dst, src, n);
  // Spaces go only up to `limit`, not to dstlen. With dstlen 10, nweights 5 and "ab", 3 spaces are
  // added and 5 is returned; without the flag the result is 2.
  if (flags & VQ_STRXFRM_PAD_WITH_SPACE) {
    memset(dst + n, ' ', limit - n);
    n = limit;
  }
  return n;
}

void vq_hash_sort_8bit_bin(const CHARSET_INFO *cs, const unsigned char *key, size_t len,
                           unsigned long *nr1, unsigned long *nr2) {
  // Padded comparison: "ab" and "ab  " are equal, so they must hash alike.
  while (len && key[len - 1] == ' ') len--;
  // A key made only of spaces arrives here with length 0 and leaves both hash values unchanged,
  // just as an empty key does.
  hash_sort_binary(cs, key, len, nr1, nr2);
}

// Differs from binary_collation in its comparison, sort key and hash functions. These must agree
// on space padding: strings that compare equal have to hash alike, or hashed lookups would miss
// them.
const VQ_COLLATION_HANDLER vq_collation_8bit_bin_handler = {
    nullptr,
    vq_strnncoll_8bit_bin,
    vq_strnncollsp_8bit_bin,
    vq_strnxfrm_8bit_bin,
    vq_strnxfrmlen_simple,
    vq_like_range_simple,
    vq_wildcmp_bin,
    vq_strcasecmp_bin,
    vq_instr_bin,
    vq_hash_sort_8bit_bin,
    vq_propagate_simple,
};

// The initializer is positional, so its values must stay in the order in which CHARSET_INFO
// declares its fields. Both identity entries point to the same table.
CHARSET_INFO vq_charset_bin = {
    63,
    0,
    0,
    CS_COMPILED | CS_BINSORT | CS_PRIMARY,
    "binary",
    "binary",
    "Binary pseudo charset",
    nullptr,
    ctype_bin,
    identity.data(),
    identity.data(),
    nullptr,  // no sort order: byte values
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    1,
    1,
    1,
    1,
    1,
    1,
    0,
    255,
    0,  // no padding character
    false,
    1,
    1,
    &binary_handler,
    &binary_collation,
};
