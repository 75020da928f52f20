// The escaping rules byte by byte, as plainly as they can be written, for
// the escaping tests to hold the real routines (which copy runs of plain
// bytes, or whole vector blocks, at once) against.

#ifndef NUVRA_TESTS_UNIT_CHARSET_ESCAPE_REFERENCE_H
#define NUVRA_TESTS_UNIT_CHARSET_ESCAPE_REFERENCE_H

#include <cstddef>
#include <string>

#include "m_ctype.h"

// What the escaping routines return when the output does not fit.
constexpr size_t kOverflow = (size_t)-1;

// Escapes `in` into `out` (replaced) the way escape_string_for_nuvra does,
// or, with `quotes`, the way escape_quotes_for_nuvra does with `quote`.
// capacity 0 means the caller guarantees room; otherwise at most
// capacity - 1 bytes may be written. Returns the length written, or
// kOverflow (leaving in `out` what fitted before the first piece that did
// not).
inline size_t reference_escape(const CHARSET_INFO *cs, std::string &out, size_t capacity,
                               const std::string &in, bool quotes = false, char quote = '\'') {
  const size_t limit = capacity ? capacity - 1 : 2 * in.size();
  out.clear();
  const char *p = in.data(), *end = p + in.size();
  while (p < end) {
    if (use_mb(cs)) {
      unsigned l = cs->cset->ismbchar(cs, p, end);
      if (l) {
        if (out.size() + l > limit) return kOverflow;
        out.append(p, l);
        p += l;
        continue;
      }
    }
    std::string piece;
    if (quotes) {
      piece = *p == quote ? std::string(2, quote) : std::string(1, *p);
    } else if (use_mb(cs) && vq_mbcharlen_ptr(cs, p, end) > 1) {
      piece = std::string("\\") + *p;
    } else {
      switch (*p) {
        case 0: piece = "\\0"; break;
        case '\n': piece = "\\n"; break;
        case '\r': piece = "\\r"; break;
        case 0x1A: piece = "\\Z"; break;
        case '"': piece = "\\\""; break;
        case '\'': piece = "\\'"; break;
        case '\\': piece = "\\\\"; break;
        default: piece = std::string(1, *p);
      }
    }
    if (out.size() + piece.size() > limit) return kOverflow;
    out += piece;
    p++;
  }
  return out.size();
}

#endif  // NUVRA_TESTS_UNIT_CHARSET_ESCAPE_REFERENCE_H
