#include "views.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "database_walk.h"
#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "header.h"
#include "nuvra.h"
#include "owned_result.h"
#include "quoting.h"
#include "session.h"
#include "tab.h"

namespace {

// Server error: the view refers to objects that are missing or that the
// account may not use.
constexpr unsigned int ER_VIEW_INVALID = 1356;

// More columns than a stand-in table may have on some servers.
constexpr unsigned long kPlaceholderColumnWarning = 999;

// Closes a --tab schema file (never the main output); a failed close ends
// the run like any write error.
void close_view_file(const dump_run &run, DUMP_FILE *sql_file) {
  if (sql_file && sql_file != run.md_result_file)
    close_sql_file_for_table(sql_file);
}

// The string literal of value for the current connection.
std::string escaped_literal(const dump_run &run, const char *value) {
  // Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on
  // "'" + std::string&&.
  std::string literal(1, '\'');
  literal += escape_literal_text(run.nuvra, value);
  literal += '\'';
  return literal;
}

// Writes the placeholder's column list and frame for the listing in fields.
void write_placeholder(const dump_run &run, DUMP_FILE *sql_file, const char *table,
                       const char *result_table, const char *opt_quoted_table,
                       NUVRA_RES *fields) {
  if (nuvra_num_rows(fields) > kPlaceholderColumnWarning) {
    print_message_in_order("-- Warning: Creating a stand-in table for view %s may fail when "
                           "replaying the dump file produced because of the number of columns "
                           "exceeding 1000. Exercise caution when replaying the produced dump "
                           "file.\n",
                           table);
  }
  if (run.opt.opt_add_drop_table)
    dump_printf(sql_file, "/*!50001 DROP VIEW IF EXISTS %s*/;\n",
                opt_quoted_table);
  dump_printf(sql_file,
              "SET @saved_cs_client     = @@character_set_client;\n"
              "SET character_set_client = utf8;\n"
              "/*!50001 CREATE VIEW %s AS SELECT \n",
              result_table);
  bool first = true;
  while (NUVRA_ROW row = nuvra_fetch_row(fields)) {
    std::string column = quote_name_str(run, row[0] ? row[0] : "", false);
    dump_printf(sql_file, first ? " 1 AS %s" : ",\n 1 AS %s", column.c_str());
    first = false;
  }
  dump_puts(sql_file,
            "*/;\nSET character_set_client = @saved_cs_client;\n");
  check_io(sql_file);
}

// The final definition inside the character-set context the view was
// created with, read from the catalog-of-views query just sent on the
// run's connection. ds_view holds the server's CREATE VIEW text; its CHECK
// OPTION and DEFINER clauses get version comments of their own. Returns
// false after a reported failure (nothing written).
bool write_view_in_context(const dump_run &run, DUMP_FILE *sql_file, DYNAMIC_STRING *ds_view) {
  NUVRA *nuvra = run.nuvra;
  NUVRA_RES *context_res = nuvra_store_result(nuvra);
  NUVRA_ROW context = context_res ? nuvra_fetch_row(context_res) : nullptr;
  if (!context || nuvra_num_fields(context_res) < 5) {
    if (context_res) nuvra_free_result(context_res);
    DB_error(nuvra, "when trying to save the result of SHOW CREATE TABLE in ds_view.");
    return false;
  }
  const unsigned long *ctx_len = nuvra_fetch_lengths(context_res);
  auto value = [&](int i) { return context[i] ? context[i] : ""; };
  const std::string check_option = value(0);
  const std::string security_type = value(2);

  if (check_option != "NONE") {
    std::string search = "WITH " + check_option + " CHECK OPTION";
    std::string replacement = "*/\n/*!50002 " + search;
    replace(ds_view, search.data(), search.size(), replacement.data(), replacement.size());
  }

  char user[97];
  char host[61];
  size_t user_len = 0;
  size_t host_len = 0;
  parse_user(value(1), context[1] ? ctx_len[1] : 0, user, &user_len, host, &host_len);
  const std::string definer = "DEFINER=" + quote_name_str(run, user, false) + "@" +
                              quote_name_str(run, host, false) + " SQL SECURITY " +
                              security_type;
  const std::string covered = "*/\n/*!50013 " + definer + " */\n/*!50001";
  replace(ds_view, definer.data(), definer.size(), covered.data(), covered.size());

  const char *client_cs = value(3);
  dump_printf(sql_file,
              "/*!50001 SET @saved_cs_client          = @@character_set_client */;\n"
              "/*!50001 SET @saved_cs_results         = @@character_set_results */;\n"
              "/*!50001 SET @saved_col_connection     = @@collation_connection */;\n"
              "/*!50001 SET character_set_client      = %s */;\n"
              "/*!50001 SET character_set_results     = %s */;\n"
              "/*!50001 SET collation_connection      = %s */;\n"
              "/*!50001 ",
              client_cs, client_cs, value(4));
  dump_write(sql_file, ds_view->str, ds_view->length);
  dump_puts(sql_file,
            " */;\n"
            "/*!50001 SET character_set_client      = @saved_cs_client */;\n"
            "/*!50001 SET character_set_results     = @saved_cs_results */;\n"
            "/*!50001 SET collation_connection      = @saved_col_connection */;\n");
  nuvra_free_result(context_res);
  return true;
}

// The view's SHOW CREATE TABLE result, read with binary results, and in
// *row its one row. The results stay binary for the caller to switch back
// after writing. Null when there is nothing to write, with the results
// switched back and *status set to get_view_structure's result: 0 for a
// base table or a failed statement (reported), 1 for another reported
// failure.
NUVRA_RES *read_view_create(const dump_run &run, const std::string &result_table,
                            NUVRA_ROW *row, int *status) {
  *status = 1;
  if (!switch_results_checked(run, "binary")) return nullptr;

  std::string query = "SHOW CREATE TABLE ";
  query += result_table;
  NUVRA_RES *table_res = nullptr;
  if (nuvra_query_with_error_report(run.nuvra, &table_res, query.c_str())) {
    switch_results_checked(run, run.opt.default_charset);
    *status = 0;
    return nullptr;
  }

  const NUVRA_FIELD *field =
      nuvra_num_fields(table_res) > 0 ? nuvra_fetch_field_direct(table_res, 0) : nullptr;
  if (!field || strcmp(field->name, "View") != 0) {
    switch_results_checked(run, run.opt.default_charset);
    verbose_msg("-- It's base table, skipped\n");
    nuvra_free_result(table_res);
    *status = 0;
    return nullptr;
  }

  *row = nuvra_fetch_row(table_res);
  if (!*row || nuvra_num_fields(table_res) < 2 || !(*row)[1]) {
    maybe_die(2, "Couldn't read the CREATE statement of view %s", result_table.c_str());
    nuvra_free_result(table_res);
    switch_results_checked(run, run.opt.default_charset);
    return nullptr;
  }
  return table_res;
}

}  // namespace

