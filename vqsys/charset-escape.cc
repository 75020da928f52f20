// Escaping of text placed inside SQL string literals: backslash escapes, or
// doubling of the quote character.  Every row value of a dump goes through
// here, so the backslash walk of the single-byte and UTF-8 sets runs on
// vector blocks where the processor has the instructions (chosen at run
// time): whether a byte gets a backslash depends only on it and the three
// bytes after it, so a whole block is classified at once and spread out
// with its backslashes by a shuffle, with no branch on the data.  The other
// multi-byte sets copy runs of plain bytes a block at a time and ask their
// handler about the rest.  Every walk gives the same bytes as the plain
// byte-by-byte one (escape_bytes), which handles what the others leave:
// output close to a given capacity, and processors without the vectors.

#include <stdint.h>
#include <string.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "ctype-internal.h"
#include "ctype-utf8.h"
#include "m_ctype.h"
#include "vq_escape_engine.h"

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

// Ends a walk whose last bytes were escaped into the local buffer
// out..out_end: appends them at to and the terminator after them; answers
// the length of the whole output from to_start.
inline size_t finish_from_local(char *to_start, char *to, const char *out,
                                const char *out_end) {
  const size_t n = (size_t)(out_end - out);
  memcpy(to, out, n);
  to[n] = '\0';
  return (size_t)(to + n - to_start);
}

// The pieces of the exact walks, each written only when it fits before
// to_end; false (nothing written) when it does not.
inline bool put_piece(char *&to, const char *to_end, const char *from, size_t len) {
  if ((size_t)(to_end - to) < len) return false;
  memcpy(to, from, len);
  to += len;
  return true;
}
inline bool put_escaped(char *&to, const char *to_end, char letter) {
  if (to_end - to < 2) return false;
  to[0] = '\\';
  to[1] = letter;
  to += 2;
  return true;
}
inline bool put_byte(char *&to, const char *to_end, char c) {
  if (to >= to_end) return false;
  *to++ = c;
  return true;
}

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

#if defined(__x86_64__) && defined(__GNUC__)
#define NUVRA_ESCAPE_BLOCKS32 1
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

constexpr size_t k32Block = 32;
// A block reads three bytes past its end (the trail bytes of a character
// that starts in it) and writes up to twice its size.
constexpr size_t k32Input = k32Block + 3;
constexpr size_t k32Output = 2 * k32Block;

#define NUVRA_BLOCKS32 __attribute__((target("avx2"), always_inline)) inline

NUVRA_BLOCKS32 __m256i splat(int c) { return _mm256_set1_epi8((char)c); }
// Signed compares of bytes shifted by 0x80 (so that 0x80..0xFF read 0..127).
NUVRA_BLOCKS32 __m256i above(__m256i x, int k) { return _mm256_cmpgt_epi8(x, splat(k - 0x80)); }
NUVRA_BLOCKS32 __m256i below(__m256i x, int k) { return _mm256_cmpgt_epi8(splat(k - 0x80), x); }

