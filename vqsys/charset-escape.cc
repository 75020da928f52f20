// Escaping of text placed inside SQL string literals: backslash escapes, or
// doubling of the quote character.  Every row value of a dump goes through
// here, so bytes that need no attention are moved sixteen at a time where
// the machine allows it, and the UTF-8 sets test their characters inline
// instead of calling the set's handler for every byte above ASCII.

#include <stdint.h>
#include <string.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "ctype-internal.h"
#include "ctype-utf8.h"
#include "m_ctype.h"

namespace {

// The letter written after the backslash for each byte that needs one.
constexpr std::array<char, 256> make_escape_letters() {
  std::array<char, 256> t{};
  t[0x00] = '0';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t[0x1A] = 'Z';
  t['"'] = '"';
  t['\''] = '\'';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> escape_letter = make_escape_letters();

// Bytes that can be copied without looking further: in a set where ASCII
// bytes are characters of their own (shortest character one byte), any byte
// below 0x80 that needs no escape; in a single-byte set also every byte
// above.
constexpr std::array<bool, 256> make_plain(bool multi_byte) {
  std::array<bool, 256> t{};
  std::array<char, 256> letters = make_escape_letters();
  for (int c = 0; c < 256; c++) t[c] = !letters[c] && (!multi_byte || c < 0x80);
  return t;
}
constexpr std::array<bool, 256> plain_single = make_plain(false);
constexpr std::array<bool, 256> plain_multi = make_plain(true);

// How a set's bytes are walked, decided once per call.
enum class walk {
  single,   // single-byte set: only the escape table matters
  utf8,     // utf8 / utf8mb4: characters tested inline
  utf8mb4,
  mb,       // other multi-byte set with one-byte ASCII: high bytes ask the handler
  wide,     // every character wider than a byte (ucs2, utf16, utf32)
};

walk walk_of(const CHARSET_INFO *cs) {
  if (!use_mb(cs)) return walk::single;
  if (cs->mbminlen > 1) return walk::wide;
  if (cs->cset == &vq_charset_utf8_handler) return walk::utf8;
  if (cs->cset == &vq_charset_utf8mb4_handler) return walk::utf8mb4;
  return walk::mb;
}

// What a byte that is not plain becomes when it does not start a valid
// multi-byte character: `word` holds the output bytes (first byte lowest),
// `out` their count.  For a UTF-8 lead byte, `tmask`/`twant` test the trail
// bytes of its character in the four input bytes read as a word (first byte
// lowest) and `min1`..`min1 + span1` is the range its second byte must fall
// in; for every other byte the test can never pass (tmask 0, twant 1).
struct special_entry {
  uint32_t word;
  uint32_t tmask;
  uint32_t twant;
  uint8_t out;
  uint8_t len;  // length of the character when the test passes
  uint8_t min1;
  uint8_t span1;
};
using special_table = std::array<special_entry, 256>;

// utf: 0 for a set without inline character tests, 3 for utf8, 4 for
// utf8mb4.  Built from the same tests as the handlers (ctype-utf8.h).
constexpr special_table make_special_table(int utf) {
  special_table t{};
  for (unsigned c = 0; c < 256; c++) {
    special_entry e{};
    e.tmask = 0;
    e.twant = 1;
    const char letter = escape_letter[c];
    const unsigned lead = utf ? vq_utf8_lead_len(c, utf == 4) : 1;
    if (letter) {
      e.word = '\\' | (uint32_t)(unsigned char)letter << 8;
      e.out = 2;
    } else if (lead > 1) {
      e.word = '\\' | (uint32_t)c << 8;  // stray lead byte
      e.out = 2;
    } else {
      e.word = c;
      e.out = 1;
    }
    // Which lead bytes can start a valid character, and what their second
    // byte must be; the trail bytes after it only need to be trail bytes.
    const bool can_start = utf && c >= 0xC2 && (c < 0xF0 || (utf == 4 && c <= 0xF4));
    if (can_start) {
      e.len = (uint8_t)lead;
      e.tmask = lead == 2 ? 0xC000u : lead == 3 ? 0xC0C000u : 0xC0C0C000u;
      e.twant = lead == 2 ? 0x8000u : lead == 3 ? 0x808000u : 0x80808000u;
      e.min1 = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      e.span1 = (uint8_t)((c == 0xF4 ? 0x8F : 0xBF) - e.min1);
    }
    t[c] = e;
  }
  return t;
}
constexpr special_table special_plain = make_special_table(0);
constexpr special_table special_utf8 = make_special_table(3);
constexpr special_table special_utf8mb4 = make_special_table(4);

// The character test above must agree with the handlers' own for every
// lead byte and second byte (trail bytes after it are tested alike).
constexpr bool special_tables_agree(const special_table &t, bool mb4) {
  for (unsigned c = 0x80; c < 256; c++) {
    for (unsigned b1 = 0; b1 < 256; b1++) {
      const unsigned char s[4] = {(unsigned char)c, (unsigned char)b1, 0x80, 0x80};
      const unsigned want = vq_utf8_mbchar_len(s, s + 4, mb4);
      const uint32_t w = c | b1 << 8 | 0x80u << 16 | 0x80u << 24;
      const special_entry &e = t[c];
      const bool ok = (w & e.tmask) == e.twant && (uint8_t)(b1 - e.min1) <= e.span1;
      if ((ok ? e.len : 0u) != want) return false;
      const bool stray = vq_utf8_lead_len(c, mb4) > 1;
      if (!want && e.out != (stray ? 2 : 1)) return false;
    }
  }
  return true;
}
static_assert(special_tables_agree(special_utf8, false));
static_assert(special_tables_agree(special_utf8mb4, true));

inline uint32_t load_word(const unsigned char *p) {
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void store_word(char *p, uint32_t w) {
  p[0] = (char)w;
  p[1] = (char)(w >> 8);
  p[2] = (char)(w >> 16);
  p[3] = (char)(w >> 24);
}

#if defined(__SSE2__)
constexpr size_t kBlock = 16;
// The block walk reads up to this many bytes past a block's start (its
// last special byte's character and the copy after it) ...
constexpr size_t kInputSlack = 40;
// ... and writes up to this many past the output position at its start.
constexpr size_t kOutputSlack = 64;

// One bit per byte of the block that is not plain: a byte of the escape
// table, and with high_bytes every byte above 0x7F.
inline unsigned int special_bits(__m128i v, bool high_bytes) {
  __m128i m = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  unsigned int bits = (unsigned int)_mm_movemask_epi8(m);
  if (high_bytes) bits |= (unsigned int)_mm_movemask_epi8(v);
  return bits;
}

inline void copy_block(char *to, const unsigned char *from) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
}

// Escapes the bytes from *from up to stop, a block of sixteen at a time,
// and leaves *from and *to after what it did.  The caller guarantees that
// kInputSlack bytes from every block's start can be read (data up to end,
// anything after it) and that the output has room for every byte written,
// kOutputSlack bytes past the position at every block's start included; the
// escaped text never needs more than twice the input.  Bits of bytes at or
// after end are ignored, so what lies there is never taken as data.
//
// Plain bytes are copied sixteen at a time with the output advanced only
// over the ones that belong there; each byte that is not plain becomes up
// to four bytes chosen without branching on its kind.
template <walk W>
inline void escape_blocks(const CHARSET_INFO *cs, const unsigned char *&from_ref,
                          const unsigned char *const stop, const unsigned char *const end,
                          char *&to_ref) {
  constexpr bool multi_byte = W != walk::single;
  const special_table &table = W == walk::utf8      ? special_utf8
                               : W == walk::utf8mb4 ? special_utf8mb4
                                                    : special_plain;
  const unsigned char *from = from_ref;
  char *to = to_ref;
  while (from < stop) {
    const unsigned char *const b = from;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
    unsigned int bits = special_bits(v, multi_byte);
    const size_t left = (size_t)(end - b);
    if (left < kBlock) bits &= (1u << left) - 1;
    const unsigned char *const block_end = left < kBlock ? end : b + kBlock;
    if (!bits) {
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
      to += block_end - b;
      from = block_end;
      continue;
    }
    const unsigned char *p = b;
    do {
      const unsigned char *const q = b + __builtin_ctz(bits);
      copy_block(to, p);
      to += q - p;
      unsigned int in, out;
      if (W == walk::mb) {
        // Multi-byte sets without inline tests ask their handler.
        const char *cq = reinterpret_cast<const char *>(q);
        const char *ce = reinterpret_cast<const char *>(end);
        const unsigned int len = cs->cset->ismbchar(cs, cq, ce);
        if (len) {
          memcpy(to, q, len);
          in = out = len;
        } else {
          const special_entry &e = table[*q];
          if (vq_mbcharlen_ptr(cs, cq, ce) > 1) {
            store_word(to, '\\' | (uint32_t)*q << 8);
            out = 2;
          } else {
            store_word(to, e.word);
            out = e.out;
          }
          in = 1;
        }
      } else {
        const special_entry &e = table[*q];
        const uint32_t w = load_word(q);
        const bool valid = ((w & e.tmask) == e.twant) &
                           ((uint8_t)((uint8_t)(w >> 8) - e.min1) <= e.span1);
        store_word(to, valid ? w : e.word);
        in = valid ? e.len : 1;
        out = valid ? e.len : e.out;
      }
      to += out;
      p = q + in;
      const size_t done = (size_t)(p - b);
      bits = done < kBlock ? bits & (~0u << done) : 0;
    } while (bits);
    if (p < block_end) {
      copy_block(to, p);
      to += block_end - p;
      p = block_end;
    }
    from = p;
  }
  from_ref = from;
  to_ref = to;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define NUVRA_ESCAPE_SHUFFLE 1
// For every pattern of escaped bytes among eight, the byte shuffle that
// spreads them over up to sixteen places with a backslash (source lane 8)
// before each escaped one, and the number of bytes that gives.
struct spread_table {
  alignas(16) unsigned char control[256][16];
  unsigned char length[256];
};
constexpr spread_table make_spread_table() {
  spread_table t{};
  for (unsigned m = 0; m < 256; m++) {
    unsigned j = 0;
    for (unsigned k = 0; k < 8; k++) {
      if (m & (1u << k)) t.control[m][j++] = 8;
      t.control[m][j++] = (unsigned char)k;
    }
    t.length[m] = (unsigned char)j;
    for (; j < 16; j++) t.control[m][j] = 0x80;
  }
  return t;
}
constexpr spread_table spread = make_spread_table();

constexpr size_t kShuffleBlock = 16;
// A block reads three bytes past its end (the trail bytes of a character
// that starts in it) and writes up to this many bytes past its output.
constexpr size_t kShuffleInput = kShuffleBlock + 3;
constexpr size_t kShuffleOutput = 2 * kShuffleBlock;

// One block of sixteen input bytes at b: which of them get a backslash
// before them (a byte of the escape table, or for the UTF-8 sets a lead byte
// that starts no valid character), each a bit of the answer, and in *text
// the bytes with the escape table's control bytes already turned into their
// letters.  The test of a position depends only on the bytes from it to
// three after it, never on where the walk stands, since a trail byte is
// never a lead byte nor in the escape table.
inline __m128i above(__m128i x, int k) { return _mm_cmpgt_epi8(x, _mm_set1_epi8((char)k)); }
inline __m128i below(__m128i x, int k) { return _mm_cmplt_epi8(x, _mm_set1_epi8((char)k)); }

template <walk W>
__attribute__((target("ssse3"), always_inline)) inline unsigned int escaped_bits(const unsigned char *b,
                                                                   __m128i *text) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b));
  const __m128i nul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
  const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
  const __m128i sub = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A));
  __m128i esc = _mm_or_si128(_mm_or_si128(nul, lf), _mm_or_si128(cr, sub));
  esc = _mm_or_si128(esc, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  esc = _mm_or_si128(esc, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  esc = _mm_or_si128(esc, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  __m128i t = _mm_xor_si128(v, _mm_and_si128(nul, _mm_set1_epi8('0')));
  t = _mm_xor_si128(t, _mm_and_si128(lf, _mm_set1_epi8('\n' ^ 'n')));
  t = _mm_xor_si128(t, _mm_and_si128(cr, _mm_set1_epi8('\r' ^ 'r')));
  t = _mm_xor_si128(t, _mm_and_si128(sub, _mm_set1_epi8(0x1A ^ 'Z')));
  *text = t;
  if (W == walk::single) return (unsigned int)_mm_movemask_epi8(esc);

  constexpr bool mb4 = W == walk::utf8mb4;
  // Signed compares see bytes shifted by 0x80: 0x80..0xFF as 0..127.
  const __m128i flip = _mm_set1_epi8((char)0x80);
  const __m128i u = _mm_xor_si128(v, flip);
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 1));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 2));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 3));
  // A trail byte 0x80..0xBF is, signed, below 0xC0.
  const __m128i trail_cut = _mm_set1_epi8((char)0xC0);
  const __m128i t1 = _mm_cmplt_epi8(v1, trail_cut);
  const __m128i t2 = _mm_cmplt_epi8(v2, trail_cut);
  const __m128i t3 = _mm_cmplt_epi8(v3, trail_cut);
  const __m128i u1 = _mm_xor_si128(v1, flip);
  const __m128i lead = _mm_and_si128(above(u, 0xC1 - 0x80), below(u, (mb4 ? 0xF8 : 0xF0) - 0x80));
  const __m128i lead2 = _mm_and_si128(above(u, 0xC1 - 0x80), below(u, 0xE0 - 0x80));
  const __m128i lead3 = _mm_and_si128(above(u, 0xDF - 0x80), below(u, 0xF0 - 0x80));
  const __m128i t12 = _mm_and_si128(t1, t2);
  __m128i ok = _mm_and_si128(lead2, t1);
  // E0 needs a second byte from 0xA0 (no overlong form).
  const __m128i e0_low = _mm_andnot_si128(above(u1, 0xA0 - 0x80 - 1),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xE0)));
  ok = _mm_or_si128(ok, _mm_andnot_si128(e0_low, _mm_and_si128(lead3, t12)));
  if (mb4) {
    // F0..F4 with three trail bytes; F0 needs a second byte from 0x90,
    // F4 one below it (nothing above U+10FFFF).
    const __m128i lead4 = _mm_and_si128(above(u, 0xEF - 0x80), below(u, 0xF5 - 0x80));
    const __m128i hi1 = above(u1, 0x90 - 0x80 - 1);
    const __m128i f0_low = _mm_andnot_si128(hi1, _mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xF0)));
    const __m128i f4_high = _mm_and_si128(hi1, _mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xF4)));
    const __m128i bad4 = _mm_or_si128(f0_low, f4_high);
    ok = _mm_or_si128(ok, _mm_andnot_si128(bad4, _mm_and_si128(lead4, _mm_and_si128(t12, t3))));
  }
  const __m128i stray = _mm_andnot_si128(ok, lead);
  return (unsigned int)_mm_movemask_epi8(_mm_or_si128(esc, stray));
}

