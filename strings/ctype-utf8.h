// The UTF-8 character tests of utf8 (one to three bytes) and utf8mb4 (up to
// four), inline so that the escaping walk can run them without a call per
// byte.  The handler operations of ctype-utf8.cc are built from these, so
// both always agree.  Not part of the public interface.

#ifndef NUVRA_STRINGS_CTYPE_UTF8_H
#define NUVRA_STRINGS_CTYPE_UTF8_H

#include "m_ctype.h"

constexpr bool vq_utf8_is_trail(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the complete, valid multi-byte character at p (before e): 2, 3,
// or with mb4 also 4; 0 when none starts there (ASCII, a trail byte, an
// incomplete or malformed sequence, an overlong three- or four-byte form, a
// code point above U+10FFFF).
constexpr unsigned int vq_utf8_mbchar_len(const unsigned char *p, const unsigned char *e,
                                          bool mb4) {
  if (p >= e) return 0;
  const unsigned char c = p[0];
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (e - p >= 2 && vq_utf8_is_trail(p[1])) ? 2 : 0;
  if (c < 0xF0) {
    if (e - p < 3 || !vq_utf8_is_trail(p[1]) || !vq_utf8_is_trail(p[2])) return 0;
    return (c == 0xE0 && p[1] < 0xA0) ? 0 : 3;
  }
  if (mb4 && c <= 0xF4) {
    if (e - p < 4 || !vq_utf8_is_trail(p[1]) || !vq_utf8_is_trail(p[2]) ||
        !vq_utf8_is_trail(p[3]))
      return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;
    if (c == 0xF4 && p[1] >= 0x90) return 0;
    return 4;
  }
  return 0;
}

// The character length that byte c announces as a first byte: 1 for ASCII,
// 2 to 3 (mb4: 4) for a lead byte, 0 for a byte that cannot start one.
constexpr unsigned int vq_utf8_lead_len(unsigned int c, bool mb4) {
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (mb4 && c < 0xF8) return 4;
  return 0;
}

#endif