// One block of 32 input bytes at b: which of them get a backslash before
// them (a byte of the escape table, or for the UTF-8 sets a lead byte that
// starts no valid character), one bit each, and in *text the bytes with
// the escape table's control bytes already turned into their letters.  The
// test of a position depends only on the bytes from it to three after it,
// never on where the walk stands: a trail byte is never a lead byte nor in
// the escape table, so it is copied whether or not it ends a character.
template <walk W>
NUVRA_BLOCKS32 uint32_t escaped_bits(const unsigned char *b, __m256i *text) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b));
  const __m256i nul = _mm256_cmpeq_epi8(v, _mm256_setzero_si256());
  const __m256i lf = _mm256_cmpeq_epi8(v, splat('\n'));
  const __m256i cr = _mm256_cmpeq_epi8(v, splat('\r'));
  const __m256i sub = _mm256_cmpeq_epi8(v, splat(0x1A));
  __m256i esc = _mm256_or_si256(_mm256_or_si256(nul, lf), _mm256_or_si256(cr, sub));
  esc = _mm256_or_si256(esc, _mm256_cmpeq_epi8(v, splat('"')));
  esc = _mm256_or_si256(esc, _mm256_cmpeq_epi8(v, splat('\'')));
  esc = _mm256_or_si256(esc, _mm256_cmpeq_epi8(v, splat('\\')));
  __m256i t = _mm256_xor_si256(v, _mm256_and_si256(nul, splat('0')));
  t = _mm256_xor_si256(t, _mm256_and_si256(lf, splat('\n' ^ 'n')));
  t = _mm256_xor_si256(t, _mm256_and_si256(cr, splat('\r' ^ 'r')));
  t = _mm256_xor_si256(t, _mm256_and_si256(sub, splat(0x1A ^ 'Z')));
  *text = t;
  if (W == walk::single) return (uint32_t)_mm256_movemask_epi8(esc);

  constexpr bool mb4 = W == walk::utf8mb4;
  const __m256i flip = splat(0x80);
  const __m256i u = _mm256_xor_si256(v, flip);
  const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 1));
  const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 2));
  const __m256i v3 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + 3));
  const __m256i u1 = _mm256_xor_si256(v1, flip);
  // A trail byte 0x80..0xBF is, signed, below 0xC0.
  const __m256i t1 = _mm256_cmpgt_epi8(splat(0xC0), v1);
  const __m256i t2 = _mm256_cmpgt_epi8(splat(0xC0), v2);
  const __m256i t3 = _mm256_cmpgt_epi8(splat(0xC0), v3);
  // Lead bytes announce a longer character: C2..EF, with mb4 C2..F7.
  const __m256i lead = _mm256_and_si256(above(u, 0xC1), below(u, mb4 ? 0xF8 : 0xF0));
  // Enough trail bytes: one for C2..DF, two for E0..EF, three for F0..F4.
  __m256i enough = _mm256_or_si256(below(u, 0xE0), t2);
  if (mb4)
    enough = _mm256_and_si256(enough, _mm256_or_si256(below(u, 0xF0),
                                                      _mm256_and_si256(t3, below(u, 0xF5))));
  else
    enough = _mm256_and_si256(enough, below(u, 0xF0));
  // Second bytes that make no character: E0 below A0 (overlong), with mb4
  // F0 below 90 (overlong) and F4 from 90 (beyond U+10FFFF).
  __m256i bad = _mm256_and_si256(_mm256_cmpeq_epi8(v, splat(0xE0)), below(u1, 0xA0));
  if (mb4) {
    const __m256i low1 = below(u1, 0x90);
    bad = _mm256_or_si256(bad, _mm256_and_si256(_mm256_cmpeq_epi8(v, splat(0xF0)), low1));
    bad = _mm256_or_si256(bad, _mm256_andnot_si256(low1, _mm256_cmpeq_epi8(v, splat(0xF4))));
  }
  const __m256i valid = _mm256_andnot_si256(bad, _mm256_and_si256(t1, enough));
  const __m256i stray = _mm256_andnot_si256(valid, lead);
  return (uint32_t)_mm256_movemask_epi8(_mm256_or_si256(esc, stray));
}

// Writes eight bytes (the low half of text) at to, a backslash before each
// one marked in the low eight bits of bits; answers the bytes written.
// Sixteen bytes at to are overwritten.
NUVRA_BLOCKS32 size_t spread_eight(char *to, __m128i text, unsigned int bits) {
  const unsigned int m = bits & 0xFF;
  const __m128i src = _mm_unpacklo_epi64(text, _mm_set1_epi8('\\'));
  const __m128i out = _mm_shuffle_epi8(
      src, _mm_load_si128(reinterpret_cast<const __m128i *>(spread.control[m])));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to), out);
  return spread.length[m];
}