// Writes the block's bytes at to, a backslash before each one marked in
// bits; answers the number of bytes written.  Up to kShuffleOutput bytes at
// to are overwritten.
__attribute__((target("ssse3"), always_inline)) inline size_t spread_block(char *to, __m128i text,
                                                            unsigned int bits) {
  const __m128i backslashes = _mm_set1_epi8('\\');
  const unsigned int lo = bits & 0xFF, hi = (bits >> 8) & 0xFF;
  const __m128i a = _mm_shuffle_epi8(
      _mm_unpacklo_epi64(text, backslashes),
      _mm_load_si128(reinterpret_cast<const __m128i *>(spread.control[lo])));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), a);
  const size_t n = spread.length[lo];
  const __m128i c = _mm_shuffle_epi8(
      _mm_unpackhi_epi64(text, backslashes),
      _mm_load_si128(reinterpret_cast<const __m128i *>(spread.control[hi])));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n), c);
  return n + spread.length[hi];
}

bool have_shuffle() {
  static const bool yes = __builtin_cpu_supports("ssse3");
  return yes;
}

// The backslash walk of the single-byte and the UTF-8 sets, a block of
// sixteen bytes at a time with no branch on the data; the last bytes go
// through a zero-padded local copy (zero bytes are not trail bytes, so the
// padding never completes a character), or, when the output could
// overflow, through the exact walk.
template <walk W>
size_t escape_bytes(const CHARSET_INFO *cs, char *to_start, char *to, char *to_end,
                    const char *from, const char *end);

