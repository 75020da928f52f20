#include "xml_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// Eight bytes with the first one in the lowest position, so that the lowest
// mark of marks() is the first byte in text order.
inline uint64_t load8(const unsigned char *p) {
  uint64_t x;
  memcpy(&x, p, sizeof x);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// Sets the top bit of the bytes of x that need a closer look: every byte
// below 0x20, and with high every byte of 0x80 or above. The lowest mark is
// exact; a borrow may add false marks above it, which the caller never uses.
inline uint64_t marks(uint64_t x, bool high) {
  uint64_t m = (x - kOnes * 0x20) & ~x & kHigh;
  if (high) m |= x & kHigh;
  return m;
}

// Tab, line feed and carriage return are the only controls XML 1.0 admits.
inline bool allowed_below_0x20(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

inline bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the character at p (first byte 0x80 or above) when it is
// well-formed UTF-8 and a character XML 1.0 admits, else 0.
size_t multibyte_length(const unsigned char *p, const unsigned char *end,
                        bool four_bytes) {
  const unsigned char c = p[0];
  const size_t left = static_cast<size_t>(end - p);
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && continuation(p[1]) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !continuation(p[1]) || !continuation(p[2])) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;                   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;                  // U+D800..U+DFFF
    if (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (four_bytes && c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !continuation(p[1]) || !continuation(p[2]) ||
        !continuation(p[3]))
      return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

xml_text_rule xml_text_rule_for(const CHARSET_INFO *cs) {
  if (cs && cs->csname) {
    if (strcmp(cs->csname, "utf8") == 0) return xml_text_rule::UTF8;
    if (strcmp(cs->csname, "utf8mb4") == 0) return xml_text_rule::UTF8MB4;
  }
  return xml_text_rule::CONTROLS_ONLY;
}

bool is_xml_text(xml_text_rule rule, const char *str, size_t len) {
  const auto *p = reinterpret_cast<const unsigned char *>(str);
  const auto *end = p + len;
  const bool unicode = rule != xml_text_rule::CONTROLS_ONLY;
  while (p < end) {
    // This runs for every text value of an XML dump: runs of printable
    // ASCII (of any byte but the controls, for other sets) are passed eight
    // bytes at a time, and a block stops at its first byte that needs a
    // closer look.
    while (end - p >= 8) {
      const uint64_t m = marks(load8(p), unicode);
      if (m) {
        p += std::countr_zero(m) >> 3;
        break;
      }
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80 || !unicode) {
      if (c < 0x20 && !allowed_below_0x20(c)) return false;
      p++;
      continue;
    }
    const size_t n = multibyte_length(p, end, rule == xml_text_rule::UTF8MB4);
    if (n == 0) return false;
    p += n;
  }
  return true;
}
