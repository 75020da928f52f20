// The column listing both structure paths read, and the column-listing
// path: the CREATE TABLE statement (or the XML table_structure element)
// rebuilt from the column listing, the index listing and the table status.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "owned_result.h"
#include "quoting.h"
#include "session.h"
#include "structure.h"
#include "structure_stage.h"
#include "tab.h"
#include "table_dump.h"
#include "table_status.h"
#include "xml.h"

namespace {

// Server error number of a listing that does not apply to a view.
constexpr unsigned int ER_WRONG_OBJECT = 1347;

// Positions in a column listing row.
enum { COL_FIELD = 0, COL_TYPE = 1, COL_NULL = 2, COL_DEFAULT = 4, COL_EXTRA = 5 };

bool is_generated_column(const char *extra) {
  return extra && (strcmp(extra, "STORED GENERATED") == 0 ||
                   strcmp(extra, "VIRTUAL GENERATED") == 0);
}

bool generated(NUVRA_RES *listing, NUVRA_ROW row) {
  return nuvra_num_fields(listing) > COL_EXTRA && is_generated_column(row[COL_EXTRA]);
}

// Runs the column listing again after scanning it for generated columns:
// the listing is read twice so that the second read starts at its first row.
// Returns true when some column is generated. On failure *result is null.
bool scan_generated_columns(const dump_run &run, NUVRA_RES **result, const std::string &query) {
  bool found = false;
  while (NUVRA_ROW row = nuvra_fetch_row(*result)) {
    if (generated(*result, row)) found = true;
  }
  nuvra_free_result(*result);
  *result = nullptr;
  if (nuvra_query_with_error_report(run.nuvra, result, query.c_str())) *result = nullptr;
  return found;
}

// The table's columns from INFORMATION_SCHEMA.COLUMNS, under the names of
// the server's own column listing.
std::string information_schema_columns(const structure_writer &w) {
  // The aliases are quoted because Null, Key and Default are keywords; the
  // rows come in column order so that they line up with SELECT *.
  std::string query =
      "SELECT COLUMN_NAME AS `Field`, COLUMN_TYPE AS `Type`, "
      "IS_NULLABLE AS `Null`, COLUMN_KEY AS `Key`, "
      "COLUMN_DEFAULT AS `Default`, EXTRA AS `Extra`, "
      "COLUMN_COMMENT AS `Comment` FROM INFORMATION_SCHEMA.COLUMNS WHERE "
      "TABLE_SCHEMA = '";
  // Both names go in as string literals escaped for the connection.
  query += escape_literal_text(w.run.nuvra, w.t.db);
  query += "' AND TABLE_NAME = '";
  query += escape_literal_text(w.run.nuvra, w.t.name);
  query += "' ORDER BY ORDINAL_POSITION";
  return query;
}

// The start of the rebuilt statement: the comment, the DROP statement and
// "CREATE TABLE name (", or the XML element start. False after a reported
// failure to open the schema file.
bool write_rebuilt_head(structure_writer &w) {
  const dump_settings &opt = w.opt;
  const table_dump &t = w.t;
  if (!open_schema_file(w.run, t.name.c_str(), t.db.c_str(), &w.sql_file)) return false;
  DUMP_FILE *sql_file = w.sql_file;
  print_comment_with_name(sql_file, false, "\n--\n-- Table structure for table %s\n--\n\n",
                          t.result_table.c_str());
  if (opt.opt_add_drop_table && !opt.opt_xml)
    dump_printf(sql_file, "DROP TABLE IF EXISTS %s;\n", t.result_table.c_str());
  if (opt.opt_xml)
    print_xml_tag(sql_file, &w.xml, "\t", "\n", "table_structure", "name=", t.name.c_str(),
                  XML_END_OF_ATTRIBUTES);
  else
    dump_printf(sql_file, "CREATE TABLE %s (\n", t.result_table.c_str());
  check_io(sql_file);
  return true;
}

// One column of the rebuilt statement: its definition, or a "field"
// element in XML mode.
void write_column_definition(structure_writer &w, NUVRA_RES *listing, NUVRA_ROW row,
                             const std::string &quoted, bool first) {
  DUMP_FILE *sql_file = w.sql_file;
  if (w.opt.opt_xml) {
    print_xml_row(sql_file, &w.xml, "field", listing, &row, nullptr);
    return;
  }
  if (!first) dump_puts(sql_file, ",\n");
  const unsigned long *lengths = nuvra_fetch_lengths(listing);
  const unsigned int nf = nuvra_num_fields(listing);
  const char *type = nf > COL_TYPE && row[COL_TYPE] ? row[COL_TYPE] : "";
  if (w.opt.opt_allow_keywords)
    dump_printf(sql_file, "  %s.%s %s", w.t.result_table.c_str(), quoted.c_str(), type);
  else
    dump_printf(sql_file, "  %s %s", quoted.c_str(), type);
  if (nf > COL_DEFAULT && row[COL_DEFAULT]) {
    dump_puts(sql_file, " DEFAULT ");
    unescape(w.run.nuvra, sql_file, row[COL_DEFAULT], lengths[COL_DEFAULT]);
  }
  // The column listing says "NO" for a column that takes no NULL (older
  // listings said it with an empty text).
  if (nf > COL_NULL && row[COL_NULL] && (!row[COL_NULL][0] || strcmp(row[COL_NULL], "NO") == 0))
    dump_puts(sql_file, " NOT NULL");
  if (nf > COL_EXTRA && row[COL_EXTRA] && row[COL_EXTRA][0])
    dump_printf(sql_file, " %s", row[COL_EXTRA]);
  check_io(sql_file);
}

// The index listing. XML mode always takes the column-listing path, views
// included, and the server answers a view's listing with ER_WRONG_OBJECT:
// in XML mode that answer is expected and handled by the caller, so it is
// not reported (the report would end an XML dump at its first view). Any
// other failure, and a view reached in SQL mode (a fallback after an error),
// is reported as the checked query call does. Returns 0 with *result set,
// or 1 with *result null.
int query_index_listing(const structure_writer &w, NUVRA_RES **result) {
  NUVRA *nuvra = w.run.nuvra;
  const std::string query = "show keys from " + w.t.result_table;
  *result = nullptr;
  if (nuvra_query(nuvra, query.c_str()) == 0 && (*result = nuvra_store_result(nuvra)))
    return 0;
  if (w.opt.opt_xml && nuvra_errno(nuvra) == ER_WRONG_OBJECT) return 1;
  maybe_die(2, "Couldn't execute '%s': %s (%d)", query.c_str(), nuvra_error(nuvra),
            static_cast<int>(nuvra_errno(nuvra)));
  return 1;
}

// The number of the index named PRIMARY among the indexes of the listing
// (rows whose position in the index is 1, counted from 1), or a number no
// index reaches.
unsigned int primary_index_number(NUVRA_RES *keys) {
  unsigned int primary_key = ~0u, keynr = 0;
  while (NUVRA_ROW row = nuvra_fetch_row(keys)) {
    if (row[3] && atoi(row[3]) == 1) {
      keynr++;
      if (primary_key == ~0u && row[2] && strcmp(row[2], "PRIMARY") == 0) primary_key = keynr;
    }
  }
  nuvra_data_seek(keys, 0);
  return primary_key;
}

// The index clauses of the rebuilt statement and its closing parenthesis,
// or one "key" element per index column in XML mode.
void write_index_clauses(structure_writer &w, NUVRA_RES *keys) {
  DUMP_FILE *sql_file = w.sql_file;
  const bool xml = w.opt.opt_xml;
  const unsigned int primary_key = primary_index_number(keys);
  unsigned int keynr = 0;
  while (NUVRA_ROW row = nuvra_fetch_row(keys)) {
    if (xml) {
      print_xml_row(sql_file, &w.xml, "key", keys, &row, nullptr);
      continue;
    }
    const char *key_name = row[2] ? row[2] : "";
    if (row[3] && atoi(row[3]) == 1) {
      if (keynr++) dump_putc(sql_file, ')');
      if (row[1] && atoi(row[1]))
        dump_printf(sql_file, ",\n  KEY %s (", quote_name_str(w.run, key_name, false).c_str());
      else if (keynr == primary_key)
        dump_puts(sql_file, ",\n  PRIMARY KEY (");
      else
        dump_printf(sql_file, ",\n  UNIQUE %s (", quote_name_str(w.run, key_name, false).c_str());
    } else {
      dump_putc(sql_file, ',');
    }
    dump_puts(sql_file, quote_name_str(w.run, row[4] ? row[4] : "", false).c_str());
    if (row[7]) dump_printf(sql_file, " (%s)", row[7]);
  }
  if (!xml) {
    if (keynr) dump_putc(sql_file, ')');
    dump_puts(sql_file, "\n)");
  }
  check_io(sql_file);
}

// With --create-options, the table options from the table status: the
// "/*! engine=... */" clause, or the "options" element in XML mode.
void write_table_options(structure_writer &w) {
  NUVRA *nuvra = w.run.nuvra;
  DUMP_FILE *sql_file = w.sql_file;
  NUVRA_ROW row = nullptr;
  owned_result status(
      read_table_status(w.run, w.t.name.c_str(), w.t.result_table.c_str(), &row));
  NUVRA_RES *result = status.get();
  if (!result) return;
  if (w.opt.opt_xml) {
    print_xml_row(sql_file, &w.xml, "options", result, &row, nullptr);
  } else {
    dump_puts(sql_file, "/*!");
    print_value(nuvra, sql_file, result, row, "engine=", "Engine", 0);
    print_value(nuvra, sql_file, result, row, "", "Create_options", 0);
    print_value(nuvra, sql_file, result, row, "comment=", "Comment", 1);
    dump_puts(sql_file, " */");
    check_io(sql_file);
  }
}

// The indexes and table options of the rebuilt statement. False after a
// failure that ends the structure (reported).
bool write_keys_and_options(structure_writer &w) {
  DUMP_FILE *sql_file = w.sql_file;
  NUVRA *nuvra = w.run.nuvra;
  NUVRA_RES *keys = nullptr;
  if (query_index_listing(w, &keys)) {
    if (nuvra_errno(nuvra) != ER_WRONG_OBJECT) {
      print_message_in_order("%s: Can't get keys for table %s (%s)\n", vq_progname,
                             w.t.result_table.c_str(), nuvra_error(nuvra));
      return false;
    }
    // Not a base table (a view). In XML the element says so. In SQL the
    // statement is closed as it stands, without index or option clauses,
    // so that the dump stays replayable: the view is recreated as a table
    // of its columns, and a warning says so.
    if (w.opt.opt_xml) {
      dump_puts(sql_file, "\t\t<options Comment=\"view\" />\n");
    } else {
      dump_puts(sql_file, "\n)");
      print_message_in_order(
          "%s: Warning: %s is not a base table; its structure is "
          "written as a table of its columns\n",
          vq_progname, w.t.result_table.c_str());
    }
    return true;
  }
  owned_result owned_keys(keys);
  if (nuvra_num_fields(keys) < 8) {
    // Not the index listing this code reads (column 7 is the prefix).
    owned_keys.reset();
    maybe_die(2, "Can't get keys for table %s (unexpected result of the index listing)",
              w.t.result_table.c_str());
    return false;
  }
  write_index_clauses(w, keys);
  owned_keys.reset();
  if (w.opt.opt_create_options) write_table_options(w);
  return true;
}

}  // namespace