// Writes the block's 32 bytes at to with their backslashes; answers the
// bytes written.  Up to k32Output bytes at to are overwritten.
NUVRA_BLOCKS32 size_t spread_block(char *to, __m256i text, uint32_t bits) {
  const __m128i lo = _mm256_castsi256_si128(text);
  const __m128i hi = _mm256_extracti128_si256(text, 1);
  char *o = to;
  o += spread_eight(o, lo, bits);
  o += spread_eight(o, _mm_unpackhi_epi64(lo, lo), bits >> 8);
  o += spread_eight(o, hi, bits >> 16);
  o += spread_eight(o, _mm_unpackhi_epi64(hi, hi), bits >> 24);
  return (size_t)(o - to);
}

// Escapes whole 32-byte blocks from `from` into `to` while the input leaves
// a block and the bytes it peeks at, and the output room for a block at its
// widest; advances both past what was done.
template <walk W>
NUVRA_BLOCKS32 void escape_whole_blocks32(const unsigned char *&from, const unsigned char *end,
                                          char *&to, const char *to_end) {
  while ((size_t)(end - from) >= k32Input && (size_t)(to_end - to) >= k32Output) {
    __m256i text;
    const uint32_t bits = escaped_bits<W>(from, &text);
    to += spread_block(to, text, bits);
    from += k32Block;
  }
}
#undef NUVRA_BLOCKS32

#define NUVRA_MASKED __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2,bmi,bmi2,popcnt")))

// The bytes from p on, up to end and at most 32, with zeros after them;
// nothing at or past end is read.
NUVRA_MASKED inline __attribute__((always_inline)) __m256i load_upto(const unsigned char *p,
                                                                    const unsigned char *end) {
  const size_t n = p < end ? (size_t)(end - p) : 0;
  return _mm256_maskz_loadu_epi8(_bzhi_u32(~0u, (unsigned)(n < 32 ? n : 32)), p);
}

// The bytes of a chunk (at most 32 at p, before end) that get a backslash
// before them, one bit each: a byte of the escape table, or for the UTF-8
// sets a lead byte that starts no valid character.  The test of a position
// depends only on the bytes from it to three after it (none past end),
// never on where the walk stands: a trail byte is never a lead byte nor in
// the escape table, so it is copied whether or not it ends a character.
// *text receives the bytes with the escape table's control bytes turned
// into their letters.
#define NUVRA_MASKED_INLINE NUVRA_MASKED inline __attribute__((always_inline))
NUVRA_MASKED_INLINE uint32_t eq(__m256i x, int c) {
  return (uint32_t)_mm256_cmpeq_epi8_mask(x, _mm256_set1_epi8((char)c));
}
NUVRA_MASKED_INLINE uint32_t ge(__m256i x, int c) {
  return (uint32_t)_mm256_cmpge_epu8_mask(x, _mm256_set1_epi8((char)c));
}
// A trail byte 0x80..0xBF is, signed, below 0xC0.
NUVRA_MASKED_INLINE uint32_t trail(__m256i x) {
  return (uint32_t)_mm256_cmplt_epi8_mask(x, _mm256_set1_epi8((char)0xC0));
}

