#include "row_writers.h"

#include <string.h>

#include <vector>

#include "dump_errors.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "table_dump.h"
#include "xml.h"
#include "xml_text.h"

namespace {

constexpr unsigned int BINARY_CHARSET_NUMBER = 63;
constexpr size_t kBinaryIntroLen = 8;  // "_binary "

value_kind kind_of(const NUVRA_FIELD *field) {
  if (field->flags & COLUMN_NUMERIC_FLAG)
    return field->type == NUVRA_TYPE_DECIMAL ? KIND_DECIMAL : KIND_NUMBER;
  return is_blob_column(field) ? KIND_BINARY : KIND_TEXT;
}

// A numeric value the server wrote as a word (inf, -inf, nan) has no SQL
// literal; it is dumped as NULL.
bool is_special_float(const CHARSET_INFO *cs, const char *value) {
  return vq_isalpha(cs, value[0]) || (value[0] == '-' && vq_isalpha(cs, value[1]));
}

// Room for n more bytes plus a terminator at the end of str.
char *dynstr_tail(DYNAMIC_STRING *str, size_t n) {
  if (str->length + n + 1 > str->max_length) dynstr_realloc_checked(str, n + 1);
  return str->str + str->length;
}

// Writes the escaped literal of kind at p (worst case 2 * length + 11 bytes
// with the terminator); returns the bytes written.
size_t put_literal(char *p, value_kind kind, const char *value,
                   unsigned long length, NUVRA *handle, bool hex_blob) {
  size_t n = 0;
  if (kind == KIND_BINARY && hex_blob) {
    p[n++] = '0';
    p[n++] = 'x';
    n += nuvra_hex_string(p + n, value, length);
    return n;
  }
  if (kind == KIND_BINARY) {
    memcpy(p, "_binary ", kBinaryIntroLen);
    n = kBinaryIntroLen;
  }
  p[n++] = '\'';
  n += nuvra_real_escape_string_quote(handle, p + n, value, length, '\'');
  p[n++] = '\'';
  return n;
}

// Worst case of any value form, terminator of the escaping calls included.
size_t literal_room(unsigned long length) {
  return 2 * static_cast<size_t>(length) + kBinaryIntroLen + 3;
}

// Writes the SQL form of one value at p, which must have
// literal_room(length) bytes; returns the bytes written. An empty binary
// value keeps its "_binary" introducer only in one-row statements
// (single_row), as those have always written it.
inline size_t put_value(char *p, value_kind kind, const char *value, unsigned long length,
                        NUVRA *handle, const CHARSET_INFO *cs, bool hex_blob,
                        bool single_row) {
  if (!value) {
    memcpy(p, "NULL", 4);
    return 4;
  }
  if (length == 0) {
    if (single_row && kind == KIND_BINARY) {
      memcpy(p, "_binary ''", 10);
      return 10;
    }
    memcpy(p, "''", 2);
    return 2;
  }
  if (kind == KIND_NUMBER || kind == KIND_DECIMAL) {
    if (is_special_float(cs, value)) {
      memcpy(p, "NULL", 4);
      return 4;
    }
    if (kind == KIND_DECIMAL) {
      p[0] = '\'';
      memcpy(p + 1, value, length);
      p[length + 1] = '\'';
      return length + 2;
    }
    memcpy(p, value, length);
    return length;
  }
  return put_literal(p, kind, value, length, handle, hex_blob);
}

// put_value of a one-row statement, escaped straight into the output
// buffer.
inline void write_value(DUMP_FILE *out, value_kind kind, const char *value,
                        unsigned long length, NUVRA *handle, const CHARSET_INFO *cs,
                        bool hex_blob) {
  char *p = dump_reserve(out, literal_room(length));
  dump_commit(out, put_value(p, kind, value, length, handle, cs, hex_blob, true));
}

// Writes one value of an XML row without checking the stream (the row
// writer checks once per row).
void write_xml_value(DUMP_FILE *out, const xml_field_tags &tags, value_kind kind,
                     const char *value, unsigned long length,
                     const CHARSET_INFO *cs, bool hex_blob,
                     xml_text_rule text_rule) {
  if (!value) {
    dump_write(out, tags.text.data() + tags.nil, tags.text.size() - tags.nil);
    return;
  }
  if (kind == KIND_NUMBER || kind == KIND_DECIMAL) {
    dump_write(out, tags.text.data(), tags.open_len);
    // Unlike the SQL writers (is_special_float), only a leading letter
    // (inf, nan) gives NULL: an element's text is not an expression, so
    // -inf is readable as the server reported it, and documents keep it.
    if (vq_isalpha(cs, value[0]))
      dump_write(out, "NULL", 4);
    else
      dump_write(out, value, length);
  } else if (length > 0 && ((kind == KIND_BINARY && hex_blob) ||
                             !is_xml_text(text_rule, value, length))) {
    // A value that is not XML text (binary bytes, a forbidden control, a
    // byte sequence invalid in the dump's UTF-8) would make the document
    // unreadable: it goes out in the form --hex-blob gives binary values.
    dump_write(out, tags.text.data() + tags.open_len, tags.nil - tags.open_len);
    write_blob_as_hex(out, value, length);
  } else {
    dump_write(out, tags.text.data(), tags.open_len);
    write_quoted_xml(out, value, length, false);
  }
  dump_write(out, "</field>\n", 9);
}

// The forms of print_xml_tag and print_xml_null_tag for one column, made
// once per table instead of once per value.
void render_xml_field_tags(xml_field_tags &tags, xml_source *src, const char *name) {
  std::string quoted;
  if (name) append_quoted_xml(quoted, src, name, strlen(name));
  tags.text = "\t\t<field name=\"" + quoted + "\">";
  tags.open_len = tags.text.size();
  tags.text += "\t\t<field name=\"" + quoted + "\" xsi:type=\"xs:hexBinary\">";
  tags.nil = tags.text.size();
  tags.text += "\t\t<field name=\"" + quoted + "\" xsi:nil=\"true\" />\n";
}

// The three row writers. Each copies what it reads per value into locals
// first: the values are written through char pointers, which could alias
// the writer's fields and would make the compiler read them again per value.

void begin_sql_rows(row_writer &) {}

void begin_xml_rows(row_writer &w) {
  print_xml_tag(w.out, &w.xml, "\t", "\n", "table_data", "name=", w.table->name.c_str(),
                XML_END_OF_ATTRIBUTES);
}

// The worst-case size of a row's list ("(" values ")").
size_t list_room(const row_writer &w, const unsigned long *lengths) {
  const value_kind *kinds = w.kinds.data();
  size_t worst = 2 + w.num_fields;
  for (unsigned int i = 0; i < w.num_fields; i++)
    if (kinds[i] != KIND_SKIP) worst += literal_room(lengths[i]);
  return worst;
}

// Writes a row's list at list, which has list_room bytes; returns its length.
size_t put_row_list(const row_writer &w, char *list, NUVRA_ROW row,
                    const unsigned long *lengths) {
  NUVRA *nuvra = w.nuvra;
  const CHARSET_INFO *cs = w.cs;
  const bool hex_blob = w.hex_blob;
  const unsigned int num_fields = w.num_fields;
  const value_kind *kinds = w.kinds.data();
  size_t n = 0;
  list[n++] = '(';
  bool first = true;
  for (unsigned int i = 0; i < num_fields; i++) {
    if (kinds[i] == KIND_SKIP) continue;
    if (!first) list[n++] = ',';
    first = false;
    n += put_value(list + n, kinds[i], row[i], lengths[i], nuvra, cs, hex_blob, false);
  }
  list[n++] = ')';
  return n;
}

void write_extended_row(row_writer &w, NUVRA_ROW row, const unsigned long *lengths) {
  DUMP_FILE *out = w.out;
  const DYNAMIC_STRING &insert_pat = w.table->insert_pat;
  // The row list is escaped straight into the output buffer, one byte
  // after the current end, where it belongs when it joins the open
  // statement (after its comma). A row that starts a statement is moved
  // up once to make room for the statement's opening text.
  const size_t lead = 2 + insert_pat.length;
  char *p = dump_reserve(out, lead + list_room(w, lengths));
  char *list = p + 1;
  const size_t n = put_row_list(w, list, row, lengths);
  bool end_open;
  if (w.packer.charge_row(n, &end_open)) {
    p[0] = ',';
    dump_commit(out, n + 1);
  } else {
    const size_t prefix = (end_open ? 2 : 0) + insert_pat.length;
    memmove(p + prefix, list, n);
    if (end_open) memcpy(p, ";\n", 2);
    memcpy(p + (end_open ? 2 : 0), insert_pat.str, insert_pat.length);
    dump_commit(out, prefix + n);
  }
}

void finish_extended_rows(row_writer &w) { w.packer.finish(w.out); }

void write_single_row(row_writer &w, NUVRA_ROW row, const unsigned long *lengths) {
  DUMP_FILE *out = w.out;
  NUVRA *nuvra = w.nuvra;
  const CHARSET_INFO *cs = w.cs;
  const bool hex_blob = w.hex_blob;
  const unsigned int num_fields = w.num_fields;
  const value_kind *kinds = w.kinds.data();
  const DYNAMIC_STRING &insert_pat = w.table->insert_pat;
  dump_write(out, insert_pat.str, insert_pat.length);
  bool first = true;
  for (unsigned int i = 0; i < num_fields; i++) {
    if (kinds[i] == KIND_SKIP) continue;
    if (!first) dump_putc(out, ',');
    first = false;
    write_value(out, kinds[i], row[i], lengths[i], nuvra, cs, hex_blob);
  }
  dump_write(out, ");\n", 3);
}

void finish_single_rows(row_writer &) {}

void write_xml_row(row_writer &w, NUVRA_ROW row, const unsigned long *lengths) {
  DUMP_FILE *out = w.out;
  const CHARSET_INFO *cs = w.cs;
  const bool hex_blob = w.hex_blob;
  const xml_text_rule text_rule = w.text_rule;
  const unsigned int num_fields = w.num_fields;
  const value_kind *kinds = w.kinds.data();
  const xml_field_tags *tags = w.xml_tags.data();
  dump_write(out, "\t<row>\n", 7);
  for (unsigned int i = 0; i < num_fields; i++) {
    if (kinds[i] == KIND_SKIP) continue;
    write_xml_value(out, tags[i], kinds[i], row[i], lengths[i], cs, hex_blob, text_rule);
  }
  dump_write(out, "\t</row>\n", 8);
}

void finish_xml_rows(row_writer &w) { dump_puts(w.out, "\t</table_data>\n"); }

}  // namespace