NUVRA_RES *read_column_listing(structure_writer &w, const std::string &query) {
  NUVRA_RES *listing = nullptr;
  if (nuvra_query_with_error_report(w.run.nuvra, &listing, query.c_str())) return nullptr;
  if (w.write_data && !w.complete_insert) {
    w.complete_insert = scan_generated_columns(w.run, &listing, query);
    if (!listing) return nullptr;
  }
  return listing;
}

void walk_columns(structure_writer &w, NUVRA_RES *listing, column_writer write_column) {
  table_dump &t = w.t;
  bool first = true;
  while (NUVRA_ROW row = nuvra_fetch_row(listing)) {
    if (generated(listing, row)) {
      t.real_columns.push_back(false);
      continue;
    }
    t.real_columns.push_back(true);
    if (!w.complete_insert && !write_column) continue;
    const std::string quoted =
        quote_name_str(w.run, row[COL_FIELD] ? row[COL_FIELD] : "", false);
    if (w.complete_insert) {
      if (!first) dynstr_append_checked(&t.insert_pat, ", ");
      dynstr_append_checked(&t.insert_pat, quoted.c_str());
    }
    if (write_column) write_column(w, listing, row, quoted, first);
    first = false;
  }
  w.num_fields = static_cast<unsigned int>(nuvra_num_rows(listing));
}

