// Escaping of text placed inside SQL string literals: backslash escapes, or
// doubling of the quote character.  Every row value of a dump goes through
// here, so runs of bytes that need no attention are copied in one piece.

#include <string.h>

#include <array>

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

// Copies the run of plain bytes at *from (up to end) to *to, not beyond
// to_end.  Answers false when the output filled up before the run ended.
inline bool copy_run(const bool *plain, const char *&from, const char *end, char *&to,
                     const char *to_end) {
  const char *start = from;
  while (from < end && plain[(unsigned char)*from]) from++;
  size_t n = (size_t)(from - start);
  size_t room = (size_t)(to_end - to);
  if (n > room) {
    memcpy(to, start, room);
    to += room;
    from = start + room;
    return false;
  }
  memcpy(to, start, n);
  to += n;
  return true;
}

}  // namespace

size_t escape_string_for_nuvra(const CHARSET_INFO *cs, char *to, size_t to_length,
                               const char *from, size_t length) {
  char *const to_start = to;
  const char *const to_end = to_start + (to_length ? to_length - 1 : 2 * length);
  const char *const end = from + length;
  const bool multi_byte = use_mb(cs);
  // Sets whose characters are all wider than a byte (ucs2, utf16, utf32)
  // take the byte-by-byte walk only.
  const bool *plain = cs->mbminlen > 1 ? nullptr
                      : multi_byte     ? plain_multi.data()
                                       : plain_single.data();
  bool overflow = false;

  while (from < end) {
    if (plain && plain[(unsigned char)*from]) {
      if (!copy_run(plain, from, end, to, to_end)) {
        overflow = true;
        break;
      }
      continue;
    }
    char escape = 0;
    bool stray_lead = false;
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
      // A lead byte whose character is incomplete or invalid: escape it so
      // that it cannot swallow the byte after it.
      if (vq_mbcharlen_ptr(cs, from, end) > 1) {
        stray_lead = true;
        escape = *from;
      }
    }
    if (!stray_lead) escape = escape_letter[(unsigned char)*from];
    if (stray_lead || escape) {
      if (to + 2 > to_end) {
        overflow = true;
        break;
      }
      *to++ = '\\';
      *to++ = escape;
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