int dump_view_placeholder(dump_run &run, DUMP_FILE *sql_file, const char *table,
                          const char *result_table, const char *opt_quoted_table,
                          st_nuvra_res *show_create) {
  NUVRA *nuvra = run.nuvra;
  verbose_msg("-- It's a view, create dummy view\n");

  // The server's CREATE VIEW text, only for the comment of an invalid view.
  std::string create_stmt;
  if (NUVRA_ROW row = nuvra_fetch_row(show_create)) {
    if (nuvra_num_fields(show_create) > 1 && row[1])
      create_stmt.assign(row[1], nuvra_fetch_lengths(show_create)[1]);
  }
  nuvra_free_result(show_create);

  NUVRA_RES *fields = nullptr;
  bool listed = false;
  unsigned int listing_errno = 0;
  if (switch_results_checked(run, "binary")) {
    std::string query = "SHOW FIELDS FROM ";
    query += result_table;
    listed = !nuvra_query_with_error_report(nuvra, &fields, query.c_str());
    if (!listed) listing_errno = nuvra_errno(nuvra);
    // Switched back whatever the listing gave, so that later statements do
    // not get binary results.
    if (!switch_results_checked(run, run.opt.default_charset)) listed = false;
  }
  owned_result owned_fields(fields);
  if (!listed) {
    if (listing_errno == ER_VIEW_INVALID) {
      comment_safe_name name(result_table);
      std::string safe_name = name.c_str();
      comment_safe_name stmt(create_stmt.c_str());
      dump_printf(sql_file, "\n-- failed on view %s: %s\n\n",
                  safe_name.c_str(), stmt.c_str());
      check_io(sql_file);
    }
    return 1;
  }

  if (nuvra_num_rows(fields) > 0)
    write_placeholder(run, sql_file, table, result_table, opt_quoted_table, fields);
  owned_fields.reset();
  run.seen_views = true;
  return 0;
}

