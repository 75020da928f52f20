#include "structure.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dump_settings.h"
#include "header.h"
#include "m_ctype.h"
#include "quoting.h"
#include "session.h"
#include "special_tables.h"
#include "tab.h"
#include "views.h"
#include "xml.h"

char *order_by = nullptr;
bool seen_views = false;

namespace {

// Server error numbers the structure step tells apart.
constexpr unsigned int ER_PARSE_ERROR = 1064;
constexpr unsigned int ER_WRONG_OBJECT = 1347;

// The index listing of the column-listing path. XML mode always takes that
// path, views included, and the server answers a view's listing with
// ER_WRONG_OBJECT: in XML mode that answer is expected and handled by the
// caller, so it is not reported (the report would end an XML dump at its
// first view). Any other failure, and a view reached in SQL mode (a fallback
// after an error), is reported as the checked query call does. Returns 0
// with *result set, or 1 with *result null.
int query_index_listing(NUVRA *nuvra, NUVRA_RES **result, const char *query) {
  *result = nullptr;
  if (nuvra_query(nuvra, query) == 0 && (*result = nuvra_store_result(nuvra)))
    return 0;
  if (g_dump.opt_xml && nuvra_errno(nuvra) == ER_WRONG_OBJECT) return 1;
  maybe_die(2, "Couldn't execute '%s': %s (%d)", query, nuvra_error(nuvra),
            static_cast<int>(nuvra_errno(nuvra)));
  return 1;
}

bool is_generated_column(const char *extra) {
  return extra && (strcmp(extra, "STORED GENERATED") == 0 ||
                   strcmp(extra, "VIRTUAL GENERATED") == 0);
}

// Closes a --tab schema file (never the main output).
void close_schema_file(DUMP_FILE *sql_file) {
  if (sql_file != g_dump.md_result_file) close_sql_file_for_table(sql_file);
}

// The SHOW CREATE path and the log tables: the statement to write verbatim,
// "CREATE TABLE " dropped for the tables that get "IF NOT EXISTS".
void write_create_statement(DUMP_FILE *sql_file, const char *stmt,
                            size_t stmt_len, bool if_not_exists) {
  static const char kCreateTable[] = "CREATE TABLE ";
  constexpr size_t kCreateTableLen = sizeof(kCreateTable) - 1;
  if (if_not_exists && stmt_len >= kCreateTableLen) {
    stmt += kCreateTableLen;
    stmt_len -= kCreateTableLen;
  }
  const char *prefix = if_not_exists ? "CREATE TABLE IF NOT EXISTS " : "";
  if (g_dump.opt_compatible_mode & COMPATIBLE_OLD_SERVER_MASK) {
    dump_puts(sql_file, prefix);
    dump_write(sql_file, stmt, stmt_len);
    dump_puts(sql_file, ";\n");
  } else {
    dump_puts(sql_file,
              "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
              "/*!40101 SET character_set_client = utf8 */;\n");
    dump_puts(sql_file, prefix);
    dump_write(sql_file, stmt, stmt_len);
    dump_puts(sql_file,
              ";\n/*!40101 SET character_set_client = @saved_cs_client */;\n");
  }
  check_io(sql_file);
}

// Runs the column listing again after scanning it for generated columns:
// the listing is read twice so that the second read starts at its first row.
// Returns true when some column is generated. On failure *result is null.
bool scan_generated_columns(NUVRA_RES **result, const std::string &query) {
  bool found = false;
  while (NUVRA_ROW row = nuvra_fetch_row(*result)) {
    if (nuvra_num_fields(*result) > 5 && is_generated_column(row[5]))
      found = true;
  }
  nuvra_free_result(*result);
  *result = nullptr;
  if (nuvra_query_with_error_report(g_dump.nuvra, result, query.c_str()))
    *result = nullptr;
  return found;
}

void insert_pat_begin(const char *table_name, bool complete_insert) {
  DYNAMIC_STRING *pat = &g_dump.insert_pat;
  dynstr_append_checked(pat, g_dump.opt_replace ? "REPLACE " : "INSERT ");
  dynstr_append_checked(pat, g_dump.opt_insert_ignore ? " IGNORE " : "");
  dynstr_append_checked(pat, "INTO ");
  dynstr_append_checked(pat, table_name);
  if (complete_insert) {
    dynstr_append_checked(pat, " (");
  } else {
    dynstr_append_checked(pat, " VALUES ");
    if (!g_dump.opt_extended_insert) dynstr_append_checked(pat, "(");
  }
}

}  // namespace