bool is_blob_column(const NUVRA_FIELD *field) {
  if (field->charsetnr != BINARY_CHARSET_NUMBER) return false;
  switch (field->type) {
    case NUVRA_TYPE_BIT:
    case NUVRA_TYPE_STRING:
    case NUVRA_TYPE_VAR_STRING:
    case NUVRA_TYPE_VARCHAR:
    case NUVRA_TYPE_BLOB:
    case NUVRA_TYPE_LONG_BLOB:
    case NUVRA_TYPE_MEDIUM_BLOB:
    case NUVRA_TYPE_TINY_BLOB:
    case NUVRA_TYPE_GEOMETRY:
      return true;
    default:
      return false;
  }
}

void append_extended_value(DYNAMIC_STRING *row, const NUVRA_FIELD *field,
                           const char *value, unsigned long length,
                           NUVRA *handle, const CHARSET_INFO *cs,
                           bool hex_blob) {
  char *p = dynstr_tail(row, literal_room(length));
  row->length += put_value(p, kind_of(field), value, length, handle, cs, hex_blob, false);
  row->str[row->length] = '\0';
}

void write_single_value(DUMP_FILE *out, const NUVRA_FIELD *field,
                        const char *value, unsigned long length,
                        NUVRA *handle, const CHARSET_INFO *cs, bool hex_blob) {
  write_value(out, kind_of(field), value, length, handle, cs, hex_blob);
}

