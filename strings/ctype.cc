// Reader of the character-set description files: "Index.xml" and one
// "<csname>.xml" per set in the character-sets directory.
//
// The XML parser walks the file and calls back with element paths; each path
// of interest is one section below. The sections fill a scratch CHARSET_INFO
// record; at the end of every collation element the record goes to the
// registry's add_collation, which copies what it keeps. Collation rules
// written as elements are turned into the rules text of rule-based
// collations.

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string_view>

#include "m_ctype.h"
#include "vq_sys.h"
#include "vq_xml.h"

namespace {

// A file of exactly this many bytes is still accepted. The whole file is held in memory during the
// parse, so this also bounds the read buffer.
constexpr size_t kMaxDescriptionFile = 1048576;

// Numbering starts at 1 because section_of answers 0 for a path it does not know. Runs of these
// values are used as ranges: cs_value and cs_leave subtract the first member of a run to index a
// table of texts, so a member that is added or moved needs the same change in that table.
enum section_state {
  CS_MISC = 1,
  CS_ID,
  CS_CSNAME,
  CS_FAMILY,
  CS_ORDER,
  CS_COLNAME,
  CS_FLAG,
  CS_CHARSET,
  CS_COLLATION,
  CS_UPPERMAP,
  CS_LOWERMAP,
  CS_UNIMAP,
  CS_COLLMAP,
  CS_CTYPEMAP,
  CS_PRIMARY_ID,
  CS_BINARY_ID,
  CS_CSDESCRIPT,
  CS_RULES,
  CS_RESET,
  // Text-to-rules sections: each appends its format with the text.
  CS_APPEND_FIRST,
  // Shares its value with CS_APPEND_FIRST, so the first entry of kAppendFormats belongs to it.
  CS_VERSION = CS_APPEND_FIRST,
  CS_SUPPRESS_CONTRACTIONS,
  CS_OPTIMIZE,
  CS_SHIFT_AFTER_METHOD,
  CS_ST_STRENGTH,
  CS_ST_ALTERNATE,
  CS_ST_BACKWARDS,
  CS_ST_NORMALIZATION,
  CS_ST_CASE_LEVEL,
  CS_ST_CASE_FIRST,
  CS_ST_HIRAGANA_QUATERNARY,
  CS_ST_NUMERIC,
  CS_ST_VARIABLE_TOP,
  CS_ST_MATCH_BOUNDARIES,
  CS_ST_MATCH_STYLE,
  CS_RESET_BEFORE,
  CS_DIFF1,
  CS_DIFF2,
  CS_DIFF3,
  CS_DIFF4,
  CS_IDENTICAL,
  // One past the last text-to-rules section and not a section itself: cs_value excludes it from
  // the range, and the static_assert below uses it to get the table length.
  CS_APPEND_LAST,
  // Expanding forms: the format once per character.
  CS_EXP_DIFF1,
  CS_EXP_DIFF2,
  CS_EXP_DIFF3,
  CS_EXP_DIFF4,
  CS_EXP_IDENTICAL,
  // Contractions with a context.
  CS_EXP_X,
  CS_EXP_CONTEXT,
  // This run and the CS_EXP_DIFF1 run must keep the order of kDiffFormats. For example, CS_X_DIFF3
  // - CS_X_DIFF1 is 2, which picks "<<<%.*s".
  CS_X_DIFF1,
  CS_X_DIFF2,
  CS_X_DIFF3,
  CS_X_DIFF4,
  CS_X_IDENTICAL,
  CS_EXP_EXTEND,
  // Empty reset-position elements, acted on when left.
  CS_RESET_FIRST_PRIMARY_IGNORABLE,
  CS_RESET_LAST_PRIMARY_IGNORABLE,
  CS_RESET_FIRST_SECONDARY_IGNORABLE,
  CS_RESET_LAST_SECONDARY_IGNORABLE,
  CS_RESET_FIRST_TERTIARY_IGNORABLE,
  CS_RESET_LAST_TERTIARY_IGNORABLE,
  CS_RESET_FIRST_TRAILING,
  CS_RESET_LAST_TRAILING,
  CS_RESET_FIRST_VARIABLE,
  CS_RESET_LAST_VARIABLE,
  CS_RESET_FIRST_NON_IGNORABLE,
  CS_RESET_LAST_NON_IGNORABLE,
};

struct section {
  const char *path;
  int state;
};

// Joined to the names below by literal concatenation, so COLL "id" is
// "charsets/charset/collation/id".
#define CHARSET "charsets/charset/"
#define COLL CHARSET "collation/"

// CS_MISC rows have no action, but listing them keeps cs_enter from reporting them as unknown. The
// parser enters attributes the same way as elements, so "charsets/charset/name" matches both a
// name attribute of charset and a name element inside it.
const section kSections[] = {
    {"xml", CS_MISC},
    {"xml/version", CS_MISC},
    {"xml/encoding", CS_MISC},
    {"charsets", CS_MISC},
    {"charsets/max-id", CS_MISC},
    {"charsets/description", CS_MISC},
    {"charsets/charset", CS_CHARSET},
    {CHARSET "primary-id", CS_PRIMARY_ID},
    {CHARSET "binary-id", CS_BINARY_ID},
    {CHARSET "name", CS_CSNAME},
    {CHARSET "family", CS_FAMILY},
    {CHARSET "description", CS_CSDESCRIPT},
    {CHARSET "alias", CS_MISC},
    {CHARSET "ctype", CS_MISC},
    {CHARSET "ctype/map", CS_CTYPEMAP},
    {CHARSET "upper", CS_MISC},
    {CHARSET "upper/map", CS_UPPERMAP},
    {CHARSET "lower", CS_MISC},
    {CHARSET "lower/map", CS_LOWERMAP},
    {CHARSET "unicode", CS_MISC},
    {CHARSET "unicode/map", CS_UNIMAP},
    {CHARSET "collation", CS_COLLATION},
    {COLL "name", CS_COLNAME},
    {COLL "id", CS_ID},
    {COLL "order", CS_ORDER},
    {COLL "flag", CS_FLAG},
    {COLL "map", CS_COLLMAP},
    {COLL "version", CS_VERSION},
    {COLL "suppress_contractions", CS_SUPPRESS_CONTRACTIONS},
    {COLL "optimize", CS_OPTIMIZE},
    {COLL "shift-after-method", CS_SHIFT_AFTER_METHOD},
    {COLL "settings", CS_MISC},
    {COLL "settings/strength", CS_ST_STRENGTH},
    {COLL "settings/alternate", CS_ST_ALTERNATE},
    {COLL "settings/backwards", CS_ST_BACKWARDS},
    {COLL "settings/normalization", CS_ST_NORMALIZATION},
    {COLL "settings/caseLevel", CS_ST_CASE_LEVEL},
    {COLL "settings/caseFirst", CS_ST_CASE_FIRST},
    {COLL "settings/hiraganaQuaternary", CS_ST_HIRAGANA_QUATERNARY},
    {COLL "settings/numeric", CS_ST_NUMERIC},
    {COLL "settings/variableTop", CS_ST_VARIABLE_TOP},
    {COLL "settings/match-boundaries", CS_ST_MATCH_BOUNDARIES},
    {COLL "settings/match-style", CS_ST_MATCH_STYLE},
    {COLL "rules", CS_RULES},
    {COLL "rules/reset", CS_RESET},
    {COLL "rules/reset/before", CS_RESET_BEFORE},
    {COLL "rules/reset/first_primary_ignorable", CS_RESET_FIRST_PRIMARY_IGNORABLE},
    {COLL "rules/reset/last_primary_ignorable", CS_RESET_LAST_PRIMARY_IGNORABLE},
    {COLL "rules/reset/first_secondary_ignorable", CS_RESET_FIRST_SECONDARY_IGNORABLE},
    {COLL "rules/reset/last_secondary_ignorable", CS_RESET_LAST_SECONDARY_IGNORABLE},
    {COLL "rules/reset/first_tertiary_ignorable", CS_RESET_FIRST_TERTIARY_IGNORABLE},
    {COLL "rules/reset/last_tertiary_ignorable", CS_RESET_LAST_TERTIARY_IGNORABLE},
    {COLL "rules/reset/first_trailing", CS_RESET_FIRST_TRAILING},
    {COLL "rules/reset/last_trailing", CS_RESET_LAST_TRAILING},
    {COLL "rules/reset/first_variable", CS_RESET_FIRST_VARIABLE},
    {COLL "rules/reset/last_variable", CS_RESET_LAST_VARIABLE},
    {COLL "rules/reset/first_non_ignorable", CS_RESET_FIRST_NON_IGNORABLE},
    {COLL "rules/reset/last_non_ignorable", CS_RESET_LAST_NON_IGNORABLE},
    {COLL "rules/p", CS_DIFF1},
    {COLL "rules/s", CS_DIFF2},
    {COLL "rules/t", CS_DIFF3},
    {COLL "rules/q", CS_DIFF4},
    {COLL "rules/i", CS_IDENTICAL},
    {COLL "rules/pc", CS_EXP_DIFF1},
    {COLL "rules/sc", CS_EXP_DIFF2},
    {COLL "rules/tc", CS_EXP_DIFF3},
    {COLL "rules/qc", CS_EXP_DIFF4},
    {COLL "rules/ic", CS_EXP_IDENTICAL},
    {COLL "rules/x", CS_EXP_X},
    {COLL "rules/x/context", CS_EXP_CONTEXT},
    {COLL "rules/x/p", CS_X_DIFF1},
    {COLL "rules/x/s", CS_X_DIFF2},
    {COLL "rules/x/t", CS_X_DIFF3},
    {COLL "rules/x/q", CS_X_DIFF4},
    {COLL "rules/x/i", CS_X_IDENTICAL},
    {COLL "rules/x/extend", CS_EXP_EXTEND},
};

#undef COLL
#undef CHARSET

// Rules-text format of each text-to-rules section, in enum order from
// CS_APPEND_FIRST.
const char *const kAppendFormats[] = {
    "[version %.*s]",    "[suppress contractions %.*s]", "[optimize %.*s]",
    "[shift-after-method %.*s]", "[strength %.*s]",     "[alternate %.*s]",
    "[backwards %.*s]",  "[normalization %.*s]",        "[caseLevel %.*s]",
    "[caseFirst %.*s]",  "[hiraganaQ %.*s]",             "[numeric %.*s]",
    "[variableTop %.*s]", "[match-boundaries %.*s]",     "[match-style %.*s]",
    "[before %.*s]",                "<%.*s",
    "<<%.*s",            "<<<%.*s",                      "<<<<%.*s",
    "=%.*s",
};
// Stops the build when a section is added to the range without a format, or the other way round.
// It compares counts only, so the order still has to be kept by hand.
static_assert(sizeof(kAppendFormats) / sizeof(kAppendFormats[0]) == CS_APPEND_LAST - CS_APPEND_FIRST);

// Each "%.*s" takes a length and a pointer, because the texts point into the XML input and have no
// terminating zero.
const char *const kDiffFormats[] = {"<%.*s", "<<%.*s", "<<<%.*s", "<<<<%.*s", "=%.*s"};
// Same order as kDiffFormats, with the context in front of the bar: context "a" and text "b" at
// index 0 give "<a|b".
const char *const kContextFormats[] = {"<%.*s|%.*s", "<<%.*s|%.*s", "<<<%.*s|%.*s",
                                       "<<<<%.*s|%.*s", "=%.*s|%.*s"};
// Indexed by the distance from CS_RESET_FIRST_PRIMARY_IGNORABLE, so a new position needs its text
// at the same place here as in the enum.
const char *const kResetPositions[] = {
    "[first primary ignorable]",   "[last primary ignorable]", "[first secondary ignorable]",
    "[last secondary ignorable]",  "[first tertiary ignorable]", "[last tertiary ignorable]",
    "[first trailing]",            "[last trailing]",          "[first variable]",
    "[last variable]",             "[first non-ignorable]",    "[last non-ignorable]",
};

// The whole path must match, so a parent or a longer path does not select a row. The path need not
// end in a zero byte.
int section_of(const char *path, size_t len) {
  std::string_view p(path, len);
  for (const section &s : kSections)
    if (p == s.path) return s.state;
  return 0;
}

}  // namespace

