#include "xml.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "nuvra.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The entity for a byte that cannot stand as it is in XML text, or null.
// With is_attribute_name a space becomes "_" so that a column name such as
// "SQL Original Statement" still forms one attribute name.
inline const char *xml_replacement(char c, bool is_attribute_name) {
  switch (c) {
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '&':
      return "&amp;";
    case '"':
      return "&quot;";
    case ' ':
      return is_attribute_name ? "_" : nullptr;
    default:
      return nullptr;
  }
}

inline bool is_xml_special(unsigned char c) {
  return c == '<' || c == '>' || c == '&' || c == '"';
}

#if !defined(__SSE2__)
// One set high bit per byte of x equal to the byte in every lane of
// pattern. Only bytes above a match can be flagged wrongly, so the lowest
// flag is exact.
inline uint64_t swar_equal(uint64_t x, uint64_t pattern) {
  const uint64_t v = x ^ pattern;
  return (v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL;
}
#endif

}  // namespace

const char *find_xml_special(const char *str, const char *end) {
  const char *p = str;
#if defined(__SSE2__)
  // '<' and '>' differ only in bit 1, '"' and '&' only in bit 2: two
  // comparisons classify a block of sixteen bytes.
  const __m128i angle = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&');
  const __m128i bit1 = _mm_set1_epi8(2), bit2 = _mm_set1_epi8(4);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, bit1), angle),
                                   _mm_cmpeq_epi8(_mm_or_si128(v, bit2), amp));
    const unsigned int bits = static_cast<unsigned int>(_mm_movemask_epi8(m));
    if (bits) return p + __builtin_ctz(bits);
    p += 16;
  }
#else
  while (end - p >= 8) {
    uint64_t x;
    memcpy(&x, p, 8);
    const uint64_t hits = swar_equal(x | 0x0202020202020202ULL, 0x3E3E3E3E3E3E3E3EULL) |
                          swar_equal(x | 0x0404040404040404ULL, 0x2626262626262626ULL);
    if (hits) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      return p + __builtin_ctzll(hits) / 8;
#else
      return p + __builtin_clzll(hits) / 8;
#endif
    }
    p += 8;
  }
#endif
  while (p < end && !is_xml_special(static_cast<unsigned char>(*p))) p++;
  return p;
}

void write_quoted_xml(DUMP_FILE *xml_file, const char *str, size_t len,
                      bool is_attribute_name) {
  const char *run = str;
  const char *end = str + len;
  if (is_attribute_name) {
    // Column names: short, and the space is special too.
    for (const char *p = str; p < end; p++) {
      const char *entity = xml_replacement(*p, true);
      if (!entity) continue;
      dump_write(xml_file, run, static_cast<size_t>(p - run));
      dump_puts(xml_file, entity);
      run = p + 1;
    }
  } else {
    // Values: on the row path, scanned a block at a time; runs of ordinary
    // bytes go out in one copy.
    for (const char *p; (p = find_xml_special(run, end)) != end; run = p + 1) {
      dump_write(xml_file, run, static_cast<size_t>(p - run));
      dump_puts(xml_file, xml_replacement(*p, false));
    }
  }
  dump_write(xml_file, run, static_cast<size_t>(end - run));
}

namespace {

// The text as it may stand in the document: itself when it passes src's
// rule (or there is no source), else a copy in *fixed with the replacements,
// after src's warning.
std::string_view checked_text(xml_source *src, const char *str, size_t len,
                              std::string *fixed) {
  if (!src || is_xml_text(src->rule, str, len)) return {str, len};
  fixed->clear();
  append_xml_text_replaced(src->rule, str, len, fixed);
  if (!src->warned) {
    src->warned = true;
    print_message_in_order("%s", xml_changed_text_warning(*src).c_str());
  }
  return *fixed;
}

// write_quoted_xml of the checked text.
void write_checked_xml(DUMP_FILE *xml_file, xml_source *src, const char *str, size_t len,
                       bool is_attribute_name) {
  std::string fixed;
  const std::string_view text = checked_text(src, str, len, &fixed);
  write_quoted_xml(xml_file, text.data(), text.size(), is_attribute_name);
}

}  // namespace

