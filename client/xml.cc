#include "xml.h"

// Stub: the XML writers are not implemented yet and write nothing, except
// print_blob_as_hex, which the SQL row writer needs as well.

void print_quoted_xml(DUMP_FILE *, const char *, size_t, bool) {}

void print_xml_tag(DUMP_FILE *, const char *, const char *, const char *,
                   const char *, ...) {}

void print_xml_null_tag(DUMP_FILE *, const char *, const char *, const char *,
                        const char *) {}

void print_xml_row(DUMP_FILE *, const char *, st_nuvra_res *, char ***,
                   const char *) {}

void print_xml_cdata(DUMP_FILE *, const char *, unsigned long) {}

void print_xml_comment(DUMP_FILE *, size_t, const char *) {}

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