// Reader state of one description file.
struct vq_cs_file_info {
  // The names, tables and comment up to here and below are the storage that the pointers in cs
  // refer to. The next element of the same kind overwrites them, and they end with
  // vq_parse_charset_xml, so a pointer taken from cs holds good only during the add_collation
  // call.
  char csname[VQ_CS_NAME_SIZE];
  char name[VQ_CS_NAME_SIZE];
  unsigned char ctype[VQ_CS_CTYPE_TABLE_SIZE];
  unsigned char to_lower[VQ_CS_TO_LOWER_TABLE_SIZE];
  unsigned char to_upper[VQ_CS_TO_UPPER_TABLE_SIZE];
  unsigned char sort_order[VQ_CS_SORT_ORDER_TABLE_SIZE];
  uint16_t tab_to_uni[VQ_CS_TO_UNI_TABLE_SIZE];
  char comment[64];
  // Rules text of the current collation, grown through the loader's mem_realloc. The length leaves
  // out the terminating zero. The buffer is reused from one collation to the next and given back
  // when the parse ends.
  char *tailoring;
  size_t tailoring_length;
  size_t tailoring_alloced_length;
  // Context waiting for the next comparison section inside "rules/x"; an empty string means that
  // none is waiting.
  char context[64];
  CHARSET_INFO cs;
  VQ_CHARSET_LOADER *loader;
};