void insert_pat_begin(structure_writer &w, const std::string &table_name) {
  const dump_settings &opt = w.opt;
  DYNAMIC_STRING *pat = &w.t.insert_pat;
  dynstr_append_checked(pat, opt.opt_replace ? "REPLACE " : "INSERT ");
  dynstr_append_checked(pat, opt.opt_insert_ignore ? " IGNORE " : "");
  dynstr_append_checked(pat, "INTO ");
  dynstr_append_checked(pat, table_name.c_str());
  if (w.complete_insert) {
    dynstr_append_checked(pat, " (");
  } else {
    dynstr_append_checked(pat, " VALUES ");
    if (!opt.opt_extended_insert) dynstr_append_checked(pat, "(");
  }
}

structure_outcome column_listing_path(structure_writer &w, bool session_failed) {
  const bool create_info = !w.opt.opt_no_create_info;
  if (session_failed)
    verbose_msg("%s: Warning: Can't set SQL_QUOTE_SHOW_CREATE option (%s)\n", vq_progname,
                nuvra_error(w.run.nuvra));

  owned_result listing(read_column_listing(w, information_schema_columns(w)));
  if (!listing) return STRUCTURE_FAILED;
  if (create_info && !write_rebuilt_head(w)) return STRUCTURE_FAILED;
  // result_table, as in the rebuilt CREATE TABLE and DROP lines, where the
  // SHOW CREATE path uses opt_quoted_table: see show_create_path.
  if (w.write_data) insert_pat_begin(w, w.t.result_table);
  walk_columns(w, listing.get(), create_info ? write_column_definition : nullptr);
  listing.reset();

  if (create_info) {
    if (!write_keys_and_options(w)) return STRUCTURE_FAILED;
    dump_puts(w.sql_file, w.opt.opt_xml ? "\t</table_structure>\n" : ";\n");
    check_io(w.sql_file);
  }
  return STRUCTURE_WRITTEN;
}