template <walk W>
__attribute__((target("ssse3"))) size_t escape_spread(const CHARSET_INFO *cs,
                                                      char *const to_start,
                                                      char *const to_end, const char *from_c,
                                                      const char *const end_c) {
  const unsigned char *from = reinterpret_cast<const unsigned char *>(from_c);
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(end_c);
  char *to = to_start;
  while ((size_t)(end - from) >= kShuffleInput && (size_t)(to_end - to) >= kShuffleOutput) {
    __m128i text;
    const unsigned int bits = escaped_bits<W>(from, &text);
    to += spread_block(to, text, bits);
    from += kShuffleBlock;
  }
  const size_t rest = (size_t)(end - from);
  if (rest < kShuffleInput && (size_t)(to_end - to) >= 2 * rest) {
    alignas(16) unsigned char in[kShuffleInput + kShuffleBlock + 16] = {};
    alignas(16) char out[2 * kShuffleOutput + 16];
    memcpy(in, from, rest);
    char *o = out;
    for (size_t off = 0; off < rest; off += kShuffleBlock) {
      __m128i text;
      unsigned int bits = escaped_bits<W>(in + off, &text);
      const size_t count = rest - off < kShuffleBlock ? rest - off : kShuffleBlock;
      bits &= (1u << count) - 1;
      spread_block(o, text, bits);
      o += count + (size_t)__builtin_popcount(bits);
    }
    const size_t n = (size_t)(o - out);
    memcpy(to, out, n);
    to += n;
    *to = '\0';
    return (size_t)(to - to_start);
  }
  return escape_bytes<W>(cs, to_start, to, to_end, reinterpret_cast<const char *>(from), end_c);
}
#endif

