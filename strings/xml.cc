// Path-based XML parser (see include/vq_xml.h).
//
// The lexer works on byte classes only, so any byte string is safe input: a
// byte it does not understand becomes an "unknown token" and ends the parse
// with an error, never a read outside the input.

#include "vq_xml.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Punctuation tokens have their own character as value, so scan can return the byte it read. The
// letters cannot clash with them, because scan does this only for the bytes in "?=/<>!".
enum xml_lex {
  LEX_EOF = 'E',
  LEX_STRING = 'S',
  LEX_IDENT = 'I',
  LEX_CDATA = 'D',
  LEX_COMMENT = 'C',
  LEX_TEXT = 'T',
  LEX_UNKNOWN = 'U',
  LEX_EXCLAM = '!',
  LEX_SLASH = '/',
  LEX_LT = '<',
  LEX_EQ = '=',
  LEX_GT = '>',
  LEX_QUESTION = '?'
};

// The half-open range from beg to end points into the input; it is neither copied nor
// zero-terminated.
struct xml_token {
  const char *beg;
  const char *end;
};

constexpr unsigned char kSpace = 1;
constexpr unsigned char kNameStart = 2;
constexpr unsigned char kNameChar = 4;

// Built at compile time. Bytes from 0x80 up count as name starts, so UTF-8 names pass without
// being decoded. Digits, '-' and '.' can only continue a name: "a1" is one identifier, while the
// "1" of "1a" comes out as LEX_UNKNOWN.
struct ByteClasses {
  unsigned char c[256];
  constexpr ByteClasses() : c() {
    c[0x09] = c[0x0A] = c[0x0D] = c[0x20] = kSpace;
    for (int i = 0; i < 256; i++) {
      bool start = i == ':' || i == '_' || (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i >= 0x80;
      bool name = start || i == '-' || i == '.' || (i >= '0' && i <= '9');
      if (start) c[i] |= kNameStart;
      if (name) c[i] |= kNameChar;
    }
  }
};
constexpr ByteClasses kClasses;

// The cast matters where char is signed: bytes from 0x80 up would otherwise be negative indexes.
inline bool is_space(char ch) { return kClasses.c[(unsigned char)ch] & kSpace; }
inline bool is_name_start(char ch) { return kClasses.c[(unsigned char)ch] & kNameStart; }
inline bool is_name_char(char ch) { return kClasses.c[(unsigned char)ch] & kNameChar; }

const char *lex2str(int lex) {
  switch (lex) {
    case LEX_EOF: return "END-OF-INPUT";
    case LEX_STRING: return "STRING";
    case LEX_IDENT: return "IDENT";
    case LEX_CDATA: return "CDATA";
    case LEX_COMMENT: return "COMMENT";
    case LEX_TEXT: return "TEXT";
    case LEX_EXCLAM: return "'!'";
    case LEX_SLASH: return "'/'";
    case LEX_LT: return "'<'";
    case LEX_EQ: return "'='";
    case LEX_GT: return "'>'";
    case LEX_QUESTION: return "'?'";
    default: return "unknown token";
  }
}

void trim(xml_token *a) {
  while (a->beg < a->end && is_space(*a->beg)) a->beg++;
  while (a->end > a->beg && is_space(a->end[-1])) a->end--;
}

bool starts_with(const VQ_XML_PARSER *p, const char *s) {
  size_t n = strlen(s);
  return (size_t)(p->end - p->cur) >= n && memcmp(p->cur, s, n) == 0;
}

// Finds `s` in [from, end); answers its start or null.
const char *find(const char *from, const char *end, const char *s) {
  size_t n = strlen(s);
  for (const char *q = from; q + n <= end; q++)
    if (memcmp(q, s, n) == 0) return q;
  return nullptr;
}

// Reads the next token, skipping whitespace before it, and moves p->cur past it. Except at the end
// of the input, cur moves on by at least one byte, so loops over scan come to an end.
int scan(VQ_XML_PARSER *p, xml_token *a) {
  while (p->cur < p->end && is_space(*p->cur)) p->cur++;
  if (p->cur >= p->end) {
    a->beg = a->end = p->end;
    return LEX_EOF;
  }
  a->beg = p->cur;
  a->end = p->cur;
  if (starts_with(p, "<!--")) {
    // The search starts behind the opening mark, so the dashes of "<!-->" do not also close it. A
    // comment that is never closed takes the rest of the input.
    const char *e = find(p->cur + 4, p->end, "-->");
    p->cur = e ? e + 3 : p->end;
    a->end = p->cur;
    return LEX_COMMENT;
  }
  if (starts_with(p, "<![CDATA[")) {
    // The token is the text between the marks, untrimmed and with any markup in it left alone.
    // Without a closing mark it runs to the end of the input.
    const char *content = p->cur + 9;
    const char *e = find(content, p->end, "]]>");
    a->beg = content;
    a->end = e ? e : p->end;
    p->cur = e ? e + 3 : p->end;
    return LEX_CDATA;
  }
  char ch = *p->cur;
  // strchr also matches the zero that ends its list, so a zero byte in the input has to be
  // excluded separately.
  if (strchr("?=/<>!", ch) && ch != '\0') {
    p->cur++;
    a->end = p->cur;
    return (unsigned char)ch;
  }
  // The string ends at the same kind of quote, so the other kind may occur inside. The token
  // leaves out the quotes and is trimmed whatever the parser's flags are: "  a b " gives a b. A
  // missing closing quote makes it run to the end of the input.
  if (ch == '"' || ch == '\'') {
    p->cur++;
    while (p->cur < p->end && *p->cur != ch) p->cur++;
    a->beg = a->beg + 1;
    a->end = p->cur;
    if (p->cur < p->end) p->cur++;
    trim(a);
    return LEX_STRING;
  }
  if (is_name_start(ch)) {
    while (p->cur < p->end && is_name_char(*p->cur)) p->cur++;
    a->end = p->cur;
    return LEX_IDENT;
  }
  p->cur++;
  a->end = p->cur;
  return LEX_UNKNOWN;
}

// Formats with a single "%s" simply ignore arg2. A message too long for errstr is cut.
void set_error(VQ_XML_PARSER *p, const char *format, const char *arg1, const char *arg2 = nullptr) {
  snprintf(p->errstr, sizeof(p->errstr), format, arg1, arg2);
}

// Makes room for `extra` more bytes of path (plus a separator).
bool path_reserve(VQ_XML_PARSER *p, size_t extra) {
  size_t used = (size_t)(p->attr.end - p->attr.start);
  // The 2 stands for the '/' and the terminating zero: a path of 10 bytes and a name of 5 need 17.
  if (used + extra + 2 <= p->attr.buffer_size) return true;
  size_t size = p->attr.buffer_size * 2 + extra + 2;
  char *buf;
  // The first buffer is part of the parser struct and must not reach realloc, so its content is
  // copied to a new block. Later growth can use realloc.
  if (p->attr.buffer == p->attr.static_buffer) {
    buf = static_cast<char *>(malloc(size));
    if (buf) memcpy(buf, p->attr.static_buffer, used);
  } else {
    buf = static_cast<char *>(realloc(p->attr.buffer, size));
  }
  if (!buf) return false;
  p->attr.buffer = buf;
  p->attr.buffer_size = size;
  // The path may now live in another block, so start and end are set anew. Pointers taken into the
  // path before this call are stale.
  p->attr.start = buf;
  p->attr.end = buf + used;
  return true;
}

// Appends a name to the path and then calls the handler: "a" plus "b" becomes "a/b", and the
// outermost name gets no slash. The handler receives the whole path, or just "b" with
// VQ_XML_FLAG_RELATIVE_NAMES.
int enter(VQ_XML_PARSER *p, const char *name, size_t len) {
  if (!path_reserve(p, len)) {
    set_error(p, "%s", "out of memory");
    return VQ_XML_ERROR;
  }
  if (p->attr.end > p->attr.start) *p->attr.end++ = '/';
  // Taken after path_reserve, which may have moved the buffer.
  const char *own = p->attr.end;
  memcpy(p->attr.end, name, len);
  p->attr.end += len;
  *p->attr.end = '\0';
  if (!p->enter) return VQ_XML_OK;
  if (p->flags & VQ_XML_FLAG_RELATIVE_NAMES) return p->enter(p, own, len);
  return p->enter(p, p->attr.start, (size_t)(p->attr.end - p->attr.start));
}

int value(VQ_XML_PARSER *p, const char *text, size_t len) {
  return p->value ? p->value(p, text, len) : VQ_XML_OK;
}

// Copies at most 31 bytes of a name for a message.
void cut_name(char *out, const char *name, size_t len) {
  if (len > 31) len = 31;
  memcpy(out, name, len);
  out[len] = '\0';
}

// Leaves the innermost element. With a name (a closing tag), the name must be
// that element's.
int leave(VQ_XML_PARSER *p, const char *name, size_t len) {
  char *e = p->attr.end;
  char *s = e;
  while (s > p->attr.start && s[-1] != '/') s--;
  size_t glen = (size_t)(e - s);
  // Attributes and tags that close themselves pass null, as they have no closing name to compare.
  if (name) {
    if (glen != len || memcmp(s, name, len) != 0) {
      char want[32], got[32];
      cut_name(got, name, len);
      // An empty innermost name means that no element is open, so this closing tag has no partner.
      if (glen) {
        cut_name(want, s, glen);
        set_error(p, "'</%s>' unexpected ('</%s>' wanted)", got, want);
      } else {
        set_error(p, "'</%s>' unexpected (END-OF-INPUT wanted)", got);
      }
      return VQ_XML_ERROR;
    }
  }
  int rc = VQ_XML_OK;
  // Called before the path is shortened, so the handler still sees the element that is being left.
  if (p->leave) {
    if (p->flags & VQ_XML_FLAG_RELATIVE_NAMES)
      rc = p->leave(p, s, glen);
    else
      rc = p->leave(p, p->attr.start, (size_t)(e - p->attr.start));
  }
  // Drops the last name together with its slash: "a/b" becomes "a". For the outermost element s is
  // the start, and the path becomes empty.
  p->attr.end = s > p->attr.start ? s - 1 : s;
  *p->attr.end = '\0';
  return rc;
}

// One tag, from just after its "<".
int parse_tag(VQ_XML_PARSER *p) {
  xml_token a;
  int lex = scan(p, &a);
  if (lex == LEX_SLASH) {
    lex = scan(p, &a);
    if (lex != LEX_IDENT) {
      set_error(p, "%s unexpected (ident wanted)", lex2str(lex));
      return VQ_XML_ERROR;
    }
    if (leave(p, a.beg, (size_t)(a.end - a.beg)) != VQ_XML_OK) return VQ_XML_ERROR;
    lex = scan(p, &a);
    if (lex != LEX_GT) {
      set_error(p, "%s unexpected ('>' wanted)", lex2str(lex));
      return VQ_XML_ERROR;
    }
    return VQ_XML_OK;
  }

  bool exclam = false, question = false;
  // A declaration such as "<!DOCTYPE x>" runs through the same code as an element, with x as an
  // attribute that has no value.
  if (lex == LEX_EXCLAM) {
    exclam = true;
    lex = scan(p, &a);
  } else if (lex == LEX_QUESTION) {
    question = true;
    lex = scan(p, &a);
  }
  if (lex != LEX_IDENT) {
    set_error(p, "%s unexpected (ident or '/' wanted)", lex2str(lex));
    return VQ_XML_ERROR;
  }
  p->current_node_type = VQ_XML_NODE_TAG;
  if (enter(p, a.beg, (size_t)(a.end - a.beg)) != VQ_XML_OK) return VQ_XML_ERROR;

  lex = scan(p, &a);
  // An attribute is handled like a child element: b="1" in element a enters "a/b", delivers the
  // value 1 and leaves again. During these calls current_node_type is VQ_XML_NODE_ATTR, which lets
  // a handler tell the two apart.
  while (lex == LEX_IDENT || lex == LEX_STRING) {
    xml_token b;
    int next = scan(p, &b);
    if (next == LEX_EQ) {
      next = scan(p, &b);
      if (next != LEX_IDENT && next != LEX_STRING) {
        set_error(p, "%s unexpected (ident or string wanted)", lex2str(next));
        return VQ_XML_ERROR;
      }
      p->current_node_type = VQ_XML_NODE_ATTR;
      if (enter(p, a.beg, (size_t)(a.end - a.beg)) != VQ_XML_OK ||
          value(p, b.beg, (size_t)(b.end - b.beg)) != VQ_XML_OK || leave(p, nullptr, 0) != VQ_XML_OK)
        return VQ_XML_ERROR;
      lex = scan(p, &a);
    } else {
      p->current_node_type = VQ_XML_NODE_ATTR;
      if (enter(p, a.beg, (size_t)(a.end - a.beg)) != VQ_XML_OK || leave(p, nullptr, 0) != VQ_XML_OK)
        return VQ_XML_ERROR;
      // The token read to look for '=' is already the next attribute or the end of the tag, so it
      // is carried over; another scan here would lose it.
      lex = next;
      a = b;
    }
  }
  p->current_node_type = VQ_XML_NODE_TAG;

  // "<a/>" has no closing tag to come, so the element is left here.
  if (lex == LEX_SLASH) {
    if (leave(p, nullptr, 0) != VQ_XML_OK) return VQ_XML_ERROR;
    lex = scan(p, &a);
  }
  // A tag opened with "<?" must also end with "?>", and it is left at once because no closing tag
  // follows.
  if (question) {
    if (lex != LEX_QUESTION) {
      set_error(p, "%s unexpected ('?' wanted)", lex2str(lex));
      return VQ_XML_ERROR;
    }
    if (leave(p, nullptr, 0) != VQ_XML_OK) return VQ_XML_ERROR;
    lex = scan(p, &a);
  }
  if (lex != LEX_GT) {
    set_error(p, "%s unexpected ('>' wanted)", lex2str(lex));
    return VQ_XML_ERROR;
  }
  // A "<!" declaration has no closing tag either, so it is left once its '>' has been seen.
  if (exclam && leave(p, nullptr, 0) != VQ_XML_OK) return VQ_XML_ERROR;
  return VQ_XML_OK;
}

}  // namespace