void unescape(NUVRA *handle, DUMP_FILE *file, const char *pos, size_t length) {
  // Escaped straight into the output buffer: at most two bytes per input
  // byte, plus the quotes.
  char *p = dump_reserve(file, 2 * length + 3);
  size_t n = 0;
  p[n++] = '\'';
  n += nuvra_real_escape_string_quote(handle, p + n, pos, static_cast<unsigned long>(length),
                                      '\'');
  p[n++] = '\'';
  dump_commit(file, n);
}

void print_value(NUVRA *handle, DUMP_FILE *file, NUVRA_RES *result, NUVRA_ROW row,
                 const char *prefix, const char *name, int string_value) {
  unsigned long *lengths = nuvra_fetch_lengths(result);
  unsigned int n = nuvra_num_fields(result);
  for (unsigned int i = 0; i < n; i++) {
    const NUVRA_FIELD *field = nuvra_fetch_field_direct(result, i);
    if (strcmp(field->name, name) != 0) continue;
    const char *value = row[i];
    if (value && value[0] && strcmp(value, "0") != 0) {
      dump_putc(file, ' ');
      dump_puts(file, prefix);
      if (string_value)
        unescape(handle, file, value, lengths ? lengths[i] : strlen(value));
      else
        dump_write(file, value, lengths ? lengths[i] : strlen(value));
      check_io(file);
      return;
    }
  }
}