// The exact walk, one byte or character at a time, with the output
// capacity checked for every piece: for the end of the input, for output
// close to a given capacity, and where the block walk is not available.
template <walk W>
size_t escape_bytes(const CHARSET_INFO *cs, char *const to_start, char *to,
                    char *const to_end, const char *from, const char *const end) {
  constexpr bool multi_byte = W != walk::single;
  constexpr bool mb4 = W == walk::utf8mb4;
  const bool *const plain = multi_byte ? plain_multi.data() : plain_single.data();
  while (from < end) {
    const unsigned char c = (unsigned char)*from;
    if (plain[c]) {
      if (to >= to_end) goto overflow;
      *to++ = (char)c;
      from++;
      continue;
    }
    if (multi_byte) {
      const unsigned int len =
          W == walk::mb ? cs->cset->ismbchar(cs, from, end)
                        : vq_utf8_mbchar_len((const unsigned char *)from,
                                             (const unsigned char *)end, mb4);
      if (len) {
        if ((size_t)(to_end - to) < len) goto overflow;
        memcpy(to, from, len);
        to += len;
        from += len;
        continue;
      }
      // A lead byte whose character is incomplete or invalid: escape it so
      // that it cannot swallow the byte after it.
      const unsigned int announced = W == walk::mb ? vq_mbcharlen_ptr(cs, from, end)
                                                   : vq_utf8_lead_len(c, mb4);
      if (announced > 1) {
        if (to_end - to < 2) goto overflow;
        to[0] = '\\';
        to[1] = (char)c;
        to += 2;
        from++;
        continue;
      }
    }
    if (escape_letter[c]) {
      if (to_end - to < 2) goto overflow;
      to[0] = '\\';
      to[1] = escape_letter[c];
      to += 2;
    } else {
      if (to >= to_end) goto overflow;
      *to++ = (char)c;
    }
    from++;
  }
  *to = '\0';
  return (size_t)(to - to_start);

overflow:
  *to = '\0';
  return VQ_ESCAPE_OVERFLOW;
}

