#include "dump_progress.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <unordered_map>

#include "database_walk.h"
#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "progress_counters.h"
#include "progress_display.h"
#include "quoting.h"
#include "table_dump.h"
#include "vq_sys.h"

struct dump_progress {
  progress_counters counters;
  std::unique_ptr<progress_display> display;
  // "db" NUL "table" -> the table's row estimate, until the table starts.
  std::unordered_map<std::string, uint64_t> estimates;
  // The display shares standard error with the messages and runs: the
  // policy's stderr hooks reach it.
  bool hooked = false;
};

namespace {

std::string estimate_key(const std::string &db, const std::string &table) {
  std::string key = db;
  key += '\0';
  key += table;
  return key;
}

// The Rows column of the table status: a count, or nothing (NULL, a view).
uint64_t status_rows(const char *text) {
  if (!text) return 0;
  char *end = nullptr;
  unsigned long long n = strtoull(text, &end, 10);
  return end != text ? n : 0;
}

// The walk finds a named table by a pattern that ignores case; the status
// lists it as the server spells it, which is the name the walk then uses.
bool listed(const char *name, const char *const *tables, size_t count) {
  for (size_t i = 0; i < count; i++)
    if (vq_strcasecmp(&vq_charset_latin1, name, tables[i]) == 0) return true;
  return false;
}

// The estimates of one database: every table of its status that the walk
// dumps (tables: only these, when not null).
void read_estimates(dump_run &run, dump_progress &p, const char *db, const char *const *tables,
                    size_t count) {
  std::string query = "SHOW TABLE STATUS FROM ";
  query += quote_name_str(run, db, true);
  if (nuvra_query(run.nuvra, query.c_str())) return;
  NUVRA_RES *res = nuvra_store_result(run.nuvra);
  if (!res) return;
  const unsigned int columns = nuvra_num_fields(res);
  const std::string prefix = std::string(db) + ".";
  while (NUVRA_ROW row = columns > 0 ? nuvra_fetch_row(res) : nullptr) {
    if (!row[0]) continue;
    if (tables) {
      if (!listed(row[0], tables, count)) continue;
    } else {
      const std::string key = prefix + row[0];
      if (!include_table(run, key.data(), key.size())) continue;
    }
    const uint64_t rows = columns > 4 ? status_rows(row[4]) : 0;
    if (p.estimates.emplace(estimate_key(db, row[0]), rows).second)
      p.counters.expect_item(rows);
  }
  nuvra_free_result(res);
}

progress_settings display_settings(const dump_settings &opt) {
  progress_settings s;
  s.words.program = vq_progname ? vq_progname : "nuvradump";
  s.words.job = "dump";
  s.words.items = "tables";
  s.words.units = "rows";
  s.fd = opt.progress_fd;
  s.interval = opt.opt_progress_interval;
  switch (opt.opt_progress) {
    case PROGRESS_JSON:
      s.form = progress_form::json;
      break;
    case PROGRESS_AUTO:
      if (isatty(s.fd)) {
        s.form = progress_form::terminal;
        s.interval = 0.1;  // at most ten redraws a second
      }
      break;
    default:
      break;
  }
  return s;
}

void start_display(dump_run &run, dump_progress &p) {
  p.display = std::make_unique<progress_display>(p.counters, display_settings(run.opt));
  p.display->start();
  p.hooked = run.opt.progress_fd == STDERR_FILENO;
}

// The run's progress state, made on first use; null without --progress
// or once the walk has begun it.
dump_progress *new_progress(dump_run &run) {
  if (run.opt.opt_progress == PROGRESS_OFF || run.opt.progress_fd < 0 || run.progress)
    return nullptr;
  run.progress = new dump_progress;
  return run.progress;
}

}  // namespace

void begin_dump_progress(dump_run &run, const char *const *databases, size_t count) {
  dump_progress *p = new_progress(run);
  if (!p) return;
  for (size_t i = 0; i < count; i++) read_estimates(run, *p, databases[i], nullptr, 0);
  start_display(run, *p);
}

void begin_dump_progress_for_tables(dump_run &run, const char *db, const char *const *tables,
                                    size_t count) {
  dump_progress *p = new_progress(run);
  if (!p) return;
  read_estimates(run, *p, db, tables, count);
  start_display(run, *p);
}

void attach_table_progress(dump_run &run, table_dump &table) {
  if (run.row_worker) {
    table.progress = run.handed_progress;
    table.progress_rows_estimate = run.handed_rows_estimate;
    return;
  }
  dump_progress *p = run.progress;
  if (!p || !p->display) return;
  table.progress = &p->counters;
  auto found = p->estimates.find(estimate_key(table.db, table.name));
  if (found == p->estimates.end()) {
    p->counters.expect_item(0);
    table.progress_rows_estimate = 0;
    return;
  }
  table.progress_rows_estimate = found->second;
  p->estimates.erase(found);
}

std::string table_progress_name(const table_dump &table) { return table.db + "." + table.name; }

void end_dump_progress(dump_run &run, bool complete) {
  dump_progress *p = run.progress;
  if (!p || !p->display) return;
  p->hooked = false;
  p->display->finish(complete);
}

void progress_before_stderr(void *ctx) {
  dump_progress *p = static_cast<dump_run *>(ctx)->progress;
  if (p && p->hooked) p->display->before_message();
}

void progress_after_stderr(void *ctx) {
  dump_progress *p = static_cast<dump_run *>(ctx)->progress;
  if (p && p->hooked) p->display->after_message();
}

void free_dump_progress(dump_run &run) {
  if (!run.progress) return;
  end_dump_progress(run, false);
  delete run.progress;
  run.progress = nullptr;
}