void append_quoted_xml(std::string &to, xml_source *src, const char *str, size_t len) {
  std::string fixed;
  const std::string_view text = checked_text(src, str, len, &fixed);
  const char *run = text.data();
  const char *end = run + text.size();
  for (const char *p; (p = find_xml_special(run, end)) != end; run = p + 1) {
    to.append(run, static_cast<size_t>(p - run));
    to += xml_replacement(*p, false);
  }
  to.append(run, static_cast<size_t>(end - run));
}

namespace {

void write_xml_cdata(DUMP_FILE *xml_file, xml_source *src, const char *str,
                     unsigned long len) {
  static const char kEnd[] = "]]>";
  std::string fixed;
  const std::string_view text = checked_text(src, str, len, &fixed);
  dump_puts(xml_file, "<![CDATA[\n");
  const char *run = text.data();
  const char *end = run + text.size();
  // "]]>" would end the section early: it is split across two sections, the
  // first ending after "]]", the next starting with ">".
  for (const char *p = run; p + 3 <= end;) {
    if (memcmp(p, kEnd, 3) == 0) {
      dump_write(xml_file, run, static_cast<size_t>(p - run));
      dump_puts(xml_file, "]]]]><![CDATA[>");
      p += 3;
      run = p;
    } else {
      p++;
    }
  }
  dump_write(xml_file, run, static_cast<size_t>(end - run));
  dump_puts(xml_file, "\n]]>\n");
}

}  // namespace

void print_quoted_xml(DUMP_FILE *xml_file, const char *str, size_t len,
                      bool is_attribute_name) {
  write_quoted_xml(xml_file, str, len, is_attribute_name);
  check_io(xml_file);
}

void print_xml_tag(DUMP_FILE *xml_file, xml_source *src, const char *sbeg, const char *line_end,
                   const char *tag_name, const char *first_attribute_name,
                   ...) {
  dump_puts(xml_file, sbeg);
  dump_putc(xml_file, '<');
  dump_puts(xml_file, tag_name);

  va_list args;
  va_start(args, first_attribute_name);
  for (const char *attribute_name = first_attribute_name; attribute_name;
       attribute_name = va_arg(args, const char *)) {
    const char *attribute_value = va_arg(args, const char *);
    dump_putc(xml_file, ' ');
    dump_puts(xml_file, attribute_name);
    dump_putc(xml_file, '"');
    if (attribute_value)
      write_checked_xml(xml_file, src, attribute_value, strlen(attribute_value), false);
    dump_putc(xml_file, '"');
  }
  va_end(args);

  dump_putc(xml_file, '>');
  dump_puts(xml_file, line_end);
  check_io(xml_file);
}

void print_xml_null_tag(DUMP_FILE *xml_file, xml_source *src, const char *sbeg,
                        const char *stag_atr, const char *sval,
                        const char *line_end) {
  dump_puts(xml_file, sbeg);
  dump_putc(xml_file, '<');
  dump_puts(xml_file, stag_atr);
  dump_putc(xml_file, '"');
  if (sval) write_checked_xml(xml_file, src, sval, strlen(sval), false);
  dump_puts(xml_file, "\" xsi:nil=\"true\" />");
  dump_puts(xml_file, line_end);
  check_io(xml_file);
}