// The path pointers refer to a buffer inside the struct itself, so a created parser must not be
// copied or moved as plain bytes. Flags and handlers are cleared here and have to be set
// afterwards.
void vq_xml_parser_create(VQ_XML_PARSER *p) {
  memset(p, 0, sizeof(*p));
  p->attr.buffer = p->attr.static_buffer;
  p->attr.buffer_size = sizeof(p->attr.static_buffer);
  p->attr.start = p->attr.end = p->attr.buffer;
}

// Going back to the built-in buffer means that a second call frees nothing.
void vq_xml_parser_free(VQ_XML_PARSER *p) {
  if (p->attr.buffer != p->attr.static_buffer) free(p->attr.buffer);
  p->attr.buffer = p->attr.start = p->attr.end = p->attr.static_buffer;
  p->attr.buffer_size = sizeof(p->attr.static_buffer);
}

// A handler that answers anything but VQ_XML_OK ends the parse; one that is not set is skipped.
void vq_xml_set_enter_handler(VQ_XML_PARSER *p, vq_xml_callback action) { p->enter = action; }
void vq_xml_set_value_handler(VQ_XML_PARSER *p, vq_xml_callback action) { p->value = action; }
void vq_xml_set_leave_handler(VQ_XML_PARSER *p, vq_xml_callback action) { p->leave = action; }
void vq_xml_set_user_data(VQ_XML_PARSER *p, void *user_data) { p->user_data = user_data; }