// The backslash walk of every set whose ASCII bytes are characters of their
// own: blocks while the input and the output leave room for them, then the
// rest through a small padded copy when it cannot overflow, else exactly.
template <walk W>
size_t escape_backslash(const CHARSET_INFO *cs, char *const to_start, char *const to_end,
                        const char *from_c, const char *const end_c) {
  char *to = to_start;
#if defined(__SSE2__)
  const unsigned char *from = reinterpret_cast<const unsigned char *>(from_c);
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(end_c);
  if (W != walk::mb || cs->mbmaxlen <= 4) {
    while ((size_t)(end - from) >= kInputSlack && (size_t)(to_end - to) >= kOutputSlack) {
      const unsigned char *stop = end - kInputSlack + 1;
      // No more blocks than surely fit the output: a block consumes at
      // least kBlock bytes and writes at most 2 * kBlock + 3.
      const size_t fit = ((size_t)(to_end - to) - kOutputSlack) / (2 * kBlock + 4) + 1;
      if ((size_t)(stop - from) > fit * kBlock) stop = from + fit * kBlock;
      escape_blocks<W>(cs, from, stop, end, to);
    }
    const size_t rest = (size_t)(end - from);
    if (rest < kInputSlack && (size_t)(to_end - to) >= 2 * rest) {
      // The tail cannot overflow: walk a zero-padded copy into a local
      // buffer (the padding is masked off and never starts a character).
      alignas(16) unsigned char in[kInputSlack + kInputSlack] = {};
      alignas(16) char out[2 * kInputSlack + kOutputSlack];
      memcpy(in, from, rest);
      const unsigned char *p = in;
      char *o = out;
      escape_blocks<W>(cs, p, in + rest, in + rest, o);
      const size_t n = (size_t)(o - out);
      memcpy(to, out, n);
      to += n;
      *to = '\0';
      return (size_t)(to - to_start);
    }
    from_c = reinterpret_cast<const char *>(from);
  }
#endif
  return escape_bytes<W>(cs, to_start, to, to_end, from_c, end_c);
}

