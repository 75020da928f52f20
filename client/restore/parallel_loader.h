#ifndef CLIENT_RESTORE_PARALLEL_LOADER_H
#define CLIENT_RESTORE_PARALLEL_LOADER_H

// --jobs above 1: the rows of different tables load on worker connections
// while the main connection applies everything else in the dump's order.
//
// A table's rows are the block a dump writes for them: from "LOCK TABLES t
// WRITE" to "UNLOCK TABLES", or (without locks) the run of "ALTER TABLE t
// ... KEYS" and INSERT/REPLACE statements into t. The main thread hands each
// block to a job as it reads it; the job's statements go to an unlinked
// temporary file (so that memory does not grow with the table, and the main
// thread can read on while the rows load) from which a worker thread sends
// them on its own connection. A worker connection first replays the session
// settings the dump made before its first rows (SET statements other than
// global ones and autocommit), selects the job's database, and ends every
// job with COMMIT.
//
// Before the main connection runs a statement that depends on rows being
// loaded, it waits: for the table's job before its triggers, CREATE TABLE or
// DROP TABLE; for every job before a statement not known to be independent
// of them (anything but SET, USE, CREATE/ALTER DATABASE, views, routines,
// events and other tables' structure).
//
// Threads: the main thread calls every public function; the workers share
// with it only the job queue and each job's progress, both under mutex_,
// and the report (which has its own lock). Each worker owns its connection.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "statement_splitter.h"

struct restore_settings;
class restore_report;
class restore_connection;
struct progress_counters;

class parallel_loader {
 public:
  enum class route { main, worker };

  // progress: the counters the jobs count as tables (null: none).
  parallel_loader(const restore_settings &s, restore_report &report, progress_counters *progress);
  ~parallel_loader();
  parallel_loader(const parallel_loader &) = delete;
  parallel_loader &operator=(const parallel_loader &) = delete;

  // Where st runs; called for every statement in the dump's order. For
  // route::main it first waits for the jobs st depends on, so the caller may
  // run st on the main connection at once; for route::worker the caller
  // hands it on with add().
  route classify(const statement_splitter::statement &st);
  // Appends st to the current job. False when the job could not take it
  // (reported; the restore stops).
  bool add(const statement_splitter::statement &st);
  // Tells what the main connection did with a statement of route::main:
  // the session settings and current database workers start from.
  void after_main(const statement_splitter::statement &st, bool ok);
  // Ends the current block, waits for every job and stops the workers.
  void finish();

 private:
  struct job;
  struct worker;

  void close_block();
  // Writes pending_ at the end of block_'s file and empties it; false (errno
  // set) when the file took less than all of it.
  bool write_pending();
  bool open_block(const std::string &table, bool locked, uint64_t line);
  void wait_for(const std::string &key);
  void wait_all();
  bool start_workers(uint64_t line);
  void worker_main(worker *w);
  void run_job(worker *w, job &j);
  std::string key_of(const std::string &db, const std::string &table) const;

  const restore_settings &s_;
  restore_report &report_;
  progress_counters *progress_;          // atomics: any thread

  // Main thread only.
  std::string current_db_;               // the database of the main session
  bool db_known_ = false;                // current_db_ holds one
  std::vector<std::string> session_;     // SET statements workers replay
  bool any_block_ = false;               // session_ is complete
  std::shared_ptr<job> block_;           // the block being read
  std::string block_table_;
  bool block_locked_ = false;
  bool close_after_add_ = false;         // the statement classified last ends the block
  std::string pending_;                  // records of block_ not yet written
  std::vector<std::unique_ptr<worker>> workers_;

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;      // any job's progress, the queue, stopping_
  std::deque<std::shared_ptr<job>> queue_;
  std::map<std::string, std::shared_ptr<job>> active_;  // by key, until done
  bool stopping_ = false;
};

#endif