void release_order_by() {
  free(order_by);
  order_by = nullptr;
}

void unescape(DUMP_FILE *file, const char *pos, size_t length) {
  // Escaped straight into the output buffer: at most two bytes per input
  // byte, plus the quotes.
  char *p = dump_reserve(file, 2 * length + 3);
  size_t n = 0;
  p[n++] = '\'';
  n += nuvra_real_escape_string_quote(g_dump.nuvra, p + n, pos,
                                      static_cast<unsigned long>(length), '\'');
  p[n++] = '\'';
  dump_commit(file, n);
}

void print_value(DUMP_FILE *file, NUVRA_RES *result, NUVRA_ROW row,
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
        unescape(file, value, lengths ? lengths[i] : strlen(value));
      else
        dump_write(file, value, lengths ? lengths[i] : strlen(value));
      check_io(file);
      return;
    }
  }
}

char check_if_ignore_table(const char *table_name, char *table_type) {
  char result = 0;
  std::string query = "show table status like ";
  query += quote_for_like_str(table_name);
  NUVRA_RES *res = nullptr;
  if (nuvra_query_with_error_report(g_dump.nuvra, &res, query.c_str())) {
    if (nuvra_errno(g_dump.nuvra) != ER_PARSE_ERROR)
      verbose_msg("-- Warning: Couldn't get status information for table %s (%s)\n",
                  table_name, nuvra_error(g_dump.nuvra));
    return result;
  }
  NUVRA_ROW row = nuvra_fetch_row(res);
  if (!row) {
    fprintf(stderr, "Error: Couldn't read status information for table %s (%s)\n",
            table_name, nuvra_error(g_dump.nuvra));
    fflush(stderr);
    nuvra_free_result(res);
    return result;
  }
  if (nuvra_num_fields(res) < 2 || !row[1]) {
    strcpy(table_type, "VIEW");
  } else {
    size_t len = strlen(row[1]);
    if (len > TABLE_TYPE_LEN - 1) len = TABLE_TYPE_LEN - 1;
    memcpy(table_type, row[1], len);
    table_type[len] = '\0';
    if (!g_dump.opt_no_data &&
        (!vq_strcasecmp(&vq_charset_latin1, table_type, "MRG_VqISAM") ||
         !strcmp(table_type, "MRG_ISAM") || !strcmp(table_type, "FEDERATED")))
      result = IGNORE_ROWS;
  }
  nuvra_free_result(res);
  return result;
}

char *primary_key_fields(const char *result_table) {
  std::string query = "SHOW KEYS FROM ";
  query += result_table;
  NUVRA *nuvra = g_dump.nuvra;
  NUVRA_RES *res = nullptr;
  if (nuvra_query(nuvra, query.c_str()) || !(res = nuvra_store_result(nuvra))) {
    fprintf(stderr, "Warning: Couldn't read keys from table %s; records are NOT sorted (%s)\n",
            result_table, nuvra_error(nuvra));
    fflush(stderr);
    return nullptr;
  }
  char *list = nullptr;
  NUVRA_ROW row = nuvra_fetch_row(res);
  // The server lists PRIMARY first and unique indexes before the others, so
  // the first index decides.
  if (row && nuvra_num_fields(res) > 4 && row[1] && atoi(row[1]) == 0) {
    std::string names;
    bool first = true;
    do {
      if (!first) names += ',';
      first = false;
      names += quote_name_str(row[4] ? row[4] : "", false);
      row = nuvra_fetch_row(res);
    } while (row && row[3] && atoi(row[3]) > 1);
    list = static_cast<char *>(malloc(names.size() + 10));
    if (!list) {
      fprintf(stderr, "Error: Not enough memory to store ORDER BY clause\n");
      fflush(stderr);
    } else {
      memcpy(list, names.c_str(), names.size() + 1);
    }
  }
  nuvra_free_result(res);
  return list;
}