// The text needs no terminating zero, but it must outlive the parse if the error position is asked
// for, since vq_xml_error_pos and vq_xml_error_lineno read it again. The path and message are
// reset first, while handlers and flags are kept.
int vq_xml_parse(VQ_XML_PARSER *p, const char *text, size_t length) {
  p->attr.end = p->attr.start;
  *p->attr.end = '\0';
  p->errstr[0] = '\0';
  p->beg = p->cur = text;
  p->end = text + length;

  while (p->cur < p->end) {
    if (*p->cur == '<') {
      xml_token a;
      int lex = scan(p, &a);
      if (lex == LEX_COMMENT) continue;
      if (lex == LEX_CDATA) {
        p->current_node_type = VQ_XML_NODE_TEXT;
        if (value(p, a.beg, (size_t)(a.end - a.beg)) != VQ_XML_OK) return VQ_XML_ERROR;
        continue;
      }
      if (parse_tag(p) != VQ_XML_OK) return VQ_XML_ERROR;
    } else {
      xml_token a;
      a.beg = p->cur;
      while (p->cur < p->end && *p->cur != '<') p->cur++;
      a.end = p->cur;
      // Whitespace between elements is trimmed to nothing and then causes no callback. With the
      // flag set it is delivered like other text.
      if (!(p->flags & VQ_XML_FLAG_SKIP_TEXT_NORMALIZATION)) trim(&a);
      if (a.beg != a.end) {
        p->current_node_type = VQ_XML_NODE_TEXT;
        if (value(p, a.beg, (size_t)(a.end - a.beg)) != VQ_XML_OK) return VQ_XML_ERROR;
      }
    }
  }
  // A path that is not empty here means that an element was never closed.
  if (p->attr.end != p->attr.start) {
    snprintf(p->errstr, sizeof(p->errstr), "%s", "unexpected END-OF-INPUT");
    return VQ_XML_ERROR;
  }
  return VQ_XML_OK;
}

const char *vq_xml_error_string(const VQ_XML_PARSER *p) { return p->errstr; }

// Counts bytes, not characters, from the start of the line to p->cur, which stands just behind the
// last token read.
size_t vq_xml_error_pos(const VQ_XML_PARSER *p) {
  const char *s = p->cur;
  while (s > p->beg && s[-1] != '\n') s--;
  return (size_t)(p->cur - s);
}

// Counts from zero: an error on the first line gives 0, so vq_parse_charset_xml adds 1 for its
// message.
unsigned int vq_xml_error_lineno(const VQ_XML_PARSER *p) {
  unsigned int n = 0;
  for (const char *s = p->beg; s < p->cur; s++)
    if (*s == '\n') n++;
  return n;
}
