#include "rows.h"

#include <stdio.h>

#include <memory>
#include <string>

#include "dump_errors.h"
#include "dump_progress.h"
#include "dump_settings.h"
#include "progress_counters.h"
#include "quoting.h"
#include "row_formatters.h"
#include "row_writers.h"
#include "special_tables.h"
#include "table_dump.h"
#include "thread_budget.h"

namespace {

// The SELECT statement of the table's rows, with the comments that say
// what it selects: the data comment, the --where condition and the ORDER BY
// list.
std::string select_statement(const dump_settings &opt, DUMP_FILE *out, const table_dump &t) {
  print_comment_with_name(out, false, "\n--\n-- Dumping data for table %s\n--\n",
                          t.result_table.c_str());
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * FROM ";
  query += t.result_table;
  if (opt.opt_where) {
    print_comment_with_name(out, false, "-- WHERE:  %s\n", opt.opt_where);
    query += " WHERE ";
    query += opt.opt_where;
  } else if (sys_routines_left_out(opt, t.db.c_str(), t.name.c_str())) {
    // The routines of sys, which --all-databases leaves out.
    query += " WHERE db != 'sys'";
  }
  if (t.order_by) {
    print_comment_with_name(out, false, "-- ORDER BY:  %s\n", t.order_by);
    query += " ORDER BY ";
    query += t.order_by;
  }
  return query;
}

// Sends the SELECT statement and opens its result: streamed with --quick,
// else stored whole. Null after a reported failure (the table is then left
// without rows).
NUVRA_RES *open_table_result(const dump_settings &opt, NUVRA *nuvra, const table_dump &t,
                             const std::string &query) {
  // A failed SELECT has been reported through the policy already; when the
  // run goes on, the table is left without rows.
  if (nuvra_query_with_error_report(nuvra, nullptr, query.c_str())) {
    DB_error(nuvra, "when retrieving data from server");
    return nullptr;
  }
  NUVRA_RES *res = opt.opt_quick ? nuvra_use_result(nuvra) : nuvra_store_result(nuvra);
  if (!res) {
    DB_error(nuvra, "when retrieving data from server");
    return nullptr;
  }
  verbose_msg("-- Retrieving rows...\n");

  if (nuvra_num_fields(res) != t.num_fields) {
    std::string message = vq_progname;
    message += ": Error in field count for table: ";
    message += t.result_table;
    message += " !  Aborting.\n";
    print_message_now(message.c_str());
    nuvra_free_result(res);
    maybe_exit(3);
    return nullptr;
  }
  return res;
}

// The statements before the rows: LOCK TABLES, DISABLE KEYS and autocommit
// off as asked (none in XML mode), then the writer's start of the rows.
void write_rows_prologue(const dump_settings &opt, row_writer &w) {
  DUMP_FILE *out = w.out;
  const char *table = w.table->opt_quoted_table.c_str();
  if (!opt.opt_xml) {
    if (opt.opt_add_locks) dump_printf(out, "LOCK TABLES %s WRITE;\n", table);
    if (opt.opt_disable_keys)
      dump_printf(out, "/*!40000 ALTER TABLE %s DISABLE KEYS */;\n", table);
    if (opt.opt_no_autocommit) dump_puts(out, "set autocommit=0;\n");
  }
  begin_rows(w);
  check_io(out);
}

// The statements after the rows, in the reverse order of the prologue's.
void write_rows_epilogue(const dump_settings &opt, row_writer &w) {
  if (opt.opt_xml) return;
  DUMP_FILE *out = w.out;
  if (opt.opt_disable_keys)
    dump_printf(out, "/*!40000 ALTER TABLE %s ENABLE KEYS */;\n",
                w.table->opt_quoted_table.c_str());
  if (opt.opt_add_locks) dump_puts(out, "UNLOCK TABLES;\n");
  if (opt.opt_no_autocommit) dump_puts(out, "commit;\n");
  check_io(out);
}

// Rows a table's dump writes itself before it hands the rest to formatter
// threads: a small table is done before threads would pay.
constexpr unsigned long kSerialRows = 4096;
// At most this many rows in one piece handed to a formatter.
constexpr unsigned long kTakenRows = 2048;

// Every row of res through the writer, then the writer's end of the rows;
// each row counted for the progress; with `formatters` threads for a
// table's rows beyond kSerialRows (the same bytes, see row_formatters.h).
// Returns the number of rows read.
unsigned long copy_rows(row_writer &w, NUVRA_RES *res, progress_item &progress,
                        unsigned int formatters) {
  unsigned long rownr = 0;
  // Ended without joining when a report unwinds the stage.
  std::unique_ptr<row_formatters, void (*)(row_formatters *)> parallel(nullptr,
                                                                      abandon_row_formatters);
  for (;;) {
    if (parallel) {
      // Rows already received go to a formatter where they lie.
      NUVRA_TAKEN_ROWS taken;
      if (const unsigned long n = nuvra_take_rows(res, kTakenRows, &taken)) {
        rownr += n;
        format_taken_rows(parallel.get(), &taken);
        progress.units(n, dump_file_position(w.out));
        continue;
      }
    }
    NUVRA_ROW row = nuvra_fetch_row(res);
    if (!row) break;
    const unsigned long *lengths = nuvra_fetch_lengths(res);
    rownr++;
    if (parallel) {
      // Counted as the rows join the output.
      format_row(parallel.get(), row, lengths);
      progress.unit(dump_file_position(w.out));
      continue;
    }
    write_row(w, row, lengths);
    check_io(w.out);
    progress.unit(dump_file_position(w.out));
    if (rownr == kSerialRows && formatters > 0)
      parallel.reset(start_row_formatters(w, formatters));
  }
  finish_row_formatters(parallel.release());
  finish_rows(w);
  return rownr;
}

}  // namespace

