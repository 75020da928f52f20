#include "xml_text.h"

#include <cstdint>
#include <cstring>

// This test runs over every text value of an XML dump, so it is built for
// speed: blocks of plain ASCII text are passed eight or sixteen bytes at a
// time, and only a block holding a control character or a byte of 0x80 or
// above is looked at byte by byte, by an automaton without branches.

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t load8(const unsigned char *p) {
  uint64_t x;
  memcpy(&x, p, sizeof x);
  return x;
}

// Nonzero when a byte of x is below 0x20 (a control character) or, with
// high, when one is 0x80 or above. A borrow may set marks that are not
// there; the caller only asks whether there are any.
inline uint64_t needs_look(uint64_t x, bool high) {
  const uint64_t borrow = x - kOnes * 0x20;
  return (high ? borrow | x : borrow & ~x) & kHigh;
}

// Tab, line feed and carriage return are the only controls XML 1.0 admits.
inline bool allowed_control(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\r';
}

// The UTF-8 recogniser as a shift automaton: a state is a bit offset, and
// the row of a byte holds, at each state's offset, the six-bit offset of the
// state the byte leads to. The rows exclude what XML 1.0 forbids besides
// U+FFFE and U+FFFF, which the caller looks for apart.
enum : unsigned {
  S_ERROR = 0,    // absorbing: every row is zero at offset 0
  S_ACCEPT = 6,   // between characters
  S_CONT1 = 12,   // one continuation byte (80..BF) to come
  S_CONT2 = 18,   // two
  S_CONT3 = 24,   // three
  S_AFTER_E0 = 30,  // A0..BF: no overlong three-byte form
  S_AFTER_ED = 36,  // 80..9F: no surrogate U+D800..U+DFFF
  S_AFTER_F0 = 42,  // 90..BF: no overlong four-byte form
  S_AFTER_F4 = 48,  // 80..8F: nothing above U+10FFFF
};

struct automaton {
  uint64_t row[256];

  constexpr void on(unsigned from, int first, int last, unsigned to) {
    for (int b = first; b <= last; b++) row[b] |= uint64_t{to} << from;
  }

  constexpr explicit automaton(bool four_bytes) : row{} {
    on(S_ACCEPT, '\t', '\t', S_ACCEPT);
    on(S_ACCEPT, '\n', '\n', S_ACCEPT);
    on(S_ACCEPT, '\r', '\r', S_ACCEPT);
    on(S_ACCEPT, 0x20, 0x7F, S_ACCEPT);
    on(S_ACCEPT, 0xC2, 0xDF, S_CONT1);
    on(S_ACCEPT, 0xE0, 0xE0, S_AFTER_E0);
    on(S_ACCEPT, 0xE1, 0xEC, S_CONT2);
    on(S_ACCEPT, 0xED, 0xED, S_AFTER_ED);
    on(S_ACCEPT, 0xEE, 0xEF, S_CONT2);
    if (four_bytes) {
      on(S_ACCEPT, 0xF0, 0xF0, S_AFTER_F0);
      on(S_ACCEPT, 0xF1, 0xF3, S_CONT3);
      on(S_ACCEPT, 0xF4, 0xF4, S_AFTER_F4);
    }
    on(S_CONT1, 0x80, 0xBF, S_ACCEPT);
    on(S_CONT2, 0x80, 0xBF, S_CONT1);
    on(S_CONT3, 0x80, 0xBF, S_CONT2);
    on(S_AFTER_E0, 0xA0, 0xBF, S_CONT1);
    on(S_AFTER_ED, 0x80, 0x9F, S_CONT1);
    on(S_AFTER_F0, 0x90, 0xBF, S_CONT2);
    on(S_AFTER_F4, 0x80, 0x8F, S_CONT2);
  }
};

constexpr automaton kUtf8(false);
constexpr automaton kUtf8mb4(true);

// The state is kept unmasked: only its low six bits count, and a shift uses
// no more, so one step is one load and one shift.
inline uint64_t step(const automaton &a, uint64_t state, unsigned char b) {
  return a.row[b] >> (state & 63);
}

inline unsigned state_of(uint64_t state) { return state & 63; }

// U+FFFE and U+FFFF are EF BF BE and EF BF BF; in well-formed text an EF
// byte always starts a character.
bool holds_fffe_or_ffff(const unsigned char *p, const unsigned char *end) {
  for (; end - p >= 3; p++)
    if (p[0] == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return true;
  return false;
}

inline bool holds_ef(uint64_t x) {
  const uint64_t y = x ^ (kOnes * 0xEF);
  return ((y - kOnes) & ~y & kHigh) != 0;
}

bool is_unicode_xml_text(const automaton &a, const unsigned char *p,
                         const unsigned char *end) {
  const unsigned char *const start = p;
  uint64_t state = S_ACCEPT;
  bool ef = false;
  while (end - p >= 8) {
    if (state_of(state) == S_ACCEPT) {
      if (end - p >= 16 &&
          !(needs_look(load8(p), true) | needs_look(load8(p + 8), true))) {
        p += 16;
        continue;
      }
      if (!needs_look(load8(p), true)) {
        p += 8;
        continue;
      }
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; i++) state = step(a, state, p[i]);
    if (state_of(state) == S_ERROR) return false;
    ef |= holds_ef(load8(p));
    p += 8;
  }
  for (; p < end; p++) {
    state = step(a, state, *p);
    ef |= *p == 0xEF;
  }
  return state_of(state) == S_ACCEPT && !(ef && holds_fffe_or_ffff(start, end));
}

bool is_8bit_xml_text(const unsigned char *p, const unsigned char *end) {
  for (; end - p >= 8; p += 8)
    if (needs_look(load8(p), false))
      for (int i = 0; i < 8; i++)
        if (p[i] < 0x20 && !allowed_control(p[i])) return false;
  for (; p < end; p++)
    if (*p < 0x20 && !allowed_control(*p)) return false;
  return true;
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
  switch (rule) {
    case xml_text_rule::UTF8:
      return is_unicode_xml_text(kUtf8, p, p + len);
    case xml_text_rule::UTF8MB4:
      return is_unicode_xml_text(kUtf8mb4, p, p + len);
    case xml_text_rule::CONTROLS_ONLY:
      break;
  }
  return is_8bit_xml_text(p, p + len);
}
