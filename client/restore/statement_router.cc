/*
 * Decides where each statement runs: on the main connection or, with more than one job, through
 * the parallel loader when it classifies the statement as a worker's. open must succeed before
 * apply is used, as it connects, sets the length limit and creates the loader. Failures go to the
 * shared report, and the results of apply and finish only say whether it still lets the restore go
 * on. Without a loader, the router itself counts tables for the progress display.
 */
#include "statement_router.h"

#include <cstdio>
#include <string>

#include "parallel_loader.h"
#include "progress_counters.h"
#include "restore_report.h"
#include "restore_settings.h"
#include "statement_kind.h"

statement_router::statement_router(const restore_settings &s, restore_report &report,
                                   progress_counters *progress)
    : s_(s), report_(report), progress_(progress) {
  if (s.opt_database) db_ = s.opt_database;
}

statement_router::~statement_router() = default;

// Serially, a table counts from its first row statement (or LOCK TABLES)
// to the end of its block, as the parallel loader's jobs do.
void statement_router::count_table(const statement_splitter::statement &st) {
  statement_info info = describe_statement(st.text);
  // USE changes the database shown for later unqualified tables.
  if (info.kind == statement_kind::session && !info.table.empty()) db_ = info.table;
  const bool same = table_ && info.db.empty() && info.table == table_name_;
  // Between LOCK TABLES and UNLOCK TABLES everything belongs to the locked table. The end is only
  // noted here, because this runs before the statement does; apply closes the item once UNLOCK
  // TABLES has run.
  if (table_ && table_locked_) {
    if (info.kind == statement_kind::unlock_tables) table_ends_ = true;
    return;
  }
  if (table_ && info.kind == statement_kind::rows && same) return;
  // The old item ends here, before the next one is created or a statement of another kind runs.
  table_.reset();
  if (info.kind != statement_kind::lock_write && info.kind != statement_kind::rows) return;
  progress_->expect_item(0);
  table_name_ = info.table;
  table_locked_ = info.kind == statement_kind::lock_write;
  std::string shown = (info.db.empty() ? db_ : info.db) + "." + info.table;
  table_ = std::make_unique<progress_item>(progress_, shown, 0, 0);
}

bool statement_router::open() {
  std::string why;
  if (!main_.open(s_, true, &why)) {
    report_.message(why.c_str());
    return false;
  }
  uint64_t packet = s_.opt_max_allowed_packet;
  if (main_.server_max_packet() && main_.server_max_packet() < packet)
    packet = main_.server_max_packet();
  // The smaller of the option and the server's limit counts, and a server value of 0 is ignored.
  // One byte is held back: a packet of 1048576 allows a statement of 1048575 bytes.
  limit_ = packet > 1 ? packet - 1 : 1;
  if (s_.opt_jobs > 1) loader_ = std::make_unique<parallel_loader>(s_, report_, progress_);
  return true;
}

bool statement_router::too_long(const statement_splitter::statement &st) {
  if (!st.oversize) return false;
  std::string msg = "the statement is " + std::to_string(st.size) +
                    " bytes long, and with max_allowed_packet at " + std::to_string(limit_ + 1) +
                    " bytes the longest that can be sent is " + std::to_string(limit_) +
                    "; raise the server's max_allowed_packet and restore again";
  report_.input_error(st.line, msg.c_str());
  return true;
}

bool statement_router::run_on_main(const statement_splitter::statement &st) {
  statement_error err;
  bool ok = main_.run(st.text, &err);
  if (!ok)
    report_.server_error(st.line, err.errnum, err.sqlstate, err.message, err.connection_lost);
  // The loader is told of failures too, and before the stop flag is read, so that anything it
  // reports counts in the result.
  if (loader_) loader_->after_main(st, ok);
  return !report_.must_stop();
}

bool statement_router::apply(const statement_splitter::statement &st) {
  // Counts statements that fail or are too long as well; it is the total in the report's "k of n
  // statements failed".
  ++statements_;
  if (progress_ && !loader_) count_table(st);
  if (loader_) {
    parallel_loader::route r = loader_->classify(st);
    // A worker that failed meanwhile, or could not be started, stops it here.
    if (report_.must_stop()) return false;
    if (r == parallel_loader::route::worker) {
      if (!too_long(st)) loader_->add(st);
      return !report_.must_stop();
    }
  }
  if (too_long(st)) return !report_.must_stop();
  bool go_on = run_on_main(st);
  if (table_ends_) {
    table_.reset();
    table_ends_ = false;
  }
  return go_on;
}

bool statement_router::finish() {
  // Closes a table still open when the input ends or the restore stops, before run_restore has the
  // display print its summary.
  table_.reset();
  if (loader_) loader_->finish();
  return !report_.must_stop();
}
