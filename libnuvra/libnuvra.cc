// Convenience calls around statements: escaping, hexadecimal strings,
// listing tables and databases, flushing, server and client versions.
#include <stdlib.h>
#include <string.h>

#include "../sql-common/client_internal.h"
#include "errmsg.h"
#include "m_ctype.h"
#include "nuvra.h"

// Wraps the command and escaping routines in small calls for applications. The escaping calls pick
// a routine by the server's SQL mode, the list calls build a "show" statement in a local buffer,
// send it and hand back the stored result, and the version calls turn dotted text into one number
// through read_number.
unsigned long nuvra_real_escape_string_quote(NUVRA *h, char *to, const char *from,
                                             unsigned long length, char quote) {
  // Backslash does not escape inside backticks, nor in strings once the server reports
  // SRV_NO_BACKSLASH_ESCAPES, so these cases take the routine that works on the quote character.
  if (quote == '`' || (h->server_status & SRV_NO_BACKSLASH_ESCAPES))
    return static_cast<uint32_t>(
        escape_quotes_for_nuvra(h->charset, to, 0, from, length, quote));
  return static_cast<uint32_t>(escape_string_for_nuvra(h->charset, to, 0, from, length));
}

unsigned long nuvra_real_escape_string(NUVRA *h, char *to, const char *from,
                                       unsigned long length) {
  if (h->server_status & SRV_NO_BACKSLASH_ESCAPES) {
    set_nuvra_extended_error(h, CR_INSECURE_API_ERR, unknown_sqlstate,
                             ER_CLIENT(CR_INSECURE_API_ERR), "nuvra_real_escape_string",
                             "nuvra_real_escape_string_quote");
    // The quote character is not known here, so this mode is refused; callers must test for ~0UL
    // before using the result as a length.
    return ~0UL;
  }
  return nuvra_real_escape_string_quote(h, to, from, length, '\'');
}

unsigned long nuvra_escape_string(char *to, const char *from, unsigned long length) {
  return static_cast<uint32_t>(
      escape_string_for_nuvra(default_charset_info, to, 0, from, length));
}

unsigned long nuvra_hex_string(char *to, const char *from, unsigned long length) {
  static const char digits[] = "0123456789ABCDEF";
  char *start = to;
  // Each byte gives two digits, high half first: 0x4F becomes "4F". The target needs 2 * length +
  // 1 bytes; the answer leaves out the terminator.
  for (const char *end = from + length; from < end; from++) {
    unsigned char c = static_cast<unsigned char>(*from);
    *to++ = digits[c >> 4];
    *to++ = digits[c & 0x0F];
  }
  *to = '\0';
  return static_cast<unsigned long>(to - start);
}

namespace {

// "show ..." with " like '<wild>'" appended; the pattern is cut to fit the
// statement buffer and then ends with "%".
void append_wild(char *to, char *end, const char *wild) {
  end -= 5;  // room for "%'" and the terminator
  if (wild && wild[0]) {
    to = stpcpy(to, " like '");
    while (*wild && to < end) {
      // An escaped character takes two bytes in one round, so the text can pass end by one; the
      // five bytes held back cover that too.
      if (*wild == '\\' || *wild == '\'') *to++ = '\\';
      *to++ = *wild++;
    }
    if (*wild) *to++ = '%';
    to[0] = '\'';
    to[1] = '\0';
  }
}

NUVRA_RES *list_with_pattern(NUVRA *h, const char *stmt, const char *wild) {
  char buff[255];
  char *p = stpcpy(buff, stmt);
  append_wild(p, buff + sizeof(buff), wild);
  if (nuvra_query(h, buff)) return nullptr;
  return nuvra_store_result(h);
}

// Reads one decimal number and moves past the separator that ends it.
unsigned long read_number(const char **pos) {
  char *end;
  unsigned long v = strtoul(*pos, &end, 10);
  *pos = *end ? end + 1 : end;
  return v;
}

}  // namespace

NUVRA_RES *nuvra_list_tables(NUVRA *h, const char *wild) {
  return list_with_pattern(h, "show tables", wild);
}

NUVRA_RES *nuvra_list_dbs(NUVRA *h, const char *wild) {
  return list_with_pattern(h, "show databases", wild);
}

int nuvra_refresh(NUVRA *h, unsigned int options) {
  // Just the low eight bits travel: options 0x101 is sent as 0x01.
  unsigned char bits = static_cast<unsigned char>(options & 0xFF);
  return simple_command(h, COM_REFRESH, &bits, 1, false) ? 1 : 0;
}

const char *nuvra_get_server_info(NUVRA *h) { return h->server_version; }

unsigned long nuvra_get_server_version(NUVRA *h) {
  // There is no version text before a connection exists; 0 then means an error, recorded in the
  // handle.
  if (!h->server_version) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return 0;
  }
  const char *pos = h->server_version;
  unsigned long major = read_number(&pos);
  unsigned long minor = read_number(&pos);
  unsigned long version = strtoul(pos, nullptr, 10);
  // "8.0.36-log" gives 8 * 10000 + 0 * 100 + 36 = 80036; strtoul stops at the "-".
  return major * 10000 + minor * 100 + version;
}

const char *nuvra_get_host_info(NUVRA *h) { return h->host_info; }
unsigned int nuvra_get_proto_info(NUVRA *h) { return h->protocol_version; }
const char *nuvra_get_client_info(void) { return nuvra_client_version_text; }

unsigned long nuvra_get_client_version(void) {
  const char *pos = nuvra_client_version_text;
  unsigned long major = read_number(&pos);
  unsigned long minor = read_number(&pos);
  return major * 10000 + minor * 100 + strtoul(pos, nullptr, 10);
}

const char *nuvra_character_set_name(NUVRA *h) { return h->charset->csname; }
unsigned int nuvra_thread_safe(void) { return 1; }
bool nuvra_embedded(void) { return false; }
