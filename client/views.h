#ifndef CLIENT_VIEWS_H
#define CLIENT_VIEWS_H

// Views are dumped in two passes. During the table walk the structure step
// finds that a listed name is a view and writes a placeholder (a view of the
// same name selecting 1 for each of its columns) so that later objects can
// refer to it; after all tables of the run the placeholder is dropped and the
// real definition written, split into version comments and wrapped in the
// character-set context the view was created with. Splitting the definer
// into user and host is the client library's parse_user (nuvra.h).

#include <stddef.h>

#include "dump_file.h"
#include "vq_sys.h"

struct dump_run;
struct st_nuvra_res;

// First pass, called by the structure stage when SHOW CREATE TABLE shows a
// view. sql_file is the output (the view's schema file with --tab, which
// stays open: the structure stage closes it, without a footer, since the
// final pass rewrites the whole file); table is the unquoted name,
// result_table the name always quoted, opt_quoted_table quoted as needed;
// show_create is the SHOW CREATE TABLE result, which this call takes over
// and frees. Writes the placeholder and sets run.seen_views; on a failed
// column listing (reported through the error policy) writes at most the
// "failed on view" comment (error 1356). Returns 0 when the placeholder was
// written, 1 otherwise.
int dump_view_placeholder(dump_run &run, DUMP_FILE *sql_file, const char *table,
                          const char *result_table, const char *opt_quoted_table,
                          st_nuvra_res *show_create);

// Second pass for one view of database db (the session's current database).
// Base tables are skipped. Returns 0 when done or nothing to do, 1 on failure
// (already reported).
int get_view_structure(dump_run &run, const char *table, const char *db);

// Second pass over one database: opens it in the frame of
// database_walk.h (init_dumping_views, --lock-tables, --flush-logs) and
// writes the final definition of every view not on the ignore list.
// Returns 0, or 1 when the database could not be selected.
int dump_all_views_in_db(dump_run &run, const char *database);

// The init_func of the views pass: writes nothing (the database gets its
// "Current Database" comment and USE line again, without CREATE DATABASE).
// Always 0.
int init_dumping_views(dump_run &run, const char *quoted_db_name);

// Replaces the first occurrence of search_str in ds_str by replace_str.
// Returns 0 when replaced, 1 when search_str does not occur (ds_str is then
// unchanged). Growth failure ends the process (status 2).
int replace(DYNAMIC_STRING *ds_str, const char *search_str,
            size_t search_len, const char *replace_str, size_t replace_len);

#endif
