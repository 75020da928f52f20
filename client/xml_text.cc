#include "xml_text.h"

#include <cstdint>
#include <cstring>

#include "vq_sys.h"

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

namespace {

constexpr char kReplacementCharacter[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the character at p under a UTF-8 rule, when it is one XML
// may carry; else 0, with *taken set to the bytes that one replacement
// stands for (at least 1).
size_t utf8_character(xml_text_rule rule, const unsigned char *p, const unsigned char *end,
                      size_t *taken) {
  const unsigned char b = *p;
  *taken = 1;
  if (b < 0x80) return b >= 0x20 || allowed_control(b) ? 1 : 0;
  size_t n;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  size_t k = 1;
  for (; k < n && p + k < end; k++) {
    const unsigned char c = p[k];
    if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) break;
  }
  *taken = k;
  if (k < n) return 0;
  if (n == 4 && rule != xml_text_rule::UTF8MB4) return 0;
  if (b == 0xEF && p[1] == 0xBF && p[2] >= 0xBE) return 0;  // U+FFFE, U+FFFF
  return n;
}

// The name as the warning shows it: what the document holds in its place,
// with the controls XML does carry (tab, line feed, carriage return) and
// DEL shown as '?' too, so that the line stays one line.
std::string shown_name(xml_text_rule rule, const char *name) {
  std::string out;
  append_xml_text_replaced(rule, name, strlen(name), &out);
  for (char &c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

}  // namespace

size_t append_xml_text_replaced(xml_text_rule rule, const char *str, size_t len,
                                std::string *to) {
  const auto *p = reinterpret_cast<const unsigned char *>(str);
  const unsigned char *const end = p + len;
  size_t replaced = 0;
  to->reserve(to->size() + len);
  if (rule == xml_text_rule::CONTROLS_ONLY) {
    for (; p < end; p++) {
      const bool bad = *p < 0x20 && !allowed_control(*p);
      to->push_back(bad ? '?' : static_cast<char>(*p));
      replaced += bad;
    }
    return replaced;
  }
  const unsigned char *run = p;
  while (p < end) {
    size_t taken;
    const size_t n = utf8_character(rule, p, end, &taken);
    if (n) {
      p += n;
      continue;
    }
    to->append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
    to->append(kReplacementCharacter, 3);
    replaced++;
    p += taken;
    run = p;
  }
  to->append(reinterpret_cast<const char *>(run), static_cast<size_t>(p - run));
  return replaced;
}

xml_source xml_source_for(const CHARSET_INFO *cs, const char *kind, const char *db,
                          const char *name) {
  xml_source src;
  src.rule = xml_text_rule_for(cs);
  src.kind = kind;
  src.db = db;
  src.name = name;
  return src;
}

std::string xml_changed_text_warning(const xml_source &src) {
  std::string object = src.kind;
  if (src.name) {
    object += " `";
    if (src.db) object += shown_name(src.rule, src.db) + "`.`";
    object += shown_name(src.rule, src.name) + "`";
  }
  return std::string(vq_progname) + ": Warning: the XML document differs from the server's text in " +
         object + ": characters XML 1.0 cannot carry are written as " +
         (src.rule == xml_text_rule::CONTROLS_ONLY ? "'?'" : "U+FFFD") + "\n";
}
