#include "parallel_rows.h"

#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dump_errors.h"
#include "dump_file.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "row_spool.h"
#include "rows.h"
#include "session.h"
#include "table_dump.h"
#include "violite.h"

struct row_workers;

namespace {

constexpr size_t kDefaultRowBufferLimit = 16u << 20;

// Servers above this version have savepoints (--single-transaction rolls
// back to one after each table).
constexpr unsigned long kSavepointServer = 50499;

// Tables handed over per worker that may wait, done or not, for their turn
// in the output before the main thread waits for the first of them: the
// walk stays a bounded distance ahead of the output, so that the memory and
// temporary space of a schema of very many tables stay bounded too.
constexpr size_t kTablesAheadPerWorker = 64;

// A message or a decision of the policy that a worker handed over, at the
// byte of its segment where it happened.
struct handed_report {
  size_t offset = 0;
  std::string text;           // printed to standard error (may be empty)
  bool has_decision = false;  // the policy decided on status
  int status = 0;
  bool ends = false;          // ... and would have ended the process
};

// One piece of the output in serial order: text of the main thread, or the
// rows of one table read by a worker.
struct segment {
  explicit segment(spool_budget &budget) : bytes(budget) {}
  row_spool bytes;
  std::vector<handed_report> reports;
  std::unique_ptr<table_dump> table;  // null for the main thread's text
  // Dumps the whole table (its structure, rows and what follows them) on
  // the worker's run.
  whole_table_fn whole = nullptr;
  // Set by the worker with done: the table was a view (a placeholder was
  // written), so the view pass must run; the main run learns it when the
  // segment is written.
  bool seen_views = false;
  size_t index = 0;                   // position among the tables handed over
  // Row segments: set under the pool's mutex once the worker is done with
  // it; the worker owns the segment's contents until then.
  bool done = false;
  bool ends = false;  // a decision in it ends the process
  // The table whose turn it is, streamed (see stream_due_table): the main
  // thread waits for it, so the worker stops spooling at its next flush
  // (paused, guarded), and once the main thread has written what it
  // spooled, writes the rest to the output itself (direct, guarded).
  std::atomic<bool> want_direct{false};
  bool paused = false;
  bool direct = false;
  // Main thread only: how much of the segment is written.
  size_t written = 0;       // bytes
  size_t reports_done = 0;  // reports replayed
};

// Keeps the reports of one worker's job (or set-up) in order, each at the
// byte of the output it came after.
class collecting_handover final : public report_handover {
 public:
  collecting_handover(std::vector<handed_report> &reports, DUMP_FILE *out, const row_spool *bytes)
      : reports_(reports), out_(out), bytes_(bytes) {}
  void message(const char *text) override {
    handed_report r;
    r.offset = position();
    r.text = text;
    reports_.push_back(std::move(r));
  }
  void decision(int status, bool ends) override {
    handed_report r;
    r.offset = position();
    r.has_decision = true;
    r.status = status;
    r.ends = ends;
    reports_.push_back(std::move(r));
  }

 private:
  size_t position() {
    if (!out_) return 0;
    dump_file_flush(out_);
    return bytes_->size();
  }
  std::vector<handed_report> &reports_;
  DUMP_FILE *out_;
  const row_spool *bytes_;
};



// Where a job's output goes: its segment's spool, or, once the main thread
// has let the table stream, the output itself.
struct job_output {
  row_workers *pool;
  segment *seg;
  int fd;               // the run's output
  bool direct = false;  // the worker's own copy of seg->direct
  // The job's last flush: the segment is done right after it, so pausing
  // for the main thread would only cost it two more waits.
  bool last = false;
};

struct worker {
  row_workers *pool = nullptr;
  std::unique_ptr<dump_run> run;
  std::thread thread;
  std::string current_db;  // the database selected on its connection
  // The worker thread's: the stream its jobs write through, made once
  // (its buffer is large) and pointed at each job's segment in turn.
  job_output sink_to{};
  DUMP_FILE *out = nullptr;
  // Guarded by the pool's mutex.
  int fd = -1;  // the connection's socket while it may be shut down
  bool setup_done = false;
  bool setup_ok = false;
  std::vector<handed_report> setup_reports;  // the worker's until setup_done
};

}  // namespace