// The byte-by-byte walk of the sets whose characters are all wider than a
// byte: every position asks the handler.
size_t escape_backslash_wide(const CHARSET_INFO *cs, char *const to_start, char *const to_end,
                             const char *from, const char *const end) {
  char *to = to_start;
  while (from < end) {
    unsigned int len = cs->cset->ismbchar(cs, from, end);
    if (len) {
      if ((size_t)(to_end - to) < len) goto overflow;
      memcpy(to, from, len);
      to += len;
      from += len;
      continue;
    }
    // A lead byte whose character is incomplete or invalid is escaped as
    // it stands, even a zero byte.
    const bool stray_lead = vq_mbcharlen_ptr(cs, from, end) > 1;
    const char escape = stray_lead ? *from : escape_letter[(unsigned char)*from];
    if (stray_lead || escape) {
      if (to_end - to < 2) goto overflow;
      *to++ = '\\';
      *to++ = escape;
    } else {
      if (to >= to_end) goto overflow;
      *to++ = *from;
    }
    from++;
  }
  *to = '\0';
  return (size_t)(to - to_start);

overflow:
  *to = '\0';
  return VQ_ESCAPE_OVERFLOW;
}

}  // namespace

size_t escape_string_for_nuvra(const CHARSET_INFO *cs, char *to, size_t to_length,
                               const char *from, size_t length) {
  char *const to_end = to + (to_length ? to_length - 1 : 2 * length);
  const char *const end = from + length;
  switch (walk_of(cs)) {
    case walk::single:
#if defined(NUVRA_ESCAPE_SHUFFLE)
      if (have_shuffle()) return escape_spread<walk::single>(cs, to, to_end, from, end);
#endif
      return escape_backslash<walk::single>(cs, to, to_end, from, end);
    case walk::utf8:
#if defined(NUVRA_ESCAPE_SHUFFLE)
      if (have_shuffle()) return escape_spread<walk::utf8>(cs, to, to_end, from, end);
#endif
      return escape_backslash<walk::utf8>(cs, to, to_end, from, end);
    case walk::utf8mb4:
#if defined(NUVRA_ESCAPE_SHUFFLE)
      if (have_shuffle()) return escape_spread<walk::utf8mb4>(cs, to, to_end, from, end);
#endif
      return escape_backslash<walk::utf8mb4>(cs, to, to_end, from, end);
    case walk::mb:
      return escape_backslash<walk::mb>(cs, to, to_end, from, end);
    case walk::wide:
      break;
  }
  return escape_backslash_wide(cs, to, to_end, from, end);
}