namespace {

// The stage itself; every row is counted in progress.
void rows_stage(const dump_settings &opt, NUVRA *nuvra, DUMP_FILE *out, const table_dump &table,
                progress_item &progress) {
  const std::string query = select_statement(opt, out, table);
  if (!opt.opt_xml && !opt.opt_compact) {
    dump_putc(out, '\n');
    check_io(out);
  }

  NUVRA_RES *res = open_table_result(opt, nuvra, table, query);
  if (!res) return;
  // Freed also when a report unwinds the stage (a worker thread's policy).
  std::unique_ptr<NUVRA_RES, void (*)(NUVRA_RES *)> result(res, nuvra_free_result);
  const NUVRA_FIELD *fields = nuvra_fetch_fields(res);
  if (!fields) {
    result.reset();
    die(3, "Not enough fields from table %s! Aborting.\n", table.result_table.c_str());
  }

  row_writer w;
  init_row_writer(w, opt, nuvra, out, table, fields, table.num_fields);
  write_rows_prologue(opt, w);
  const unsigned int formatters = row_formatter_threads(opt, nuvra_get_ssl_cipher(nuvra) != nullptr);
  const unsigned long rownr = copy_rows(w, res, progress, formatters);
  dump_file_flush(out);
  check_io(out);

  if (nuvra_errno(nuvra)) {
    char buf[200];
    snprintf(buf, sizeof(buf), "%s: Error %d: %s when dumping table %s at row: %ld\n",
             vq_progname, nuvra_errno(nuvra), nuvra_error(nuvra), table.result_table.c_str(),
             static_cast<long>(rownr));
    print_message_now(buf);
    result.reset();
    maybe_exit(3);
    return;
  }

  write_rows_epilogue(opt, w);
}

}  // namespace

void dump_table_rows(const dump_settings &opt, NUVRA *nuvra, DUMP_FILE *out,
                     const table_dump &table) {
  // The table counts as done however the stage ends, with what it wrote.
  progress_item progress(table.progress,
                         table.progress ? table_progress_name(table) : std::string(),
                         table.progress_rows_estimate, dump_file_position(out));
  rows_stage(opt, nuvra, out, table, progress);
  progress.finish(dump_file_position(out));
}
