#include "xml.h"

#include <cstdarg>
#include <cstring>

#include "nuvra.h"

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

// Writes str without the final check_io, for writers that check once at
// their end.
void write_quoted_xml(DUMP_FILE *xml_file, const char *str, size_t len,
                      bool is_attribute_name) {
  // Runs of ordinary bytes go out in one copy: this is on the row path.
  const char *run = str;
  const char *end = str + len;
  for (const char *p = str; p < end; p++) {
    const char *entity = xml_replacement(*p, is_attribute_name);
    if (!entity) continue;
    dump_write(xml_file, run, static_cast<size_t>(p - run));
    dump_puts(xml_file, entity);
    run = p + 1;
  }
  dump_write(xml_file, run, static_cast<size_t>(end - run));
}

void write_xml_cdata(DUMP_FILE *xml_file, const char *str, unsigned long len) {
  static const char kEnd[] = "]]>";
  dump_puts(xml_file, "<![CDATA[\n");
  const char *run = str;
  const char *end = str + len;
  // "]]>" would end the section early: it is split across two sections, the
  // first ending after "]]", the next starting with ">".
  for (const char *p = str; p + 3 <= end;) {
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

void print_xml_tag(DUMP_FILE *xml_file, const char *sbeg, const char *line_end,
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
      write_quoted_xml(xml_file, attribute_value, strlen(attribute_value), false);
    dump_putc(xml_file, '"');
  }
  va_end(args);

  dump_putc(xml_file, '>');
  dump_puts(xml_file, line_end);
  check_io(xml_file);
}

void print_xml_null_tag(DUMP_FILE *xml_file, const char *sbeg,
                        const char *stag_atr, const char *sval,
                        const char *line_end) {
  dump_puts(xml_file, sbeg);
  dump_putc(xml_file, '<');
  dump_puts(xml_file, stag_atr);
  dump_putc(xml_file, '"');
  if (sval) write_quoted_xml(xml_file, sval, strlen(sval), false);
  dump_puts(xml_file, "\" xsi:nil=\"true\" />");
  dump_puts(xml_file, line_end);
  check_io(xml_file);
}

void print_xml_row(DUMP_FILE *xml_file, const char *row_name,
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
    write_quoted_xml(xml_file, field->name, strlen(field->name), true);
    dump_puts(xml_file, "=\"");
    write_quoted_xml(xml_file, values[i], len, false);
    dump_putc(xml_file, '"');
  }

  if (create_stmt && create_stmt_len > 0) {
    dump_puts(xml_file, ">\n");
    write_xml_cdata(xml_file, create_stmt, create_stmt_len);
    dump_puts(xml_file, "\t\t</");
    dump_puts(xml_file, row_name);
    dump_puts(xml_file, ">\n");
  } else {
    dump_puts(xml_file, " />\n");
  }
  check_io(xml_file);
}

void print_xml_cdata(DUMP_FILE *xml_file, const char *str, unsigned long len) {
  write_xml_cdata(xml_file, str, len);
  check_io(xml_file);
}

void print_xml_comment(DUMP_FILE *xml_file, size_t len,
                       const char *comment_string) {
  dump_puts(xml_file, "<!-- ");
  // A "--" may not occur inside an XML comment: of every run of dashes only
  // the last one is kept.
  const char *run = comment_string;
  const char *end = comment_string + len;
  for (const char *p = comment_string; p < end; p++) {
    if (*p == '-' && p + 1 < end && p[1] == '-') {
      dump_write(xml_file, run, static_cast<size_t>(p - run));
      run = p + 1;
    }
  }
  dump_write(xml_file, run, static_cast<size_t>(end - run));
  dump_puts(xml_file, " -->\n");
  check_io(xml_file);
}

void print_blob_as_hex(DUMP_FILE *output_file, const char *str, unsigned long len) {
  static const char digits[] = "0123456789ABCDEF";
  // Converted straight into the stream's buffer: one reservation per value.
  char *p = dump_reserve(output_file, 2 * static_cast<size_t>(len));
  for (unsigned long i = 0; i < len; i++) {
    unsigned char c = static_cast<unsigned char>(str[i]);
    p[2 * i] = digits[c >> 4];
    p[2 * i + 1] = digits[c & 15];
  }
  dump_commit(output_file, 2 * static_cast<size_t>(len));
  check_io(output_file);
}