int get_view_structure(dump_run &run, const char *table, const char *db) {
  NUVRA *nuvra = run.nuvra;
  if (run.opt.opt_no_create_info) return 0;

  verbose_msg("-- Retrieving view structure for table %s...\n", table);
  const std::string result_table = quote_name_str(run, table, true);
  const std::string opt_quoted_table = quote_name_str(run, table, false);

  NUVRA_ROW row = nullptr;
  int status = 0;
  NUVRA_RES *table_res = read_view_create(run, result_table, &row, &status);
  if (!table_res) return status;

  DUMP_FILE *sql_file = run.md_result_file;
  if (!open_schema_file(run, table, db, &sql_file)) {
    nuvra_free_result(table_res);
    switch_results_checked(run, run.opt.default_charset);
    return 1;
  }

  print_comment_with_name(sql_file, false,
                          "\n--\n-- Final view structure for view %s\n--\n\n",
                          result_table.c_str());

  verbose_msg("-- Dropping the temporary view structure created\n");
  dump_printf(sql_file, "/*!50001 DROP VIEW IF EXISTS %s*/;\n",
              opt_quoted_table.c_str());

  std::string is_query =
      "SELECT CHECK_OPTION, DEFINER, SECURITY_TYPE, CHARACTER_SET_CLIENT, "
      "COLLATION_CONNECTION FROM information_schema.views WHERE table_name=";
  is_query += escaped_literal(run, table);
  is_query += " AND table_schema=";
  is_query += escaped_literal(run, db);

  const unsigned long stmt_len = nuvra_fetch_lengths(table_res)[1];
  if (nuvra_query(nuvra, is_query.c_str())) {
    // Without the catalog of views: the statement as the server gave it,
    // without its character-set context.
    dump_puts(sql_file, "/*!50001 ");
    dump_write(sql_file, row[1], stmt_len);
    dump_puts(sql_file, " */;\n");
    nuvra_free_result(table_res);
  } else {
    DYNAMIC_STRING ds_view;
    init_dynamic_string_checked(&ds_view, "", stmt_len + 1, 256);
    dynstr_append_mem_checked(&ds_view, row[1], stmt_len);
    nuvra_free_result(table_res);
    const bool written = write_view_in_context(run, sql_file, &ds_view);
    dynstr_free(&ds_view);
    if (!written) {
      close_view_file(run, sql_file);
      switch_results_checked(run, run.opt.default_charset);
      return 1;
    }
  }
  check_io(sql_file);

  if (!switch_results_checked(run, run.opt.default_charset)) {
    close_view_file(run, sql_file);
    return 1;
  }

  if (sql_file != run.md_result_file) {
    dump_puts(sql_file, "\n");
    write_footer(run, sql_file);
    close_view_file(run, sql_file);
  }
  return 0;
}

int init_dumping_views(dump_run &, const char *) { return 0; }

int dump_all_views_in_db(dump_run &run, const char *database) {
  const int init = open_database(run, database, init_dumping_views, "dump_all_views_in_db");
  if (init == INIT_DUMPING_FAILED) return 1;
  if (init == INIT_DUMPING_SKIPPED) return 0;
  walk_tables(run, database, [&](const char *table, bool included) {
    if (included) get_view_structure(run, table, database);
  });
  close_database(run);
  return 0;
}

int replace(DYNAMIC_STRING *ds_str, const char *search_str, size_t search_len,
            const char *replace_str, size_t replace_len) {
  const char *start = nullptr;
  if (search_len <= ds_str->length) {
    for (size_t i = 0; i + search_len <= ds_str->length; i++) {
      if (memcmp(ds_str->str + i, search_str, search_len) == 0) {
        start = ds_str->str + i;
        break;
      }
    }
  }
  if (!start) return 1;
  DYNAMIC_STRING ds_tmp;
  init_dynamic_string_checked(&ds_tmp, "", ds_str->length + replace_len, 256);
  dynstr_append_mem_checked(&ds_tmp, ds_str->str, start - ds_str->str);
  dynstr_append_mem_checked(&ds_tmp, replace_str, replace_len);
  const char *rest = start + search_len;
  dynstr_append_mem_checked(&ds_tmp, rest,
                            ds_str->str + ds_str->length - rest);
  // Swapped rather than copied back as text, so that a statement holding a
  // NUL byte is not cut there.
  DYNAMIC_STRING old = *ds_str;
  *ds_str = ds_tmp;
  dynstr_free(&old);
  return 0;
}