namespace {

// Copies at most size-1 bytes and terminates.
void copy_cut(char *to, size_t size, const char *from, size_t len) {
  // The size must be at least 1, or size - 1 would wrap around. A 64-byte field keeps at most 63
  // bytes of text.
  if (len > size - 1) len = size - 1;
  memcpy(to, from, len);
  to[len] = '\0';
}

// The value is not zero-terminated, so it is copied before strtoul reads it. Text that does not
// start with a number gives 0, and "33x" gives 33.
unsigned long decimal(const char *s, size_t len) {
  char buf[32];
  copy_cut(buf, sizeof(buf), s, len);
  return strtoul(buf, nullptr, 10);
}

// Fills up to `count` table entries from a list of hexadecimal numbers.
template <typename T>
void fill_hex(T *table, size_t count, const char *s, size_t len) {
  const char *e = s + len;
  size_t i = 0;
  // Numbers beyond count are ignored, and a list that is too short leaves the remaining entries as
  // they were.
  while (s < e && i < count) {
    while (s < e && strchr(" \t\r\n", *s) && *s) s++;
    // Blanks after the last number end here; without this test they would add one more entry, with
    // the value 0.
    if (s >= e) break;
    char buf[32];
    size_t n = 0;
    // strchr also finds the zero that ends its own list, so the extra test on *s keeps a zero byte
    // from counting as a blank. Digits that do not fit in buf are dropped but still consumed, so a
    // long number remains one entry.
    while (s < e && !(strchr(" \t\r\n", *s) && *s)) {
      if (n < sizeof(buf) - 1) buf[n++] = *s;
      s++;
    }
    buf[n] = '\0';
    // Base 16 takes the digits with or without a prefix: "0x41" and "41" both store 65. The cast
    // keeps the low bits, so "141" in a byte table also stores 0x41.
    table[i++] = (T)strtoul(buf, nullptr, 16);
  }
}

// Adds one formatted piece to the end of the rules text and answers true when memory runs out.
// Without text2, fmt must take one length and text pair, with it two.
bool tailoring_append(vq_cs_file_info *i, const char *fmt, size_t len, const char *text,
                      size_t len2 = 0, const char *text2 = nullptr) {
  // An upper bound, since strlen(fmt) also counts the "%.*s" itself. For "<%.*s" and one byte of
  // text it asks for 5 + 1 + 1 = 7 bytes, of which "<a" and its zero use 3.
  size_t need = i->tailoring_length + strlen(fmt) + len + len2 + 1;
  if (need > i->tailoring_alloced_length) {
    // The extra 32 KiB lets many short pieces follow without another reallocation.
    size_t size = need + 32 * 1024;
    char *p = static_cast<char *>(i->loader->mem_realloc(i->tailoring, size));
    // The old buffer and its size stay in place on failure, so vq_parse_charset_xml still frees
    // it.
    if (!p) return true;
    i->tailoring = p;
    i->tailoring_alloced_length = size;
  }
  char *dst = i->tailoring + i->tailoring_length;
  size_t room = i->tailoring_alloced_length - i->tailoring_length;
  int n = text2 ? snprintf(dst, room, fmt, (int)len, text, (int)len2, text2)
                : snprintf(dst, room, fmt, (int)len, text);
  // Advances by what was really written, since "%.*s" stops early at a zero byte in the text. The
  // terminating zero is not counted, so the next piece overwrites it.
  if (n > 0) i->tailoring_length += (size_t)n;
  return false;
}

// Length of the character at s: "\u" with hexadecimal digits, a UTF-8
// sequence, or one byte.
size_t scan_one_character(const char *s, const char *e) {
  // Zero is answered only at the end of the text. Elsewhere the result is at least 1, which the
  // per-character loop in cs_value needs to move forward.
  if (s >= e) return 0;
  if (s + 2 < e && s[0] == '\\' && s[1] == 'u' && isxdigit((unsigned char)s[2])) {
    const char *p = s + 2;
    while (p < e && isxdigit((unsigned char)*p)) p++;
    return (size_t)(p - s);
  }
  unsigned char c = (unsigned char)*s;
  // The lead byte alone sets the expected length; a byte that cannot start a sequence, such as
  // 0x80 or 0xC1, counts as one character.
  size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
  if (n > 1) {
    // A sequence cut off by the end of the text, or with a wrong trail byte, falls back to a
    // single byte, so malformed text is still consumed.
    if ((size_t)(e - s) < n) return 1;
    for (size_t k = 1; k < n; k++)
      if (((unsigned char)s[k] & 0xC0) != 0x80) return 1;
  }
  return n;
}

vq_cs_file_info *info_of(VQ_XML_PARSER *p) { return static_cast<vq_cs_file_info *>(p->user_data); }

// Runs before the attributes and text of the element arrive, which makes it the place to reset
// state. An unknown path is reported, but the parse goes on.
int cs_enter(VQ_XML_PARSER *p, const char *path, size_t len) {
  vq_cs_file_info *i = info_of(p);
  int state = section_of(path, len);
  if (!state) {
    i->loader->reporter(1, "Unknown LDML tag: '%.*s'", (int)len, path);
    return VQ_XML_OK;
  }
  switch (state) {
    case CS_CHARSET:
      // Clears the pointers but not the buffers behind them, so a set without, say, an upper map
      // shows a null pointer and not the table of the set before it.
      i->cs = CHARSET_INFO{};
      break;
    case CS_COLLATION:
      // Only the length goes back to 0, the buffer is kept. The context is dropped so that one
      // left over from another collation cannot attach to a rule of this one. Values of the whole
      // set, such as csname, are not touched here.
      i->tailoring_length = 0;
      i->context[0] = '\0';
      i->cs.tailoring = nullptr;
      break;
    case CS_RESET:
      // Starts a rule; the pieces that follow are added in document order. A reset with the
      // attribute before="primary" and the text "a", then a p element with "b", gives " &[before
      // primary]a<b".
      if (tailoring_append(i, " &%.*s", 0, "")) return VQ_XML_ERROR;
      break;
    default:
      break;
  }
  return VQ_XML_OK;
}

int cs_leave(VQ_XML_PARSER *p, const char *path, size_t len) {
  vq_cs_file_info *i = info_of(p);
  int state = section_of(path, len);
  if (state == CS_COLLATION) {
    // A collation without any rules text keeps the null pointer set when it was entered.
    if (i->tailoring_length) {
      i->tailoring[i->tailoring_length] = '\0';
      i->cs.tailoring = i->tailoring;
    }
    // A missing hook counts as success, while a nonzero answer from it ends the whole parse.
    int rc = i->loader->add_collation ? i->loader->add_collation(&i->cs) : 0;
    // The next collation writes into the same buffer, and growing it may move it, so the pointer
    // must not stay in the record.
    i->cs.tailoring = nullptr;
    return rc ? VQ_XML_ERROR : VQ_XML_OK;
  }
  // These elements have no text and so get no value callback; leaving them is the moment to write
  // the position, for example " &[first variable]" after the start made by cs_enter.
  if (state >= CS_RESET_FIRST_PRIMARY_IGNORABLE && state <= CS_RESET_LAST_NON_IGNORABLE) {
    const char *text = kResetPositions[state - CS_RESET_FIRST_PRIMARY_IGNORABLE];
    if (tailoring_append(i, "%.*s", strlen(text), text)) return VQ_XML_ERROR;
  }
  return VQ_XML_OK;
}

int cs_value(VQ_XML_PARSER *p, const char *s, size_t len) {
  vq_cs_file_info *i = info_of(p);
  // The parser keeps the path of the innermost open element or attribute in attr, so the section
  // comes from there and not from the arguments.
  int state = section_of(p->attr.start, (size_t)(p->attr.end - p->attr.start));
  switch (state) {
    case CS_ID:
      i->cs.number = (uint32_t)decimal(s, len);
      break;
    case CS_BINARY_ID:
      i->cs.binary_number = (uint32_t)decimal(s, len);
      break;
    case CS_PRIMARY_ID:
      i->cs.primary_number = (uint32_t)decimal(s, len);
      break;
    case CS_COLNAME:
      copy_cut(i->name, sizeof(i->name), s, len);
      i->cs.name = i->name;
      break;
    case CS_CSNAME:
      copy_cut(i->csname, sizeof(i->csname), s, len);
      i->cs.csname = i->csname;
      break;
    case CS_CSDESCRIPT:
      copy_cut(i->comment, sizeof(i->comment), s, len);
      i->cs.comment = i->comment;
      break;
    case CS_FLAG:
      // A leading part of a word selects it ("bin" means binary).
      if (!strncmp("primary", s, len))
        i->cs.state |= CS_PRIMARY;
      else if (!strncmp("binary", s, len))
        i->cs.state |= CS_BINSORT;
      else if (!strncmp("compiled", s, len))
        i->cs.state |= CS_COMPILED;
      break;
    case CS_UPPERMAP:
      fill_hex(i->to_upper, VQ_CS_TO_UPPER_TABLE_SIZE, s, len);
      i->cs.to_upper = i->to_upper;
      break;
    case CS_LOWERMAP:
      fill_hex(i->to_lower, VQ_CS_TO_LOWER_TABLE_SIZE, s, len);
      i->cs.to_lower = i->to_lower;
      break;
    case CS_UNIMAP:
      fill_hex(i->tab_to_uni, VQ_CS_TO_UNI_TABLE_SIZE, s, len);
      i->cs.tab_to_uni = i->tab_to_uni;
      break;
    case CS_COLLMAP:
      fill_hex(i->sort_order, VQ_CS_SORT_ORDER_TABLE_SIZE, s, len);
      i->cs.sort_order = i->sort_order;
      break;
    case CS_CTYPEMAP:
      fill_hex(i->ctype, VQ_CS_CTYPE_TABLE_SIZE, s, len);
      i->cs.ctype = i->ctype;
      break;
    case CS_RESET:
      if (tailoring_append(i, "%.*s", len, s)) return VQ_XML_ERROR;
      break;
    // Only stored here; the comparison element that follows writes it in front of its own text.
    case CS_EXP_CONTEXT:
      copy_cut(i->context, sizeof(i->context), s, len);
      break;
    case CS_EXP_EXTEND:
      // Goes behind the comparison already written: context "a", p "b" and extend "c" give "<a|b /
      // c".
      if (tailoring_append(i, " / %.*s", len, s)) return VQ_XML_ERROR;
      break;
    case CS_X_DIFF1:
    case CS_X_DIFF2:
    case CS_X_DIFF3:
    case CS_X_DIFF4:
    case CS_X_IDENTICAL: {
      int k = state - CS_X_DIFF1;
      bool failed = i->context[0]
                        ? tailoring_append(i, kContextFormats[k], strlen(i->context), i->context,
                                           len, s)
                        : tailoring_append(i, kDiffFormats[k], len, s);
      // A context serves one comparison only, so it is cleared once used.
      i->context[0] = '\0';
      if (failed) return VQ_XML_ERROR;
      break;
    }
    case CS_EXP_DIFF1:
    case CS_EXP_DIFF2:
    case CS_EXP_DIFF3:
    case CS_EXP_DIFF4:
    case CS_EXP_IDENTICAL: {
      const char *fmt = kDiffFormats[state - CS_EXP_DIFF1];
      const char *e = s + len;
      // Repeats the format for each character, so "abc" in a pc element becomes "<a<b<c".
      while (s < e) {
        size_t n = scan_one_character(s, e);
        if (tailoring_append(i, fmt, n, s)) return VQ_XML_ERROR;
        s += n;
      }
      break;
    }
    default:
      // Other states, CS_MISC and unknown paths among them, fail this range test and their text is
      // ignored.
      if (state >= CS_APPEND_FIRST && state < CS_APPEND_LAST) {
        if (tailoring_append(i, kAppendFormats[state - CS_APPEND_FIRST], len, s))
          return VQ_XML_ERROR;
      }
      break;
  }
  return VQ_XML_OK;
}

// Stands in for a missing reporter, so cs_enter can call it without a null test.
void silent_reporter(int, const char *, ...) {}

}  // namespace