struct row_workers {
  row_workers(dump_run &main_run, size_t jobs, size_t limit)
      : main(main_run), budget(jobs * limit, limit) {}

  dump_run &main;
  spool_budget budget;
  std::mutex mu;
  std::condition_variable work_cv;  // a job was queued, or the end came
  std::condition_variable done_cv;  // a worker finished its set-up or a job, or paused
  std::condition_variable direct_cv;  // a paused worker may go on, or the end came
  std::vector<std::unique_ptr<worker>> workers;
  std::deque<segment *> queue;      // guarded: tables in the serial order
  bool quit = false;                // guarded: no more jobs will come
  bool cancel = false;              // guarded: stop at once
  size_t stop_after = SIZE_MAX;     // guarded: no job after this one is needed

  // Main thread only.
  std::deque<std::unique_ptr<segment>> segments;  // the output owed, in order
  segment *tail_text = nullptr;  // the main thread's segment being written
  size_t tables = 0;             // tables handed over
  DUMP_FILE *out = nullptr;      // the real output (the run's), with our sink
  DUMP_FILE *emit = nullptr;     // writes segments to out's descriptor
  int out_fd = -1;               // out's descriptor (set before any job)
  bool busy = false;             // writing segments: no settling inside
  bool stopping = false;
  bool ending_in_segment = false;  // a replayed decision ends the process
};