template <walk W>
NUVRA_MASKED_INLINE uint32_t masked_escaped_bits(
    const unsigned char *p, const unsigned char *end, __m256i *text) {
  const __m256i v = load_upto(p, end);
  const uint32_t nul = eq(v, 0), lf = eq(v, '\n'), cr = eq(v, '\r'), sub = eq(v, 0x1A);
  const uint32_t esc = nul | lf | cr | sub | eq(v, '"') | eq(v, '\'') | eq(v, '\\');
  __m256i t = _mm256_mask_mov_epi8(v, nul, _mm256_set1_epi8('0'));
  t = _mm256_mask_mov_epi8(t, lf, _mm256_set1_epi8('n'));
  t = _mm256_mask_mov_epi8(t, cr, _mm256_set1_epi8('r'));
  *text = _mm256_mask_mov_epi8(t, sub, _mm256_set1_epi8('Z'));
  if (W == walk::single) return esc;

  constexpr bool mb4 = W == walk::utf8mb4;
  const __m256i v1 = load_upto(p + 1, end);
  const __m256i v2 = load_upto(p + 2, end);
  const __m256i v3 = load_upto(p + 3, end);
  const uint32_t t1 = trail(v1), t2 = trail(v2), t3 = trail(v3);
  const uint32_t c2 = ge(v, 0xC2), e0 = ge(v, 0xE0), f0 = ge(v, 0xF0);
  // Lead bytes announce a longer character: C2..EF, with mb4 C2..F7.
  const uint32_t lead = c2 & ~(mb4 ? ge(v, 0xF8) : f0);
  // Enough trail bytes: one for C2..DF, two for E0..EF, three for F0..F4.
  uint32_t enough = t1 & (~e0 | t2);
  enough &= mb4 ? (~f0 | (t3 & ~ge(v, 0xF5))) : ~f0;
  // Second bytes that make no character: E0 below A0 (overlong), with mb4
  // F0 below 90 (overlong) and F4 from 90 (beyond U+10FFFF).
  uint32_t bad = eq(v, 0xE0) & ~ge(v1, 0xA0);
  if (mb4) {
    const uint32_t high1 = ge(v1, 0x90);
    bad |= (eq(v, 0xF0) & ~high1) | (eq(v, 0xF4) & high1);
  }
  return esc | (lead & ~(enough & ~bad));
}

template <walk W>
size_t escape_bytes(const CHARSET_INFO *cs, char *to_start, char *to, char *to_end,
                    const char *from, const char *end);

// The block walks stop at a block's end, which may fall inside a character
// that started in the block: its first bytes are already written (one
// output byte per input byte, since a valid character is copied as it
// stands).  Before the exact walk takes over, step both positions back to
// the character's start, so that it is copied whole or not at all.
template <walk W>
inline void back_to_character_start(const unsigned char *const start, const unsigned char *&from,
                                    const unsigned char *const end, char *&to) {
  if (W == walk::single) return;
  for (size_t k = 1; k <= 3 && (size_t)(from - start) >= k; k++) {
    const unsigned char *const p = from - k;
    if ((*p & 0xC0) == 0x80) continue;  // a trail byte: look further back
    if (vq_utf8_mbchar_len(p, end, W == walk::utf8mb4) > k) {
      from = p;
      to -= k;
    }
    return;
  }
}

// The backslash walk of the single-byte and the UTF-8 sets, 32 bytes at a
// time with no branch on the data, every load and store masked to the
// bytes that exist: each byte is paired with a backslash and the pairs are
// compressed to the bytes that stay.  A chunk whose output could pass the
// capacity goes through the exact walk instead.
template <walk W>
NUVRA_MASKED size_t escape_masked(const CHARSET_INFO *cs, char *const to_start,
                                  char *const to_end, const char *from_c,
                                  const char *const end_c) {
  const unsigned char *const start = reinterpret_cast<const unsigned char *>(from_c);
  const unsigned char *from = start;
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(end_c);
  char *to = to_start;
  // Where the input and the output leave room for it, the unmasked walk
  // is a little faster.
  escape_whole_blocks32<W>(from, end, to, to_end);
  const __m512i backslashes = _mm512_set1_epi16('\\');
  while (from < end) {
    const size_t rest = (size_t)(end - from);
    const unsigned count = rest < 32 ? (unsigned)rest : 32;
    if ((size_t)(to_end - to) < 2 * (size_t)count) {
      back_to_character_start<W>(start, from, end, to);
      return escape_bytes<W>(cs, to_start, to, to_end, reinterpret_cast<const char *>(from),
                             end_c);
    }
    __m256i text;
    const uint32_t bits = masked_escaped_bits<W>(from, end, &text);
    // Lane 2i holds a backslash, lane 2i+1 byte i; keep byte lanes always,
    // backslash lanes where bits says so.
    const __m512i pairs =
        _mm512_or_si512(_mm512_slli_epi16(_mm512_cvtepu8_epi16(text), 8), backslashes);
    const uint64_t keep = (_pdep_u64(bits, 0x5555555555555555ull) | 0xAAAAAAAAAAAAAAAAull) &
                          _bzhi_u64(~0ull, 2 * count);
    const __m512i packed = _mm512_maskz_compress_epi8(keep, pairs);
    const unsigned n = (unsigned)_mm_popcnt_u64(keep);
    _mm512_mask_storeu_epi8(to, _bzhi_u64(~0ull, n), packed);
    to += n;
    from += count;
  }
  *to = '\0';
  return (size_t)(to - to_start);
}
#undef NUVRA_MASKED_INLINE
#undef NUVRA_MASKED

