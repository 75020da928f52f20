#ifndef CLIENT_XML_TEXT_H
#define CLIENT_XML_TEXT_H

// Whether a value can be written as the text of an XML 1.0 element. The XML
// document declares no encoding, so parsers read it as UTF-8; a value that
// fails the test is written in hexadecimal instead, so that the document
// stays readable by every parser.

#include <stddef.h>

#include "m_ctype.h"

// What the test demands, decided once from the dump's character set.
enum class xml_text_rule : unsigned char {
  // Any other set: only the C0 control characters XML 1.0 forbids (every
  // byte below 0x20 but tab, line feed and carriage return) fail. Bytes of
  // 0x80 and above pass unchecked: in such a dump they are the set's own
  // characters, which a parser reading UTF-8 may reject anyway.
  CONTROLS_ONLY,
  // utf8: well-formed characters of one to three bytes (no overlong forms),
  // without the forbidden controls, the surrogates U+D800..U+DFFF and the
  // non-characters U+FFFE and U+FFFF, none of which XML 1.0 admits.
  UTF8,
  // utf8mb4: as utf8, plus the four-byte characters up to U+10FFFF.
  UTF8MB4,
};

// The rule for a dump written in character set cs (null: latin1's rule).
xml_text_rule xml_text_rule_for(const CHARSET_INFO *cs);

// True when the len bytes at str (not zero-terminated, may hold NUL bytes)
// pass rule; an empty value always passes. Reads only inside the range and
// allocates nothing.
bool is_xml_text(xml_text_rule rule, const char *str, size_t len);

#endif
