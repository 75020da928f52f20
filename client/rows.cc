#include "rows.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "dump_settings.h"
#include "m_ctype.h"
#include "quoting.h"
#include "special_tables.h"
#include "structure.h"
#include "tab.h"
#include "xml.h"

namespace {

constexpr unsigned int BINARY_CHARSET_NUMBER = 63;
constexpr size_t kBinaryIntroLen = 8;  // "_binary "

// How one column's values are written, decided once per table.
enum value_kind : unsigned char {
  KIND_SKIP,     // generated column: no value in the dump
  KIND_NUMBER,   // unquoted (inf/nan become NULL)
  KIND_DECIMAL,  // old DECIMAL: quoted digits
  KIND_BINARY,   // binary string: _binary '...' or 0x...
  KIND_TEXT,     // string literal
};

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

// Writes the extended-INSERT form of one value at p, which must have
// literal_room(length) bytes; returns the bytes written.
size_t put_value(char *p, value_kind kind, const char *value,
                 unsigned long length, NUVRA *handle, const CHARSET_INFO *cs,
                 bool hex_blob) {
  if (!value) {
    memcpy(p, "NULL", 4);
    return 4;
  }
  if (length == 0) {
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

void write_value(DUMP_FILE *out, value_kind kind, const char *value,
                 unsigned long length, NUVRA *handle, const CHARSET_INFO *cs,
                 bool hex_blob) {
  if (!value) {
    dump_write(out, "NULL", 4);
  } else if (length == 0) {
    // One-row statements keep the introducer of an empty binary value.
    if (kind == KIND_BINARY)
      dump_write(out, "_binary ''", 10);
    else
      dump_write(out, "''", 2);
  } else if (kind == KIND_NUMBER || kind == KIND_DECIMAL) {
    if (is_special_float(cs, value)) {
      dump_write(out, "NULL", 4);
    } else if (kind == KIND_DECIMAL) {
      dump_putc(out, '\'');
      dump_write(out, value, length);
      dump_putc(out, '\'');
    } else {
      dump_write(out, value, length);
    }
  } else {
    char *p = dump_reserve(out, literal_room(length));
    dump_commit(out, put_literal(p, kind, value, length, handle, hex_blob));
  }
}

void write_xml_value(DUMP_FILE *out, const NUVRA_FIELD *field, value_kind kind,
                     const char *value, unsigned long length,
                     const CHARSET_INFO *cs) {
  if (!value) {
    print_xml_null_tag(out, "\t\t", "field name=", field->name, "\n");
    return;
  }
  if (kind == KIND_NUMBER || kind == KIND_DECIMAL) {
    print_xml_tag(out, "\t\t", "", "field", "name=", field->name,
                  XML_END_OF_ATTRIBUTES);
    if (vq_isalpha(cs, value[0]))
      dump_puts(out, "NULL");
    else
      dump_write(out, value, length);
  } else if (kind == KIND_BINARY && g_dump.opt_hex_blob && length > 0) {
    print_xml_tag(out, "\t\t", "", "field", "name=", field->name, "xsi:type=",
                  "xs:hexBinary", XML_END_OF_ATTRIBUTES);
    print_blob_as_hex(out, value, length);
  } else {
    print_xml_tag(out, "\t\t", "", "field", "name=", field->name,
                  XML_END_OF_ATTRIBUTES);
    print_quoted_xml(out, value, length, false);
  }
  dump_puts(out, "</field>\n");
  check_io(out);
}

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
  row->length += put_value(p, kind_of(field), value, length, handle, cs, hex_blob);
  row->str[row->length] = '\0';
}

void write_single_value(DUMP_FILE *out, const NUVRA_FIELD *field,
                        const char *value, unsigned long length,
                        NUVRA *handle, const CHARSET_INFO *cs, bool hex_blob) {
  write_value(out, kind_of(field), value, length, handle, cs, hex_blob);
}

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

void dump_table(char *table, char *db) {
  NUVRA *nuvra = g_dump.nuvra;
  DUMP_FILE *out = g_dump.md_result_file;
  char table_type[TABLE_TYPE_LEN] = "";
  char ignore_flag = 0;
  std::vector<bool> real_columns;

  const unsigned int num_fields =
      get_table_structure(table, db, table_type, &ignore_flag, real_columns);

  if (strcmp(table_type, "VIEW") == 0) return;
  if (replication_metadata_tables(db, table)) return;
  if (g_dump.opt_no_data) {
    verbose_msg("-- Skipping dump data for table '%s', --no-data was used\n", table);
    return;
  }
  if (ignore_flag & IGNORE_ROWS) {
    verbose_msg("-- Warning: Skipping data for table '%s' because it's of type %s\n",
                table, table_type);
    return;
  }
  if (num_fields == 0) {
    verbose_msg("-- Skipping dump data for table '%s', it has no fields\n", table);
    return;
  }

  const std::string result_table = quote_name_str(table, true);
  const std::string opt_quoted_table = quote_name_str(table, false);
  verbose_msg("-- Sending SELECT query...\n");

  if (g_dump.opt_tab) {
    dump_table_to_tab_file(table, db, result_table.c_str(), order_by);
    return;
  }

  {
    print_comment_with_name(out, false, "\n--\n-- Dumping data for table %s\n--\n",
                            result_table.c_str());
  }
  std::string query_string = "SELECT /*!40001 SQL_NO_CACHE */ * FROM ";
  query_string += result_table;
  if (g_dump.opt_where) {
    print_comment_with_name(out, false, "-- WHERE:  %s\n", g_dump.opt_where);
    query_string += " WHERE ";
    query_string += g_dump.opt_where;
  } else if (sys_routines_left_out(db, table)) {
    // The routines of sys, which --all-databases leaves out.
    query_string += " WHERE db != 'sys'";
  }
  if (order_by) {
    print_comment_with_name(out, false, "-- ORDER BY:  %s\n", order_by);
    query_string += " ORDER BY ";
    query_string += order_by;
  }
  if (!g_dump.opt_xml && !g_dump.opt_compact) {
    dump_putc(out, '\n');
    check_io(out);
  }

  // A failed SELECT has been reported through the policy already; when the
  // run goes on, the table is left without rows.
  if (nuvra_query_with_error_report(nuvra, nullptr, query_string.c_str())) {
    DB_error(nuvra, "when retrieving data from server");
    return;
  }
  NUVRA_RES *res = g_dump.opt_quick ? nuvra_use_result(nuvra)
                                    : nuvra_store_result(nuvra);
  if (!res) {
    DB_error(nuvra, "when retrieving data from server");
    return;
  }
  verbose_msg("-- Retrieving rows...\n");

  if (nuvra_num_fields(res) != num_fields) {
    fprintf(stderr, "%s: Error in field count for table: %s !  Aborting.\n",
            vq_progname, result_table.c_str());
    fflush(stderr);
    nuvra_free_result(res);
    maybe_exit(3);
    return;
  }

  const NUVRA_FIELD *fields = nuvra_fetch_fields(res);
  if (!fields) {
    nuvra_free_result(res);
    die(3, "Not enough fields from table %s! Aborting.\n", result_table.c_str());
  }
  std::vector<value_kind> kinds(num_fields);
  for (unsigned int i = 0; i < num_fields; i++)
    kinds[i] = (i < real_columns.size() && !real_columns[i]) ? KIND_SKIP
                                                             : kind_of(&fields[i]);

  const bool xml = g_dump.opt_xml;
  const bool extended = !xml && g_dump.opt_extended_insert;
  const bool hex_blob = g_dump.opt_hex_blob;
  const CHARSET_INFO *cs =
      g_dump.charset_info ? g_dump.charset_info : &vq_charset_latin1;
  const DYNAMIC_STRING &insert_pat = g_dump.insert_pat;

  if (!xml) {
    if (g_dump.opt_add_locks)
      dump_printf(out, "LOCK TABLES %s WRITE;\n", opt_quoted_table.c_str());
    if (g_dump.opt_disable_keys)
      dump_printf(out, "/*!40000 ALTER TABLE %s DISABLE KEYS */;\n",
                  opt_quoted_table.c_str());
    if (g_dump.opt_no_autocommit) dump_puts(out, "set autocommit=0;\n");
  } else {
    print_xml_tag(out, "\t", "\n", "table_data", "name=", table,
                  XML_END_OF_ATTRIBUTES);
  }
  check_io(out);

  extended_insert_packer packer;
  packer.start(g_dump.opt_net_buffer_length, insert_pat.length);
  unsigned long rownr = 0;

  while (NUVRA_ROW row = nuvra_fetch_row(res)) {
    const unsigned long *lengths = nuvra_fetch_lengths(res);
    rownr++;
    if (extended) {
      // The row list is escaped straight into the output buffer, one byte
      // after the current end, where it belongs when it joins the open
      // statement (after its comma). A row that starts a statement is moved
      // up once to make room for the statement's opening text.
      const size_t lead = 2 + insert_pat.length;
      size_t worst = 2 + num_fields;
      for (unsigned int i = 0; i < num_fields; i++)
        if (kinds[i] != KIND_SKIP) worst += literal_room(lengths[i]);
      char *p = dump_reserve(out, lead + worst);
      char *list = p + 1;
      size_t n = 0;
      list[n++] = '(';
      bool first = true;
      for (unsigned int i = 0; i < num_fields; i++) {
        if (kinds[i] == KIND_SKIP) continue;
        if (!first) list[n++] = ',';
        first = false;
        n += put_value(list + n, kinds[i], row[i], lengths[i], nuvra, cs, hex_blob);
      }
      list[n++] = ')';
      bool end_open;
      if (packer.charge_row(n, &end_open)) {
        p[0] = ',';
        dump_commit(out, n + 1);
      } else {
        const size_t prefix = (end_open ? 2 : 0) + insert_pat.length;
        memmove(p + prefix, list, n);
        if (end_open) memcpy(p, ";\n", 2);
        memcpy(p + (end_open ? 2 : 0), insert_pat.str, insert_pat.length);
        dump_commit(out, prefix + n);
      }
    } else if (!xml) {
      dump_write(out, insert_pat.str, insert_pat.length);
      bool first = true;
      for (unsigned int i = 0; i < num_fields; i++) {
        if (kinds[i] == KIND_SKIP) continue;
        if (!first) dump_putc(out, ',');
        first = false;
        write_value(out, kinds[i], row[i], lengths[i], nuvra, cs, hex_blob);
      }
      dump_write(out, ");\n", 3);
    } else {
      dump_puts(out, "\t<row>\n");
      for (unsigned int i = 0; i < num_fields; i++) {
        if (kinds[i] == KIND_SKIP) continue;
        write_xml_value(out, &fields[i], kinds[i], row[i], lengths[i], cs);
      }
      dump_puts(out, "\t</row>\n");
    }
    check_io(out);
  }

  if (!xml)
    packer.finish(out);
  else
    dump_puts(out, "\t</table_data>\n");
  dump_file_flush(out);
  check_io(out);

  if (nuvra_errno(nuvra)) {
    char buf[200];
    snprintf(buf, sizeof(buf), "%s: Error %d: %s when dumping table %s at row: %ld\n",
             vq_progname, nuvra_errno(nuvra), nuvra_error(nuvra),
             result_table.c_str(), static_cast<long>(rownr));
    fputs(buf, stderr);
    fflush(stderr);
    nuvra_free_result(res);
    maybe_exit(3);
    return;
  }

  if (!xml) {
    if (g_dump.opt_disable_keys)
      dump_printf(out, "/*!40000 ALTER TABLE %s ENABLE KEYS */;\n",
                  opt_quoted_table.c_str());
    if (g_dump.opt_add_locks) dump_puts(out, "UNLOCK TABLES;\n");
    if (g_dump.opt_no_autocommit) dump_puts(out, "commit;\n");
    check_io(out);
  }
  nuvra_free_result(res);
}