bool have_masked() {
  static const bool yes = __builtin_cpu_supports("avx512f") &&
                          __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512vbmi2") &&
                          __builtin_cpu_supports("bmi2");
  return yes;
}

bool have_blocks32() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// The backslash walk of the single-byte and the UTF-8 sets, 32 bytes at a
// time with no branch on the data.  The last bytes go through a zero-padded
// local copy (a zero byte is no trail byte, so the padding never completes
// a character) into a local buffer; when the output could overflow, through
// the exact walk.
template <walk W>
__attribute__((target("avx2"))) size_t escape_blocks32(const CHARSET_INFO *cs, char *const to_start,
                                                   char *const to_end, const char *from_c,
                                                   const char *const end_c) {
  const unsigned char *const start = reinterpret_cast<const unsigned char *>(from_c);
  const unsigned char *from = start;
  const unsigned char *const end = reinterpret_cast<const unsigned char *>(end_c);
  char *to = to_start;
  escape_whole_blocks32<W>(from, end, to, to_end);
  const size_t rest = (size_t)(end - from);
  if (rest < k32Input && (size_t)(to_end - to) >= 2 * rest) {
    alignas(32) unsigned char in[k32Input + k32Block + 3] = {};
    alignas(32) char out[2 * k32Input + k32Output];
    memcpy(in, from, rest);
    char *o = out;
    for (size_t off = 0; off < rest; off += k32Block) {
      __m256i text;
      uint32_t bits = escaped_bits<W>(in + off, &text);
      const size_t count = rest - off < k32Block ? rest - off : k32Block;
      if (count < k32Block) bits &= (1u << count) - 1;
      spread_block(o, text, bits);
      o += count + (size_t)__builtin_popcount(bits);
    }
    return finish_from_local(to_start, to, out, o);
  }
  back_to_character_start<W>(start, from, end, to);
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
      // A run of plain bytes is copied in one piece, as much as fits.
      const char *const start = from;
      while (++from < end && plain[(unsigned char)*from]) {
      }
      const size_t n = (size_t)(from - start), room = (size_t)(to_end - to);
      memcpy(to, start, n < room ? n : room);
      if (n > room) {
        to += room;
        goto overflow;
      }
      to += n;
      continue;
    }
    if (multi_byte) {
      const unsigned int len =
          W == walk::mb ? cs->cset->ismbchar(cs, from, end)
                        : vq_utf8_mbchar_len((const unsigned char *)from,
                                             (const unsigned char *)end, mb4);
      if (len) {
        if (!put_piece(to, to_end, from, len)) goto overflow;
        from += len;
        continue;
      }
      // A lead byte whose character is incomplete or invalid: escape it so
      // that it cannot swallow the byte after it.
      const unsigned int announced = W == walk::mb ? vq_mbcharlen_ptr(cs, from, end)
                                                   : vq_utf8_lead_len(c, mb4);
      if (announced > 1) {
        if (!put_escaped(to, to_end, (char)c)) goto overflow;
        from++;
        continue;
      }
    }
    if (escape_letter[c] ? !put_escaped(to, to_end, escape_letter[c])
                         : !put_byte(to, to_end, (char)c))
      goto overflow;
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
size_t escape_blocks16(const CHARSET_INFO *cs, char *const to_start, char *const to_end,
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
      return finish_from_local(to_start, to, out, o);
    }
    from_c = reinterpret_cast<const char *>(from);
  }
