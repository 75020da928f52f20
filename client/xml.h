#ifndef CLIENT_XML_H
#define CLIENT_XML_H

// The writers of the XML document form of the dump (--xml). Every writer
// checks the stream for write errors after writing (check_io). Texts are
// taken to be in the dump's character set and are written byte for byte
// apart from the escapes each writer names.
//
// The writers that take an xml_source (xml_text.h) check every text of the
// server's they write (attribute names and values, CDATA, comments) with
// its rule: one that fails is written with the characters XML 1.0 cannot
// carry replaced, and the source's object gets its warning on standard
// error (once). Texts that pass are written exactly as before. A null
// source stands for texts of the program's own, which are not checked.

#include <stddef.h>

#include <string>

#include "dump_errors.h"
#include "xml_text.h"

struct st_nuvra_res;

constexpr const char *XML_END_OF_ATTRIBUTES = nullptr;

// Writes length bytes of str with <, >, & and " as entities; with
// is_attribute_name a space is also written as "_".
void print_quoted_xml(DUMP_FILE *xml_file, const char *str, size_t len,
                      bool is_attribute_name);

// The first of <, >, & and " in [str, end), or end when there is none.
// Reads only inside the range.
const char *find_xml_special(const char *str, const char *end);

// print_quoted_xml without the final check_io, for writers that check once
// per unit of output (a row).
void write_quoted_xml(DUMP_FILE *xml_file, const char *str, size_t len,
                      bool is_attribute_name);

// Appends len bytes of str to to, checked against src and escaped as
// print_quoted_xml escapes text (no attribute-name rule).
void append_quoted_xml(std::string &to, xml_source *src, const char *str, size_t len);

// Writes an element start: sbeg (the indent), "<", tag_name, then for each
// pair of attribute name (with its "=", e.g. "name=") and value a space,
// the name, and the value escaped in double quotes; then ">" and line_end.
// The pairs end with a null attribute name: pass XML_END_OF_ATTRIBUTES
// (a null of the type the variable arguments are read as).
void print_xml_tag(DUMP_FILE *xml_file, xml_source *src, const char *sbeg, const char *line_end,
                   const char *tag_name, const char *first_attribute_name,
                   ...);

// Writes a nil field: sbeg, "<", stag_atr (e.g. "field name="), the escaped
// sval in double quotes, " xsi:nil=\"true\" />", line_end.
void print_xml_null_tag(DUMP_FILE *xml_file, xml_source *src, const char *sbeg,
                        const char *stag_atr, const char *sval,
                        const char *line_end);

// Writes the current row of tableRes as element row_name with one attribute
// per non-NULL column; the column named str_create (or none) becomes a CDATA
// content instead. row is the row last fetched from tableRes.
void print_xml_row(DUMP_FILE *xml_file, xml_source *src, const char *row_name,
                   st_nuvra_res *tableRes, char ***row,
                   const char *str_create);

// Writes "<![CDATA[\n", the text with "]]>" split, "\n]]>\n".
void print_xml_cdata(DUMP_FILE *xml_file, xml_source *src, const char *str,
                     unsigned long len);

// Writes "<!-- ", the len bytes of comment_string with every "-" that is
// followed by another "-" left out, " -->\n".
void print_xml_comment(DUMP_FILE *xml_file, xml_source *src, size_t len,
                       const char *comment_string);

// Writes each of the len bytes of str as two upper-case hexadecimal digits.
void print_blob_as_hex(DUMP_FILE *output_file, const char *str, unsigned long len);

// print_blob_as_hex without the final check_io.
void write_blob_as_hex(DUMP_FILE *output_file, const char *str, unsigned long len);

#endif