size_t write_row_list(row_writer &w, NUVRA_ROW row, const unsigned long *lengths) {
  char *list = dump_reserve(w.out, list_room(w, lengths));
  const size_t n = put_row_list(w, list, row, lengths);
  dump_commit(w.out, n);
  return n;
}

bool writes_row_lists(const row_writer &w) { return w.write == write_extended_row; }

void extended_insert_packer::start(unsigned long net_buffer_length,
                                   size_t insert_pat_length) {
  limit = net_buffer_length;
  total_length = net_buffer_length;
  init_length = insert_pat_length + 4;
  row_break = false;
}

bool extended_insert_packer::charge_row(size_t row_len, bool *end_open) {
  const unsigned long row_length = row_len + 2;
  *end_open = false;
  if (total_length + row_length < limit) {
    total_length += row_length;
    return true;
  }
  *end_open = row_break;
  total_length = row_length + init_length;
  row_break = true;
  return false;
}

void extended_insert_packer::add_row(DUMP_FILE *out, const char *insert_pat,
                                     size_t insert_pat_len, const char *row,
                                     size_t row_len) {
  bool end_open;
  if (charge_row(row_len, &end_open)) {
    dump_putc(out, ',');
  } else {
    if (end_open) dump_write(out, ";\n", 2);
    dump_write(out, insert_pat, insert_pat_len);
  }
  dump_write(out, row, row_len);
}