size_t escape_quotes_for_nuvra(const CHARSET_INFO *cs, char *to, size_t to_length,
                               const char *from, size_t length, char quote) {
  char *const to_start = to;
  const char *const to_end = to_start + (to_length ? to_length - 1 : 2 * length);
  const char *const end = from + length;
  const bool multi_byte = use_mb(cs);
  const bool fast = cs->mbminlen == 1;
  const unsigned char q = (unsigned char)quote;
  bool overflow = false;

  while (from < end) {
    if (fast) {
      // Bytes other than the quote are copied unchanged; in a multi-byte
      // set only ASCII ones, since a trail byte belongs to its character.
      const char *start = from;
      if (multi_byte) {
        while (from < end && (unsigned char)*from < 0x80 && (unsigned char)*from != q) from++;
      } else {
        const void *hit = memchr(from, quote, (size_t)(end - from));
        from = hit ? static_cast<const char *>(hit) : end;
      }
      size_t n = (size_t)(from - start);
      if (n) {
        size_t room = (size_t)(to_end - to);
        if (n > room) {
          memcpy(to, start, room);
          to += room;
          overflow = true;
          break;
        }
        memcpy(to, start, n);
        to += n;
        continue;
      }
    }
    if (multi_byte) {
      unsigned int len = cs->cset->ismbchar(cs, from, end);
      if (len) {
        if (to + len > to_end) {
          overflow = true;
          break;
        }
        memcpy(to, from, len);
        to += len;
        from += len;
        continue;
      }
    }
    if ((unsigned char)*from == q) {
      if (to + 2 > to_end) {
        overflow = true;
        break;
      }
      *to++ = quote;
      *to++ = quote;
    } else {
      if (to + 1 > to_end) {
        overflow = true;
        break;
      }
      *to++ = *from;
    }
    from++;
  }
  *to = '\0';
  return overflow ? VQ_ESCAPE_OVERFLOW : (size_t)(to - to_start);
}