unsigned int get_table_structure(const char *table, const char *db,
                                 char *table_type, char *ignore_flag,
                                 std::vector<bool> &real_columns) {
  NUVRA *nuvra = g_dump.nuvra;
  DUMP_FILE *sql_file = g_dump.md_result_file;
  bool complete_insert = false;
  unsigned int num_fields = 0;
  NUVRA_RES *result = nullptr;

  *ignore_flag = check_if_ignore_table(table, table_type);
  const bool write_data = !(*ignore_flag & IGNORE_ROWS);
  if (write_data) {
    complete_insert = g_dump.opt_complete_insert;
    if (!g_dump.insert_pat_inited) {
      init_dynamic_string_checked(&g_dump.insert_pat, "", 1024, 1024);
      g_dump.insert_pat_inited = true;
    } else {
      dynstr_set_checked(&g_dump.insert_pat, "");
    }
  }
  real_columns.clear();

  verbose_msg("-- Retrieving table structure for table %s...\n", table);

  std::string session_stmt = "SET SQL_QUOTE_SHOW_CREATE=";
  session_stmt += (g_dump.opt_quote_names || g_dump.opt_allow_keywords) ? "1" : "0";
  if (!g_dump.opt_create_options)
    session_stmt +=
        "/*!40102 ,SQL_MODE=concat(@@sql_mode, _utf8 "
        "',NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS') */";

  const std::string result_table_s = quote_name_str(table, true);
  const std::string opt_quoted_table_s = quote_name_str(table, false);
  const char *result_table = result_table_s.c_str();
  const char *opt_quoted_table = opt_quoted_table_s.c_str();

  if (g_dump.opt_order_by_primary) {
    release_order_by();
    order_by = primary_key_fields(result_table);
  }

  const bool log_table = general_log_or_slow_log_tables(db, table) ||
                         replication_metadata_tables(db, table);

  if (!g_dump.opt_xml &&
      !nuvra_query_with_error_report(nuvra, nullptr, session_stmt.c_str())) {
    // ---- SHOW CREATE path --------------------------------------------------
    if (!g_dump.opt_no_create_info) {
      std::string query = "show create table ";
      query += result_table;
      if (!switch_results_checked("binary")) return 0;
      if (nuvra_query_with_error_report(nuvra, &result, query.c_str())) {
        switch_character_set_results(nuvra, g_dump.default_charset);
        return 0;
      }
      if (!switch_results_checked(g_dump.default_charset)) {
        nuvra_free_result(result);
        return 0;
      }

      if (!open_schema_file(table, db, &sql_file)) {
        nuvra_free_result(result);
        return 0;
      }

      print_comment_with_name(
          sql_file, false,
          strcmp(table_type, "VIEW") == 0
              ? "\n--\n-- Temporary table structure for view %s\n--\n\n"
              : "\n--\n-- Table structure for table %s\n--\n\n",
          result_table);

      if (g_dump.opt_add_drop_table && !log_table) {
        dump_printf(sql_file, "DROP TABLE IF EXISTS %s;\n", opt_quoted_table);
        check_io(sql_file);
      }

      const NUVRA_FIELD *field = nuvra_num_fields(result) > 0
                                     ? nuvra_fetch_field_direct(result, 0)
                                     : nullptr;
      if (field && strcmp(field->name, "View") == 0) {
        // The placeholder takes over the result and the schema file.
        dump_view_placeholder(sql_file, table, result_table, opt_quoted_table,
                              result);
        return 0;
      }

      NUVRA_ROW row = nuvra_fetch_row(result);
      if (!row || nuvra_num_fields(result) < 2 || !row[1]) {
        maybe_die(2, "Couldn't read the CREATE statement of table %s",
                  result_table);
        nuvra_free_result(result);
        close_schema_file(sql_file);
        return 0;
      }
      unsigned long *lengths = nuvra_fetch_lengths(result);
      write_create_statement(sql_file, row[1], lengths[1], log_table);
      nuvra_free_result(result);
      result = nullptr;
    }

    std::string query = "show fields from ";
    query += result_table;
    if (nuvra_query_with_error_report(nuvra, &result, query.c_str())) {
      close_schema_file(sql_file);
      return 0;
    }
    if (write_data && !complete_insert) {
      complete_insert = scan_generated_columns(&result, query);
      if (!result) {
        close_schema_file(sql_file);
        return 0;
      }
    }

    if (write_data) insert_pat_begin(opt_quoted_table, complete_insert);

    bool first = true;
    while (NUVRA_ROW row = nuvra_fetch_row(result)) {
      bool generated =
          nuvra_num_fields(result) > 5 && is_generated_column(row[5]);
      real_columns.push_back(!generated);
      if (generated || !complete_insert) continue;
      if (!first) dynstr_append_checked(&g_dump.insert_pat, ", ");
      first = false;
      dynstr_append_checked(&g_dump.insert_pat,
                            quote_name_str(row[0] ? row[0] : "", false).c_str());
    }
    num_fields = static_cast<unsigned int>(nuvra_num_rows(result));
    nuvra_free_result(result);
  } else {
    // ---- Column-listing path -----------------------------------------------
    if (!g_dump.opt_xml)
      verbose_msg("%s: Warning: Can't set SQL_QUOTE_SHOW_CREATE option (%s)\n",
                  vq_progname, nuvra_error(nuvra));

    // The aliases are quoted because Null, Key and Default are keywords; the
    // rows come in column order so that they line up with SELECT *.
    std::string query =
        "SELECT COLUMN_NAME AS `Field`, COLUMN_TYPE AS `Type`, "
        "IS_NULLABLE AS `Null`, COLUMN_KEY AS `Key`, "
        "COLUMN_DEFAULT AS `Default`, EXTRA AS `Extra`, "
        "COLUMN_COMMENT AS `Comment` FROM INFORMATION_SCHEMA.COLUMNS WHERE "
        "TABLE_SCHEMA = '";
    // Both names go in as string literals escaped for the connection.
    query += escape_literal_text(nuvra, db);
    query += "' AND TABLE_NAME = '";
    query += escape_literal_text(nuvra, table);
    query += "' ORDER BY ORDINAL_POSITION";
    if (nuvra_query_with_error_report(nuvra, &result, query.c_str())) return 0;
    if (write_data && !complete_insert) {
      complete_insert = scan_generated_columns(&result, query);
      if (!result) return 0;
    }

    if (!g_dump.opt_no_create_info) {
      if (!open_schema_file(table, db, &sql_file)) {
        nuvra_free_result(result);
        return 0;
      }
      print_comment_with_name(sql_file, false,
                              "\n--\n-- Table structure for table %s\n--\n\n",
                              result_table);
      if (g_dump.opt_add_drop_table && !g_dump.opt_xml)
        dump_printf(sql_file, "DROP TABLE IF EXISTS %s;\n", result_table);
      if (g_dump.opt_xml)
        print_xml_tag(sql_file, "\t", "\n", "table_structure", "name=", table,
                      XML_END_OF_ATTRIBUTES);
      else
        dump_printf(sql_file, "CREATE TABLE %s (\n", result_table);
      check_io(sql_file);
    }

    if (write_data) insert_pat_begin(result_table, complete_insert);

    bool first = true;
    while (NUVRA_ROW row = nuvra_fetch_row(result)) {
      unsigned long *lengths = nuvra_fetch_lengths(result);
      const unsigned int nf = nuvra_num_fields(result);
      if (nf > 5 && is_generated_column(row[5])) {
        real_columns.push_back(false);
        continue;
      }
      real_columns.push_back(true);
      const std::string quoted = quote_name_str(row[0] ? row[0] : "", false);
      if (!first) {
        if (!g_dump.opt_xml && !g_dump.opt_no_create_info)
          dump_puts(sql_file, ",\n");
        if (complete_insert) dynstr_append_checked(&g_dump.insert_pat, ", ");
      }
      first = false;
      if (complete_insert) dynstr_append_checked(&g_dump.insert_pat, quoted.c_str());
      if (g_dump.opt_no_create_info) continue;
      if (g_dump.opt_xml) {
        print_xml_row(sql_file, "field", result, &row, nullptr);
        continue;
      }
      const char *type = nf > 1 && row[1] ? row[1] : "";
      if (g_dump.opt_allow_keywords)
        dump_printf(sql_file, "  %s.%s %s", result_table, quoted.c_str(), type);
      else
        dump_printf(sql_file, "  %s %s", quoted.c_str(), type);
      if (nf > 4 && row[4]) {
        dump_puts(sql_file, " DEFAULT ");
        unescape(sql_file, row[4], lengths[4]);
      }
      // The column listing says "NO" for a column that takes no NULL (older
      // listings said it with an empty text).
      if (nf > 2 && row[2] && (!row[2][0] || strcmp(row[2], "NO") == 0))
        dump_puts(sql_file, " NOT NULL");
      if (nf > 5 && row[5] && row[5][0]) dump_printf(sql_file, " %s", row[5]);
      check_io(sql_file);
    }
    num_fields = static_cast<unsigned int>(nuvra_num_rows(result));
    nuvra_free_result(result);
    result = nullptr;

    if (!g_dump.opt_no_create_info) {
      std::string keys = "show keys from ";
      keys += result_table;
      bool view_keys = false;
      if (query_index_listing(nuvra, &result, keys.c_str())) {
        if (nuvra_errno(nuvra) == ER_WRONG_OBJECT) {
          // Not a base table (a view). In XML the element says so. In SQL
          // the statement is closed as it stands, without index or option
          // clauses, so that the dump stays replayable: the view is
          // recreated as a table of its columns, and a warning says so.
          if (g_dump.opt_xml) {
            dump_puts(sql_file, "\t\t<options Comment=\"view\" />\n");
          } else {
            dump_puts(sql_file, "\n)");
            fprintf(stderr,
                    "%s: Warning: %s is not a base table; its structure is "
                    "written as a table of its columns\n",
                    vq_progname, result_table);
            fflush(stderr);
          }
          view_keys = true;
        } else {
          fprintf(stderr, "%s: Can't get keys for table %s (%s)\n", vq_progname,
                  result_table, nuvra_error(nuvra));
          fflush(stderr);
          close_schema_file(sql_file);
          return 0;
        }
      }
      if (!view_keys && nuvra_num_fields(result) < 8) {
        // Not the index listing this code reads (column 7 is the prefix).
        nuvra_free_result(result);
        maybe_die(2, "Can't get keys for table %s (unexpected result of the index listing)",
                  result_table);
        close_schema_file(sql_file);
        return 0;
      }
      if (!view_keys) {
        // Number the indexes (rows whose position is 1) to find PRIMARY.
        unsigned int primary_key = ~0u, keynr = 0;
        while (NUVRA_ROW row = nuvra_fetch_row(result)) {
          if (row[3] && atoi(row[3]) == 1) {
            keynr++;
            if (primary_key == ~0u && row[2] && strcmp(row[2], "PRIMARY") == 0)
              primary_key = keynr;
          }
        }
        nuvra_data_seek(result, 0);
        keynr = 0;
        while (NUVRA_ROW row = nuvra_fetch_row(result)) {
          if (g_dump.opt_xml) {
            print_xml_row(sql_file, "key", result, &row, nullptr);
            continue;
          }
          const char *key_name = row[2] ? row[2] : "";
          if (row[3] && atoi(row[3]) == 1) {
            if (keynr++) dump_putc(sql_file, ')');
            if (row[1] && atoi(row[1]))
              dump_printf(sql_file, ",\n  KEY %s (", quote_name_str(key_name, false).c_str());
            else if (keynr == primary_key)
              dump_puts(sql_file, ",\n  PRIMARY KEY (");
            else
              dump_printf(sql_file, ",\n  UNIQUE %s (", quote_name_str(key_name, false).c_str());
          } else {
            dump_putc(sql_file, ',');
          }
          dump_puts(sql_file, quote_name_str(row[4] ? row[4] : "", false).c_str());
          if (row[7]) dump_printf(sql_file, " (%s)", row[7]);
        }
        nuvra_free_result(result);
        result = nullptr;
        if (!g_dump.opt_xml) {
          if (keynr) dump_putc(sql_file, ')');
          dump_puts(sql_file, "\n)");
        }
        check_io(sql_file);

        if (g_dump.opt_create_options) {
          std::string status = "show table status like ";
          status += quote_for_like_str(table);
          if (nuvra_query_with_error_report(nuvra, &result, status.c_str())) {
            if (nuvra_errno(nuvra) != ER_PARSE_ERROR)
              verbose_msg("-- Warning: Couldn't get status information for table %s (%s)\n",
                          result_table, nuvra_error(nuvra));
          } else {
            NUVRA_ROW row = nuvra_fetch_row(result);
            if (!row) {
              fprintf(stderr, "Error: Couldn't read status information for table %s (%s)\n",
                      result_table, nuvra_error(nuvra));
              fflush(stderr);
            } else if (g_dump.opt_xml) {
              print_xml_row(sql_file, "options", result, &row, nullptr);
            } else {
              dump_puts(sql_file, "/*!");
              print_value(sql_file, result, row, "engine=", "Engine", 0);
              print_value(sql_file, result, row, "", "Create_options", 0);
              print_value(sql_file, result, row, "comment=", "Comment", 1);
              dump_puts(sql_file, " */");
              check_io(sql_file);
            }
            nuvra_free_result(result);
            result = nullptr;
          }
        }
      }
      dump_puts(sql_file, g_dump.opt_xml ? "\t</table_structure>\n" : ";\n");
      check_io(sql_file);
    }
  }

  if (complete_insert) {
    dynstr_append_checked(&g_dump.insert_pat, ") VALUES ");
    if (!g_dump.opt_extended_insert) dynstr_append_checked(&g_dump.insert_pat, "(");
  }
  if (sql_file != g_dump.md_result_file) {
    dump_putc(sql_file, '\n');
    write_footer(sql_file);
    close_sql_file_for_table(sql_file);
  }
  return num_fields;
}