void extended_insert_packer::finish(DUMP_FILE *out) {
  if (row_break) dump_write(out, ";\n", 2);
  row_break = false;
}

void init_row_writer(row_writer &w, const dump_settings &opt, NUVRA *nuvra, DUMP_FILE *out,
                     const table_dump &table, const NUVRA_FIELD *fields,
                     unsigned int num_fields) {
  w.out = out;
  w.nuvra = nuvra;
  w.cs = opt.charset_info ? opt.charset_info : &vq_charset_latin1;
  w.hex_blob = opt.opt_hex_blob;
  w.text_rule = xml_text_rule_for(w.cs);
  w.table = &table;
  w.fields = fields;
  w.num_fields = num_fields;
  const std::vector<bool> &real_columns = table.real_columns;
  w.kinds.assign(num_fields, KIND_SKIP);
  for (unsigned int i = 0; i < num_fields; i++)
    if (i >= real_columns.size() || real_columns[i]) w.kinds[i] = kind_of(&fields[i]);
  if (opt.opt_xml) {
    w.xml = xml_source_for(w.cs, "table", table.db.c_str(), table.name.c_str());
    w.xml_tags.assign(num_fields, xml_field_tags());
    for (unsigned int i = 0; i < num_fields; i++)
      if (w.kinds[i] != KIND_SKIP) render_xml_field_tags(w.xml_tags[i], &w.xml, fields[i].name);
    w.begin = begin_xml_rows;
    w.write = write_xml_row;
    w.finish = finish_xml_rows;
  } else if (opt.opt_extended_insert) {
    w.begin = begin_sql_rows;
    w.write = write_extended_row;
    w.finish = finish_extended_rows;
    w.packer.start(opt.opt_net_buffer_length, table.insert_pat.length);
  } else {
    w.begin = begin_sql_rows;
    w.write = write_single_row;
    w.finish = finish_single_rows;
  }
}
