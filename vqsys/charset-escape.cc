// Escaping of text placed inside SQL string literals: backslash escapes, or
// doubling of the quote character.  Every row value of a dump goes through
// here, so bytes that need no attention are moved sixteen at a time where
// the machine allows it, and the UTF-8 sets test their characters inline
// instead of calling the set's handler for every byte above ASCII.

#include <string.h>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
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

#if defined(__SSE2__)
constexpr size_t kBlock = 16;

// One bit per byte of the block at p that is not plain: a byte of the escape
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
#endif

// The backslash walk of every set whose ASCII bytes are characters of their
// own.  Runs of plain bytes are stored a block at a time (the whole block is
// written, and the output advances only over its plain prefix, so the store
// must fit below to_end); what is left, one byte or character at a time.
template <walk W>
size_t escape_backslash(const CHARSET_INFO *cs, char *const to_start, char *const to_end,
                        const char *from, const char *const end) {
  constexpr bool multi_byte = W != walk::single;
  constexpr bool mb4 = W == walk::utf8mb4;
  const bool *const plain = multi_byte ? plain_multi.data() : plain_single.data();
  char *to = to_start;

  while (from < end) {
    unsigned char c;
#if defined(__SSE2__)
    if ((size_t)(end - from) >= kBlock && (size_t)(to_end - to) >= kBlock) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
      const unsigned int bits = special_bits(v, multi_byte);
      _mm_storeu_si128(reinterpret_cast<__m128i *>(to), v);
      if (!bits) {
        from += kBlock;
        to += kBlock;
        continue;
      }
      const unsigned int skip = (unsigned int)__builtin_ctz(bits);
      from += skip;
      to += skip;
      c = (unsigned char)*from;
    } else
#endif
    {
      c = (unsigned char)*from;
      if (plain[c]) {
        if (to >= to_end) goto overflow;
        *to++ = (char)c;
        from++;
        continue;
      }
    }

    if (W == walk::utf8 || W == walk::utf8mb4) {
      if (c < 0x80) {
        if (to_end - to < 2) goto overflow;
        to[0] = '\\';
        to[1] = escape_letter[c];
        to += 2;
        from++;
        continue;
      }
      const unsigned int len = vq_utf8_mbchar_len((const unsigned char *)from,
                                                  (const unsigned char *)end, mb4);
      if (len) {
        if ((size_t)(to_end - to) < len) goto overflow;
        to[0] = from[0];
        to[1] = from[1];
        if (len > 2) to[2] = from[2];
        if (len > 3) to[3] = from[3];
        to += len;
        from += len;
        continue;
      }
      // A lead byte whose character is incomplete or invalid: escape it so
      // that it cannot swallow the byte after it.  Other high bytes (trail
      // bytes, bytes that start nothing) are copied.
      if (vq_utf8_lead_len(c, mb4) > 1) {
        if (to_end - to < 2) goto overflow;
        to[0] = '\\';
        to[1] = (char)c;
        to += 2;
      } else {
        if (to >= to_end) goto overflow;
        *to++ = (char)c;
      }
      from++;
      continue;
    }

    if (W == walk::mb) {
      const unsigned int len = cs->cset->ismbchar(cs, from, end);
      if (len) {
        if ((size_t)(to_end - to) < len) goto overflow;
        memcpy(to, from, len);
        to += len;
        from += len;
        continue;
      }
      if (vq_mbcharlen_ptr(cs, from, end) > 1) {
        if (to_end - to < 2) goto overflow;
        to[0] = '\\';
        to[1] = (char)c;
        to += 2;
        from++;
        continue;
      }
    }

    // A byte of the escape table, or (in a multi-byte set) a high byte that
    // is neither a character nor a lead byte.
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
      return escape_backslash<walk::single>(cs, to, to_end, from, end);
    case walk::utf8:
      return escape_backslash<walk::utf8>(cs, to, to_end, from, end);
    case walk::utf8mb4:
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
