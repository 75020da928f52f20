#ifndef CLIENT_RESTORE_RESTORE_PROGRESS_H
#define CLIENT_RESTORE_RESTORE_PROGRESS_H

// --progress for a restore: the counters and the display of client/common
// (progress_display.h), which know no program. Units are statements (fed
// by the main thread as it reads them), bytes the bytes of the file read as
// stored (so that with a regular file, plain or compressed, the share done
// and the time left are those of the file), items the tables whose rows
// were loaded (an item from its first row statement to the end of its
// block, on whichever thread loads it).
//
// Without --progress every call does nothing. The display goes to standard
// error; the report (restore_report.h) lets it step aside for each message.
// start, statement, file_read and finish belong to the main thread;
// counters() may be used from any thread (atomics).

#include <cstdint>
#include <memory>

#include "progress_counters.h"
#include "progress_option.h"

class progress_display;
class restore_report;

class restore_progress {
 public:
  // file_size: the input's size when it is a regular file, else 0.
  restore_progress(const progress_option &option, uint64_t file_size);
  ~restore_progress();
  restore_progress(const restore_progress &) = delete;
  restore_progress &operator=(const restore_progress &) = delete;

  // Starts the display and hooks it into the report's messages.
  void start(restore_report &report);
  void statement() {
    if (display_) counters_.units_done.fetch_add(1, std::memory_order_relaxed);
  }
  // The bytes of the file consumed so far (only grows).
  void file_read(uint64_t bytes);
  // The counters tables are fed into, null without --progress.
  progress_counters *counters() { return display_ ? &counters_ : nullptr; }
  // Ends the display with its summary line. Idempotent.
  void finish(bool complete);

 private:
  progress_counters counters_;
  std::unique_ptr<progress_display> display_;
  restore_report *report_ = nullptr;
  uint64_t read_ = 0;
};

#endif
