#ifndef CLIENT_RESTORE_STATEMENT_ROUTER_H
#define CLIENT_RESTORE_STATEMENT_ROUTER_H

// Where each statement of the dump runs. Serially (--jobs=1) every
// statement goes to the main connection in the dump's order. With --jobs=N
// the rows of each table (the block from its LOCK TABLES ... WRITE to its
// UNLOCK TABLES, or its run of INSERT statements) go to one of N worker
// connections (parallel_loader.h), and everything else stays on the main
// connection in order; a statement that depends on a table's rows (its
// triggers, dropping or changing it, anything not known to be independent)
// waits for them first.
//
// Owned by the main thread.

#include <cstdint>
#include <memory>
#include <string>

#include "restore_connection.h"
#include "statement_splitter.h"

struct restore_settings;
class restore_report;
class parallel_loader;
struct progress_counters;
class progress_item;

class statement_router {
 public:
  // progress: the counters tables are fed into (null: none); they must
  // outlive the router.
  statement_router(const restore_settings &s, restore_report &report, progress_counters *progress);
  ~statement_router();

  // Opens the main connection (failure reported). Returns false on failure.
  bool open();

  // The longest statement that can be sent: one byte less than the smaller
  // of the client's and the server's max_allowed_packet.
  uint64_t statement_limit() const { return limit_; }

  // Runs or hands on one statement. Returns false when the restore must stop.
  bool apply(const statement_splitter::statement &st);

  // The escape rule for the next statement, as the main session reads text.
  bool backslash_escapes() const { return !main_.no_backslash_escapes(); }

  // Waits for every worker. Returns false when a worker stopped the restore.
  bool finish();

  uint64_t statements() const { return statements_; }

 private:
  bool run_on_main(const statement_splitter::statement &st);
  bool too_long(const statement_splitter::statement &st);
  void count_table(const statement_splitter::statement &st);

  const restore_settings &s_;
  restore_report &report_;
  restore_connection main_;
  uint64_t limit_ = 0;
  uint64_t statements_ = 0;
  std::unique_ptr<parallel_loader> loader_;  // --jobs above 1
  // --progress without --jobs: the table whose rows are being loaded.
  progress_counters *progress_;
  std::unique_ptr<progress_item> table_;
  std::string table_name_;
  bool table_locked_ = false;
  bool table_ends_ = false;                  // after the statement being applied
  std::string db_;                           // the main session's database, for names
};

#endif