#endif
  return escape_bytes<W>(cs, to_start, to, to_end, from_c, end_c);
}

// The byte-by-byte walk of the sets whose characters are all wider than a
// byte: every position asks the handler.
size_t escape_wide_chars(const CHARSET_INFO *cs, char *const to_start, char *const to_end,
                             const char *from, const char *const end) {
  char *to = to_start;
  while (from < end) {
    unsigned int len = cs->cset->ismbchar(cs, from, end);
    if (len) {
      if (!put_piece(to, to_end, from, len)) goto overflow;
      from += len;
      continue;
    }
    // A lead byte whose character is incomplete or invalid is escaped as
    // it stands, even a zero byte.
    const bool stray_lead = vq_mbcharlen_ptr(cs, from, end) > 1;
    const char escape = stray_lead ? *from : escape_letter[(unsigned char)*from];
    if (stray_lead || escape ? !put_escaped(to, to_end, escape)
                             : !put_byte(to, to_end, *from))
      goto overflow;
    from++;
  }
  *to = '\0';
  return (size_t)(to - to_start);

overflow:
  *to = '\0';
  return VQ_ESCAPE_OVERFLOW;
}

}  // namespace

namespace {

vq_escape_engine engine_limit = VQ_ESCAPE_MASKED;

// The walk of the single-byte and UTF-8 sets: the best the machine and the
// limit allow.
template <walk W>
size_t escape_fast(const CHARSET_INFO *cs, char *to, char *to_end, const char *from,
                   const char *end) {
#if defined(NUVRA_ESCAPE_BLOCKS32)
  if (engine_limit >= VQ_ESCAPE_MASKED && have_masked())
    return escape_masked<W>(cs, to, to_end, from, end);
  if (engine_limit >= VQ_ESCAPE_BLOCKS32 && have_blocks32())
    return escape_blocks32<W>(cs, to, to_end, from, end);
#endif
  if (engine_limit >= VQ_ESCAPE_BLOCKS16) return escape_blocks16<W>(cs, to, to_end, from, end);
  return escape_bytes<W>(cs, to, to, to_end, from, end);
}

}  // namespace

vq_escape_engine vq_escape_best_engine() {
#if defined(NUVRA_ESCAPE_BLOCKS32)
  if (have_masked()) return VQ_ESCAPE_MASKED;
  if (have_blocks32()) return VQ_ESCAPE_BLOCKS32;
#endif
#if defined(__SSE2__)
  return VQ_ESCAPE_BLOCKS16;
#else
  return VQ_ESCAPE_BYTES;
#endif
}

vq_escape_engine vq_escape_limit_engine(vq_escape_engine limit) {
  const vq_escape_engine old = engine_limit;
  engine_limit = limit;
  return old;
}

size_t escape_string_for_nuvra(const CHARSET_INFO *cs, char *to, size_t to_length,
                               const char *from, size_t length) {
  char *const to_end = to + (to_length ? to_length - 1 : 2 * length);
  const char *const end = from + length;
  switch (walk_of(cs)) {
    case walk::single:
      return escape_fast<walk::single>(cs, to, to_end, from, end);
    case walk::utf8:
      return escape_fast<walk::utf8>(cs, to, to_end, from, end);
    case walk::utf8mb4:
      return escape_fast<walk::utf8mb4>(cs, to, to_end, from, end);
    case walk::mb:
      if (engine_limit >= VQ_ESCAPE_BLOCKS16)
        return escape_blocks16<walk::mb>(cs, to, to_end, from, end);
      return escape_bytes<walk::mb>(cs, to, to, to_end, from, end);
    case walk::wide:
      break;
  }
  return escape_wide_chars(cs, to, to_end, from, end);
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