// Answers true on failure, with the place and message in loader->error. Collations handed to
// add_collation before the error are not taken back here. Defaults for missing hooks are written
// into the caller's loader and stay there.
bool vq_parse_charset_xml(VQ_CHARSET_LOADER *loader, const char *buf, size_t len) {
  vq_cs_file_info info{};
  info.loader = loader;
  if (!loader->reporter) loader->reporter = silent_reporter;
  // The two memory hooks are defaulted separately, so a caller that sets only one must choose one
  // that works together with the standard realloc or free.
  if (!loader->mem_realloc) loader->mem_realloc = realloc;
  if (!loader->mem_free) loader->mem_free = free;

  VQ_XML_PARSER p;
  vq_xml_parser_create(&p);
  vq_xml_set_enter_handler(&p, cs_enter);
  vq_xml_set_value_handler(&p, cs_value);
  vq_xml_set_leave_handler(&p, cs_leave);
  vq_xml_set_user_data(&p, &info);
  bool failed = vq_xml_parse(&p, buf, len) != VQ_XML_OK;
  if (failed)
    snprintf(loader->error, sizeof(loader->error), "at line %u pos %u: %s",
             vq_xml_error_lineno(&p) + 1, (unsigned)vq_xml_error_pos(&p), vq_xml_error_string(&p));
  vq_xml_parser_free(&p);
  // The pointer is null when no rules text was ever appended, so a mem_free hook must accept null.
  loader->mem_free(info.tailoring);
  return failed;
}

// Answers 0 on success and 1 on failure. Only a parse error prints a message, and flags is used
// for nothing else. An empty file succeeds without adding a collation.
int vq_read_charset_file(VQ_CHARSET_LOADER *loader, const char *filename, int flags) {
  struct stat st;
  if (stat(filename, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  if ((size_t)st.st_size > kMaxDescriptionFile) return 1;
  size_t len = (size_t)st.st_size;
  // malloc(0) may answer null, which would look like a lack of memory, so at least one byte is
  // requested.
  char *buf = static_cast<char *>(malloc(len ? len : 1));
  if (!buf) return 1;
  FILE *f = fopen(filename, "rb");
  if (!f) {
    free(buf);
    return 1;
  }
  size_t got = fread(buf, 1, len, f);
  fclose(f);
  // After a short read the rest of buf is uninitialized, so nothing is parsed.
  if (got != len) {
    free(buf);
    return 1;
  }
  int rc = 0;
  if (vq_parse_charset_xml(loader, buf, len)) {
    // The error hook ends the line itself.
    vq_printf_error(MYF(flags), "Error while parsing '%s': %s", filename, loader->error);
    rc = 1;
  }
  free(buf);
  return rc;
}
