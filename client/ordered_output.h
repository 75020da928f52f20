#ifndef CLIENT_ORDERED_OUTPUT_H
#define CLIENT_ORDERED_OUTPUT_H

// The dump's output in serial order while parts of it are made out of
// order (the rows that --jobs workers read, row_workers.h).
//
// The output is a list of segments in serial order: the main thread's own
// text, and segments that someone else fills (a table's rows). Each holds
// its bytes in a row_spool and the reports made while it was filled, each
// at the byte it came after. The ordered output writes the segments at the
// front of the list to the real output as they become complete, playing
// every report back at its byte; a table segment whose turn it is and that
// is still being filled streams (its filler writes the rest to the output
// itself once what it spooled is out).
//
// It calls nothing above it: it never ends the process nor reports a
// failure itself. Writing returns what it came to (output_outcome), and the
// caller acts on it through the error policy.
//
// One thread (the run's main thread) makes every call; the fillers of
// table segments work on other threads and synchronise through their
// segment_filler.

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "dump_file.h"
#include "row_spool.h"

// A message or a decision of the error policy made while a segment was
// filled (dump_errors.h: report_handover), at the byte of the segment where
// it happened.
struct stored_report {
  size_t offset = 0;
  std::string text;           // printed to standard error (may be empty)
  bool has_decision = false;  // the policy decided on status
  int status = 0;
  bool ends = false;          // ... and would have ended the process
};

// The one who fills a table segment, as the ordered output sees it. Until
// complete() has returned true (or wait_due() has returned, see there), the
// filler owns the segment's bytes and reports; after that they are final
// and the ordered output reads them.
class segment_filler {
 public:
  virtual ~segment_filler() = default;
  // True once the filler is done with the segment. Does not wait.
  virtual bool complete() = 0;
  // The segment is due and the output waits for it: returns true once it
  // is complete, or false when the filler has paused so that what it
  // spooled so far can be written; until stream_rest the bytes and reports
  // so far are the ordered output's to read.
  virtual bool wait_due() = 0;
  // After wait_due returned false and what was spooled is written and
  // flushed: lets the filler write the rest straight to the output (after
  // which its segment's size no longer grows) and returns once the segment
  // is complete.
  virtual void stream_rest() = 0;
  // The segment went whole into the output stream (its last bytes may
  // still be in the stream's buffer), on the ordered output's thread; not
  // called when the writing stopped inside it.
  virtual void written() {}
};

// One piece of the output in serial order.
struct output_segment {
  explicit output_segment(spool_budget &budget) : bytes(budget) {}
  row_spool bytes;
  std::vector<stored_report> reports;
  // Null for the main thread's text, else who fills the segment.
  std::unique_ptr<segment_filler> filler;
  // The ordered output's: how much is written.
  size_t written = 0;       // bytes
  size_t reports_done = 0;  // reports played back
};

// Where stored reports are played back, on the calling thread: message()
// for a text, decision() for a decision of the policy. A decision that ends
// stops the writing right after it (output_outcome::ended); neither call
// may end the process or use the ordered output.
class report_player {
 public:
  virtual void message(const char *text) = 0;
  virtual void decision(int status, bool ends) = 0;

 protected:
  ~report_player() = default;
};

// What writing came to.
struct output_outcome {
  enum kind { written, ended, failed };
  kind what = written;
  int value = 0;  // ended: the status of the decision; failed: the errno
};

class ordered_output {
 public:
  // budget: for the spools of the segments; player: where reports are
  // played back. Both must outlive the ordered output.
  ordered_output(spool_budget &budget, report_player &player)
      : budget_(budget), player_(player) {}
  // Drops what is left if main is still attached (drop()).
  ~ordered_output();
  ordered_output(const ordered_output &) = delete;
  ordered_output &operator=(const ordered_output &) = delete;

  // From now on the bytes written to main (the run's output; flushed by
  // the caller before) go into the main thread's current segment, and
  // segments are written to emit, which writes to the real output. Both
  // streams stay the caller's and must outlive the attachment; drop() and
  // detach() give main back the place it wrote to before.
  void attach(DUMP_FILE *main, DUMP_FILE *emit);

  // Ends the main thread's current segment (the caller has flushed main)
  // and puts a segment for filler after it. The returned segment stays
  // valid until it is written or dropped; the filler fills its bytes and
  // reports.
  output_segment &add_filled(std::unique_ptr<segment_filler> filler);

  // A message of the main thread that belongs after the output before it:
  // while segments are owed it is stored at the end of the main thread's
  // current segment and played back when that is written (true). False
  // when nothing is owed or writing is not open (print it now).
  bool hold(const char *text);

  // Writes the segments at the front of the list that are complete; with
  // wait, waits for each in turn (streaming the due one) until the list is
  // empty, or holds only keep segments. Bytes go into emit's buffer (see
  // flush). After an outcome other than written nothing more is ever
  // written or played back.
  output_outcome write_due(bool wait, size_t keep = 0);

  // Passes what emit holds on to the real output.
  output_outcome flush();

  // The process is ending. Unless writing has ended or failed, writes the
  // complete segments at the front (and, when only the main thread's
  // current one is left, that one too); then, unless a played-back
  // decision ended the run, plays back the messages held in the main
  // thread's segments that are left (a serial dump had printed them by
  // now); flushes emit. Outcomes of this writing are not reported: the
  // process ends anyway.
  void stop();

  // Drops every segment (their fillers must be done with them or gone)
  // and what main still holds, and gives main back the place it wrote to.
  void drop();

  // Once everything is written and flushed: gives main back the place it
  // wrote to (what main holds goes there next).
  void detach();

  // No segment is owed.
  bool empty() const { return segments_.empty(); }
  // How many segments are owed.
  size_t owed() const { return segments_.size(); }

 private:
  output_segment &main_segment();
  void write_segment(output_segment &seg);
  void check_emit();
  static int main_sink(void *ctx, const char *data, size_t n);

  spool_budget &budget_;
  report_player &player_;
  DUMP_FILE *main_ = nullptr;
  DUMP_FILE *emit_ = nullptr;
  dump_sink main_before_;  // where main wrote before attach
  std::deque<std::unique_ptr<output_segment>> segments_;  // owed, in order
  output_segment *main_seg_ = nullptr;  // the main thread's current segment

  // Where the writing is. This and one rule of row_workers are what keeps
  // a --jobs run safe against coming back into itself, in place of guard
  // flags: writing never reports (it returns an outcome, and the caller
  // acts on it through the policy once the writing is over), and stopping
  // takes the pool from the run before anything else (so that a report
  // made while the workers stop finds none to settle, hold behind or stop
  // again). What is left is a report that cannot be avoided inside a write
  // (running out of memory ends the process through the policy, whose
  // stop_workers hook comes here, to stop(), in the middle of write_due);
  // the phase makes that stop, and every later call, do the right thing:
  //   open     segments are written as they become due;
  //   writing  inside write_due or flush: a stop() now writes nothing more
  //            (the segment being written is half out) but still plays
  //            back the held messages;
  //   ended    a played-back decision ended the run: nothing more is
  //            written, and no held message is played back (a serial dump
  //            never got to them);
  //   failed   the output failed (emit's error, or a spool that could not
  //            be read back): nothing more is written, held messages are
  //            still played back.
  enum class phase { open, writing, ended, failed };
  phase phase_ = phase::open;
  output_outcome outcome_;  // of the last write, kept once not written
};

#endif
