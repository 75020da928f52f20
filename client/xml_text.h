#ifndef CLIENT_XML_TEXT_H
#define CLIENT_XML_TEXT_H

// Whether a value can be written as the text of an XML 1.0 element. The XML
// document declares no encoding, so parsers read it as UTF-8; a value that
// fails the test is written in hexadecimal instead, so that the document
// stays readable by every parser.

#include <stddef.h>

#include <string>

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

// Appends the len bytes at str to *to with every character that rule
// rejects replaced: by U+FFFD under the UTF-8 rules, by '?' under
// CONTROLS_ONLY. A well-formed character XML 1.0 forbids (a control, U+FFFE,
// U+FFFF, a four-byte character under the utf8 rule) is one replacement;
// so is a lead byte with the continuation bytes that fit it before the
// sequence breaks off, and any other stray byte. The result always passes
// rule; text that passes is appended unchanged. Returns the number of
// replacements.
size_t append_xml_text_replaced(xml_text_rule rule, const char *str, size_t len,
                                std::string *to);

// Whose texts an XML writer writes, for the texts that are not row values
// (names, comments, definitions, options): the rule they must pass, that of
// the dump's character set, and the object they belong to, which the
// warning names when one of them has to be changed. One per object written;
// the strings must outlive it.
struct xml_source {
  xml_text_rule rule = xml_text_rule::CONTROLS_ONLY;
  const char *kind = "";       // "database", "table", "trigger", "a comment", ...
  const char *db = nullptr;    // the object's database, or null
  const char *name = nullptr;  // the object's name, or null
  bool warned = false;         // its warning was given
};

// The source for the object `kind` `db`.`name` in a dump written in cs.
xml_source xml_source_for(const CHARSET_INFO *cs, const char *kind, const char *db,
                          const char *name);

// The warning for a text of src's object that was changed, as one line
// with the program name in front, the names shown with their unprintable
// characters replaced.
std::string xml_changed_text_warning(const xml_source &src);

#endif