namespace {

using pool_t = row_workers;

// The main thread's segment being written, begun when there is none.
segment &tail_text_segment(pool_t &p) {
  if (!p.tail_text) {
    p.segments.push_back(std::make_unique<segment>(p.budget));
    p.tail_text = p.segments.back().get();
    p.tail_text->done = true;
  }
  return *p.tail_text;
}

// The main output's sink while workers run: the main thread's text goes
// into its current segment.
int main_text_sink(void *ctx, const char *data, size_t n) {
  pool_t &p = *static_cast<pool_t *>(ctx);
  return tail_text_segment(p).bytes.append(data, n);
}

int socket_of(NUVRA *h) { return h && h->net.vio ? vio_fd(h->net.vio) : -1; }

// Without --single-transaction the main connection's locks (the global
// read lock for the whole run, or one database's table locks while its
// tables are read) keep the data still: a worker reads with no snapshot of
// its own, which would show the data as it was before those locks. With it,
// the worker sets the savepoint its tables roll back to, as the main
// connection does for each database.
bool setup_worker(worker &w) {
  dump_run &run = *w.run;
  const dump_settings &opt = run.opt;
  if (connect_to_db(run, opt.opt_host, opt.opt_user, opt.opt_password)) return false;
  if (!opt.opt_single_transaction) return true;
  return !nuvra_query_with_error_report(
             run.nuvra, nullptr, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ") &&
         !nuvra_query_with_error_report(run.nuvra, nullptr,
                                        "START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */") &&
         (nuvra_get_server_version(run.nuvra) <= kSavepointServer ||
          !nuvra_query_with_error_report(run.nuvra, nullptr, "SAVEPOINT sp"));
}

int job_sink(void *ctx, const char *data, size_t n) {
  job_output &o = *static_cast<job_output *>(ctx);
  if (o.direct) return write_all_to_fd(o.fd, data, n);
  int err = o.seg->bytes.append(data, n);
  if (err || o.last || !o.seg->want_direct.load(std::memory_order_acquire)) return err;
  std::unique_lock<std::mutex> lock(o.pool->mu);
  o.seg->paused = true;
  o.pool->done_cv.notify_all();
  o.pool->direct_cv.wait(lock, [&] { return o.seg->direct || o.pool->cancel; });
  if (!o.seg->direct) return ECANCELED;  // the run is ending
  o.direct = true;
  return 0;
}

void run_job(worker &w, segment &seg) {
  dump_run &run = *w.run;
  w.sink_to = job_output{w.pool, &seg, w.pool->out_fd};
  if (!w.out) w.out = dump_file_for_sink(job_sink, &w.sink_to);
  DUMP_FILE *out = w.out;
  if (!out) {
    seg.reports.push_back({0, "nuvradump: Out of memory\n", true, 4, true});
    seg.ends = true;
    return;
  }
  collecting_handover handover(seg.reports, out, &seg.bytes);
  bind_report_handover(&handover);
  run.md_result_file = out;
  const table_dump &t = *seg.table;
  try {
    bool selected = w.current_db == t.db;
    if (!selected) {
      if (nuvra_select_db(run.nuvra, t.db.c_str())) {
        DB_error(run.nuvra, "when selecting the database");
      } else {
        w.current_db = t.db;
        selected = true;
      }
    }
    if (selected) {
      run.seen_views = false;
      seg.whole(run, t.name.c_str(), t.db.c_str());
      seg.seen_views = run.seen_views;
    }
    w.sink_to.last = true;
    dump_file_flush(out);
    check_io(out);
  } catch (const dump_job_stopped &) {
    seg.ends = true;
  }
  for (const handed_report &r : seg.reports)
    if (r.ends) seg.ends = true;
  bind_report_handover(nullptr);
  run.md_result_file = nullptr;
  // A failed stream stays failed, and a stopped job may have left bytes in
  // it: the next job gets a new one.
  if (dump_file_error(out) || seg.ends) {
    dump_file_close(out);
    w.out = nullptr;
  }
}

void worker_main(worker &w) {
  pool_t &p = *w.pool;
  bind_error_policy(w.run.get());
  bool ok = false;
  {
    collecting_handover handover(w.setup_reports, nullptr, nullptr);
    bind_report_handover(&handover);
    try {
      ok = setup_worker(w);
    } catch (const dump_job_stopped &) {
      ok = false;
    }
    bind_report_handover(nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(p.mu);
    w.setup_done = true;
    w.setup_ok = ok;
    if (ok) w.fd = socket_of(w.run->nuvra);
  }
  p.done_cv.notify_all();

  while (ok) {
    segment *job;
    {
      std::unique_lock<std::mutex> lock(p.mu);
      p.work_cv.wait(lock, [&] { return p.cancel || p.quit || !p.queue.empty(); });
      if (p.cancel || p.queue.empty()) break;
      job = p.queue.front();
      p.queue.pop_front();
      if (job->index > p.stop_after) {
        // The run ends before this table: nothing of it is written.
        job->done = true;
        p.done_cv.notify_all();
        continue;
      }
    }
    run_job(w, *job);
    {
      std::lock_guard<std::mutex> lock(p.mu);
      job->done = true;
      if (job->ends && job->index < p.stop_after) p.stop_after = job->index;
    }
    p.done_cv.notify_all();
  }

  {
    std::lock_guard<std::mutex> lock(p.mu);
    w.fd = -1;
  }
  if (w.out) dump_file_close(w.out);  // empty: every job flushed it
  w.out = nullptr;
  close_connection(*w.run);
  bind_error_policy(nullptr);
}

// Replays one handed-over report as the main thread's own.
void replay(pool_t &p, const handed_report &r) {
  if (!r.text.empty()) print_message_text(r.text.c_str());
  if (!r.has_decision) return;
  dump_run &run = p.main;
  if (run.first_error == 0) run.first_error = r.status;
  if (r.ends && !p.stopping) {
    p.ending_in_segment = true;
    end_dump_run(&run, r.status);
  }
}

// Writes what a segment holds and is not yet written, with its reports
// where they happened. The segment's owner must not be adding to it.
void write_segment(pool_t &p, segment &seg) {
  for (; seg.reports_done < seg.reports.size(); seg.reports_done++) {
    const handed_report &r = seg.reports[seg.reports_done];
    if (r.offset > seg.written) {
      seg.bytes.copy_next(p.emit, r.offset - seg.written);
      seg.written = r.offset;
    }
    replay(p, r);
    if (p.stopping && r.ends) return;
  }
  size_t rest = seg.bytes.size() - seg.written;
  if (int err = seg.bytes.copy_next(p.emit, rest)) die(5, "Got errno %d on write", err);
  seg.written += rest;
}

// Waits for the table at the front, whose turn it is, letting it stream:
// when the worker next flushes it pauses, the main thread writes what was
// spooled, and the worker writes the rest to the output itself, so that the
// table being waited for goes through no temporary file. Returns once the
// worker is done with it (its reports after the pause are then written by
// write_segment). Called with the pool's mutex held by lock.
void stream_due_table(pool_t &p, segment &seg, std::unique_lock<std::mutex> &lock) {
  seg.want_direct.store(true, std::memory_order_release);
  p.done_cv.wait(lock, [&] { return seg.done || seg.paused; });
  if (!seg.done) {
    lock.unlock();
    write_segment(p, seg);
    if (dump_file_flush(p.emit)) check_io(p.emit);
    lock.lock();
    seg.direct = true;
    p.direct_cv.notify_all();
    p.done_cv.wait(lock, [&] { return seg.done; });
  }
}

// Takes the segment at the front of the list off it and writes it, when it
// is complete or, with wait, once it is. False when it is not complete and
// wait is off, or when writing it ended the run while stopping.
bool write_front(pool_t &p, bool wait) {
  segment *seg = p.segments.front().get();
  if (seg->table) {
    std::unique_lock<std::mutex> lock(p.mu);
    if (!seg->done) {
      if (!wait) return false;
      stream_due_table(p, *seg, lock);
    }
  } else if (seg == p.tail_text) {
    if (!wait) return false;  // the main thread is still writing it
    p.tail_text = nullptr;
  }
  std::unique_ptr<segment> owned = std::move(p.segments.front());
  p.segments.pop_front();
  if (owned->seen_views) p.main.seen_views = true;
  write_segment(p, *owned);
  return !(p.stopping && owned->ends);
}

// Writes the segments at the front of the list that are complete; with
// wait, waits for each in turn until the list is empty (or only up to
// limit segments are left).
void write_ready(pool_t &p, bool wait, size_t limit = 0) {
  p.busy = true;
  while (p.segments.size() > limit && write_front(p, wait)) {
  }
  p.busy = false;
  if (!p.stopping) check_io(p.emit);
}

// Ends the workers: with cancel at once (their connections are shut down
// under a running statement), else once the queue is empty. Joins them; each
// closes its connection.
void end_workers(pool_t &p, bool cancel) {
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.quit = true;
    if (cancel) {
      p.cancel = true;
      for (auto &w : p.workers)
        if (w->fd >= 0) shutdown(w->fd, SHUT_RDWR);
    }
  }
  p.work_cv.notify_all();
  p.direct_cv.notify_all();
  for (auto &w : p.workers)
    if (w->thread.joinable()) w->thread.join();
}

// Puts the run's output back to direct writing and frees the pool.
void release_pool(dump_run &run) {
  pool_t *p = run.workers;
  if (p->emit) dump_file_close(p->emit);
  if (p->out) {
    p->out->sink = nullptr;
    p->out->sink_ctx = nullptr;
  }
  run.workers = nullptr;
  delete p;
}

}  // namespace

size_t row_buffer_limit() {
  if (const char *v = getenv("NUVRADUMP_TEST_ROW_BUFFER")) {
    char *end;
    unsigned long long n = strtoull(v, &end, 10);
    if (end != v && *end == '\0' && n > 0) return static_cast<size_t>(n);
  }
  return kDefaultRowBufferLimit;
}

int start_row_workers(dump_run &run) {
  const unsigned int jobs = run.opt.opt_jobs;
  pool_t *p = new pool_t(run, jobs, row_buffer_limit());
  run.workers = p;
  verbose_msg("-- Starting %u connections for the rows...\n", jobs);
  for (unsigned int i = 0; i < jobs; i++) {
    auto w = std::make_unique<worker>();
    w->pool = p;
    w->run = std::make_unique<dump_run>(run.opt);
    w->run->md_result_file = nullptr;
    w->run->row_worker = true;
    p->workers.push_back(std::move(w));
  }
  for (auto &w : p->workers) w->thread = std::thread(worker_main, std::ref(*w));

  bool all_ok = true;
  {
    std::unique_lock<std::mutex> lock(p->mu);
    for (auto &w : p->workers) {
      p->done_cv.wait(lock, [&] { return w->setup_done; });
      if (!w->setup_ok) all_ok = false;
    }
  }
  if (!all_ok) {
    // Their reports in worker order; the policy ends the process unless it
    // forgives them, and a forgiven failure still stops the run.
    for (auto &w : p->workers)
      for (const handed_report &r : w->setup_reports) replay(*p, r);
    end_workers(*p, true);
    release_pool(run);
    if (run.first_error == 0) run.first_error = 2;
    return 1;
  }
  for (auto &w : p->workers)
    for (const handed_report &r : w->setup_reports) replay(*p, r);

  // From here on the output is held in segments and written in order.
  DUMP_FILE *out = run.md_result_file;
  if (dump_file_flush(out)) check_io(out);
  p->out_fd = dump_file_fd(out);
  p->emit = dump_file_for_fd(p->out_fd, false);
  if (!p->emit) die(4, "Out of memory");
  p->out = out;
  out->sink = main_text_sink;
  out->sink_ctx = p;
  return 0;
}

void hand_table_to_workers(dump_run &run, const char *table, const char *db,
                           whole_table_fn whole) {
  pool_t &p = *run.workers;
  // The text before the table belongs before it.
  dump_file_flush(p.out);
  check_io(p.out);
  p.tail_text = nullptr;
  auto seg = std::make_unique<segment>(p.budget);
  seg->index = p.tables++;
  seg->table = std::make_unique<table_dump>(table, db);
  seg->whole = whole;
  segment *job = seg.get();
  p.segments.push_back(std::move(seg));
  size_t stop_after;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.queue.push_back(job);
    stop_after = p.stop_after;
  }
  p.work_cv.notify_one();
  // A table that ends the run: write up to it, which ends the process there.
  write_ready(p, stop_after != SIZE_MAX);
  const size_t ahead = kTablesAheadPerWorker * p.workers.size();
  if (p.segments.size() > ahead) write_ready(p, true, ahead);
}