void print_xml_row(DUMP_FILE *xml_file, xml_source *src, const char *row_name,
                   st_nuvra_res *tableRes, char ***row,
                   const char *str_create) {
  const unsigned long *lengths = nuvra_fetch_lengths(tableRes);
  const char *create_stmt = nullptr;
  unsigned long create_stmt_len = 0;

  dump_puts(xml_file, "\t\t<");
  dump_puts(xml_file, row_name);

  nuvra_field_seek(tableRes, 0);
  NUVRA_ROW values = *row;
  for (unsigned int i = 0; NUVRA_FIELD *field = nuvra_fetch_field(tableRes); i++) {
    if (!values[i]) continue;  // NULL: no attribute at all
    const unsigned long len = lengths ? lengths[i] : strlen(values[i]);
    if (str_create && strcmp(field->name, str_create) == 0) {
      create_stmt = values[i];
      create_stmt_len = len;
      continue;
    }
    dump_putc(xml_file, ' ');
    write_checked_xml(xml_file, src, field->name, strlen(field->name), true);
    dump_puts(xml_file, "=\"");
    write_checked_xml(xml_file, src, values[i], len, false);
    dump_putc(xml_file, '"');
  }

  if (create_stmt && create_stmt_len > 0) {
    dump_puts(xml_file, ">\n");
    write_xml_cdata(xml_file, src, create_stmt, create_stmt_len);
    dump_puts(xml_file, "\t\t</");
    dump_puts(xml_file, row_name);
    dump_puts(xml_file, ">\n");
  } else {
    dump_puts(xml_file, " />\n");
  }
  check_io(xml_file);
}

void print_xml_cdata(DUMP_FILE *xml_file, xml_source *src, const char *str,
                     unsigned long len) {
  write_xml_cdata(xml_file, src, str, len);
  check_io(xml_file);
}

void print_xml_comment(DUMP_FILE *xml_file, xml_source *src, size_t len,
                       const char *comment_string) {
  std::string fixed;
  const std::string_view text = checked_text(src, comment_string, len, &fixed);
  dump_puts(xml_file, "<!-- ");
  // A "--" may not occur inside an XML comment: of every run of dashes only
  // the last one is kept.
  const char *run = text.data();
  const char *end = run + text.size();
  for (const char *p = run; p < end; p++) {
    if (*p == '-' && p + 1 < end && p[1] == '-') {
      dump_write(xml_file, run, static_cast<size_t>(p - run));
      run = p + 1;
    }
  }
  dump_write(xml_file, run, static_cast<size_t>(end - run));
  dump_puts(xml_file, " -->\n");
  check_io(xml_file);
}

namespace {

// The two digits of every byte value, so that a byte costs one two-byte
// copy: binary columns (and, in a UTF-8 dump, every value that is not
// text) go out this way.
struct hex_pairs {
  char pair[256][2];
  constexpr hex_pairs() : pair() {
    const char digits[] = "0123456789ABCDEF";
    for (int c = 0; c < 256; c++) {
      pair[c][0] = digits[c >> 4];
      pair[c][1] = digits[c & 15];
    }
  }
};
constexpr hex_pairs kHexPairs;

}  // namespace

void write_blob_as_hex(DUMP_FILE *output_file, const char *str, unsigned long len) {
  // Converted straight into the stream's buffer: one reservation per value.
  char *p = dump_reserve(output_file, 2 * static_cast<size_t>(len));
  const unsigned char *from = reinterpret_cast<const unsigned char *>(str);
  unsigned long i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each nibble becomes '0' + n, plus 7 above 9
  // for the letters, and the high and low digits are interleaved.
  const __m128i low4 = _mm_set1_epi8(0x0F), zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9), letters = _mm_set1_epi8('A' - '0' - 10);
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + i));
    __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    __m128i lo = _mm_and_si128(v, low4);
    hi = _mm_add_epi8(_mm_add_epi8(hi, zero), _mm_and_si128(_mm_cmpgt_epi8(hi, nine), letters));
    lo = _mm_add_epi8(_mm_add_epi8(lo, zero), _mm_and_si128(_mm_cmpgt_epi8(lo, nine), letters));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 2 * i), _mm_unpacklo_epi8(hi, lo));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 2 * i + 16), _mm_unpackhi_epi8(hi, lo));
  }
#endif
  for (; i < len; i++) memcpy(p + 2 * i, kHexPairs.pair[from[i]], 2);
  dump_commit(output_file, 2 * static_cast<size_t>(len));
}

void print_blob_as_hex(DUMP_FILE *output_file, const char *str, unsigned long len) {
  write_blob_as_hex(output_file, str, len);
  check_io(output_file);
}
