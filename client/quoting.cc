/*
 * Rewrites names and values so they can stand in the dump as SQL identifiers, LIKE patterns,
 * comment text or string literals. The identifier and LIKE forms each have one writer that checks
 * no bounds; a caller-buffer function and a std::string function sit on top of it. Comment text
 * starts in a per-thread area and moves to the heap once it outgrows that, so its owner has to
 * remember which of the two it holds.
 */
#include "quoting.h"

#include <cstdlib>
#include <cstring>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "vq_sys.h"

namespace {

// Holds a comment-safe name of up to NAME_MAX_BYTES bytes without an
// allocation; one per thread, so that a result is never overwritten by
// another thread's call.
thread_local char comment_safe_area[NAME_MAX_BYTES + 1];
constexpr size_t kCommentSafeGrowth = 2048;

const CHARSET_INFO *name_charset(const dump_run &run) {
  return run.opt.charset_info ? run.opt.charset_info : &vq_charset_latin1;
}

bool plain_byte(const CHARSET_INFO *cs, char c) {
  return c == '_' || c == '$' || vq_isalnum(cs, c);
}

// An empty name has no byte that fails the test, so it stays unquoted unless force or the quoting
// option asks for quotes.
bool needs_quotes(const dump_run &run, std::string_view name, bool force) {
  if (force || run.opt.opt_quote_names) return true;
  const CHARSET_INFO *cs = name_charset(run);
  for (char c : name)
    if (!plain_byte(cs, c)) return true;
  return false;
}

// Writes the quoted form of name at to; returns the end (before the NUL).
char *write_quoted(std::string_view name, char q, char *to) {
  *to++ = q;
  for (char c : name) {
    // Doubling keeps a quote inside the name from closing it: a`b becomes `a``b`.
    if (c == q) *to++ = q;
    *to++ = c;
  }
  *to++ = q;
  *to = '\0';
  return to;
}

char *write_like(std::string_view name, char *to) {
  *to++ = '\'';
  for (char c : name) {
    if (c == '\\') {
      // The C literal's eight backslashes are four bytes, since both the SQL string and the LIKE
      // pattern treat a backslash as an escape.
      memcpy(to, "\\\\\\\\", 4);
      to += 4;
      continue;
    }
    if (c == '\'' || c == '_' || c == '%') *to++ = '\\';
    *to++ = c;
  }
  *to++ = '\'';
  *to = '\0';
  return to;
}

}  // namespace

char identifier_quote_char(const dump_run &run) {
  return (run.compatible_mode & COMPATIBLE_ANSI_QUOTES_MASK) ? '"' : '`';
}

bool is_plain_name(const dump_run &run, const char *name) {
  const CHARSET_INFO *cs = name_charset(run);
  for (const char *p = name; *p; p++)
    if (!plain_byte(cs, *p)) return false;
  return true;
}

// buffer stays untouched when no quoting is needed, so callers must use the returned pointer.
const char *quote_name(const dump_run &run, const char *name, char *buffer, bool force) {
  std::string_view n(name);
  if (!needs_quotes(run, n, force)) return name;
  write_quoted(n, identifier_quote_char(run), buffer);
  return buffer;
}

std::string quote_name_str(const dump_run &run, std::string_view name, bool force) {
  if (!needs_quotes(run, name, force)) return std::string(name);
  std::string out(quote_name_size(name.size()), '\0');
  char *end = write_quoted(name, identifier_quote_char(run), out.data());
  // Cuts the worst-case size to what was written: ab reserves 7 bytes and keeps 4.
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

char *quote_for_like(const char *name, char *buffer) {
  write_like(name, buffer);
  return buffer;
}

std::string quote_for_like_str(std::string_view name) {
  std::string out(quote_for_like_size(name.size()), '\0');
  char *end = write_like(name, out.data());
  out.resize(static_cast<size_t>(end - out.data()));
  return out;
}

char *fix_identifier_with_newline(const char *name, bool *freemem) {
  *freemem = false;
  char *buf = comment_safe_area;
  size_t capacity = NAME_MAX_BYTES;
  size_t used = 0;
  if (name) {
    for (const char *p = name; *p; p++) {
      size_t needed = used + (*p == '\n' ? 4 : 1);
      if (needed > capacity) {
        // Rounds up to a multiple strictly above needed, leaving room to grow: 193 gives 2048, and
        // 2048 gives 4096. The terminator is not counted, hence the + 1 when allocating.
        capacity = needed / kCommentSafeGrowth * kCommentSafeGrowth + kCommentSafeGrowth;
        char *bigger;
        if (!*freemem) {
          // The thread's area cannot be passed to realloc, so the first move allocates and copies
          // by hand.
          bigger = static_cast<char *>(vq_malloc(capacity + 1, MYF(VQ_WME | VQ_FAE)));
          memcpy(bigger, buf, used);
          *freemem = true;
        } else {
          bigger = static_cast<char *>(vq_realloc(buf, capacity + 1, MYF(VQ_WME | VQ_FAE)));
        }
        buf = bigger;
      }
      buf[used++] = *p;
      if (*p == '\n') {
        memcpy(buf + used, "-- ", 3);
        used += 3;
      }
    }
  }
  buf[used] = '\0';
  return buf;
}

const char *get_table_key(const char *entry, size_t *length) {
  *length = strlen(entry);
  return entry;
}

// heap_ must stay declared before text_: its initializer then runs first and cannot reset the flag
// this call sets.
comment_safe_name::comment_safe_name(const char *name)
    : text_(fix_identifier_with_newline(name, &heap_)) {}

comment_safe_name::~comment_safe_name() {
  if (heap_) free(text_);
}

void print_comment_with_name(DUMP_FILE *f, bool is_error, const char *format,
                             const char *name) {
  comment_safe_name safe(name);
  print_comment(f, is_error, format, safe.c_str());
}

std::string escape_literal_text(NUVRA *handle, std::string_view text) {
  // Room for every byte escaped to two, plus the terminator.
  std::string out(2 * text.size() + 1, '\0');
  const unsigned long n = nuvra_real_escape_string_quote(
      handle, out.data(), text.data(), static_cast<unsigned long>(text.size()), '\'');
  out.resize(n == static_cast<unsigned long>(-1) ? 0 : n);
  return out;
}