void settle_row_workers(dump_run &run) {
  pool_t *p = run.workers;
  if (!p || p->busy || p->stopping) return;
  dump_file_flush(p->out);
  write_ready(*p, true);
  if (dump_file_flush(p->emit)) check_io(p->emit);
}

void finish_row_workers(dump_run &run) {
  pool_t *p = run.workers;
  if (!p) return;
  settle_row_workers(run);
  end_workers(*p, false);
  const spool_budget &b = p->budget;
  verbose_msg(
      "-- Rows of %zu tables read on %zu connections; %llu bytes went through temporary "
      "files, at most %llu at once\n",
      p->tables, p->workers.size(), static_cast<unsigned long long>(b.file_bytes_total.load()),
      static_cast<unsigned long long>(b.file_bytes_peak.load()));
  release_pool(run);
}

bool hold_main_message(dump_run &run, const char *text) {
  pool_t *p = run.workers;
  if (!p || p->busy || p->stopping || p->segments.empty()) return false;
  // The text before the message goes into the segment first, so that the
  // message sits at its end.
  dump_file_flush(p->out);
  segment &seg = tail_text_segment(*p);
  handed_report r;
  r.offset = seg.bytes.size();
  r.text = text;
  seg.reports.push_back(std::move(r));
  return true;
}

void stop_row_workers(dump_run &run) {
  pool_t *p = run.workers;
  if (!p || p->stopping) return;
  const bool from_segment = p->ending_in_segment;
  p->stopping = true;
  if (!from_segment && p->out && !p->busy) {
    // What is complete at the front still goes out, the rest cannot.
    dump_file_flush(p->out);
    write_ready(*p, false);
    if (p->tail_text && p->segments.size() == 1) write_ready(*p, true);
  }
  // The main thread's own messages that wait behind missing rows were
  // printed by now in a serial dump, unless the end came from a table
  // before them (then a serial dump never got to them).
  if (!from_segment)
    for (const auto &seg : p->segments)
      if (!seg->table)
        for (const handed_report &r : seg->reports)
          if (!r.text.empty()) print_message_text(r.text.c_str());
  if (p->emit) dump_file_flush(p->emit);
  end_workers(*p, true);
  if (p->out) p->out->len = 0;  // text that belongs after what is missing
  p->segments.clear();
  release_pool(run);
}
