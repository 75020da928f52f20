#include "row_workers.h"

#include <stdlib.h>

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
#include "dump_progress.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "nuvra.h"
#include "ordered_output.h"
#include "row_spool.h"
#include "session.h"
#include "table_dump.h"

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

struct table_job;

// Where a job's output goes: its segment's spool, or, once the main thread
// has let the table stream, the output itself.
struct job_output {
  table_job *job;
  int fd;               // the run's output
  bool direct = false;  // the worker's own copy of job->direct
  // The job's last flush: the segment is done right after it, so pausing
  // for the main thread would only cost it two more waits.
  bool last = false;
};

// Keeps the reports of one worker's job (or set-up) in order, each at the
// byte of the output it came after.
class collecting_handover final : public report_handover {
 public:
  collecting_handover(std::vector<stored_report> &reports, DUMP_FILE *out, const row_spool *bytes)
      : reports_(reports), out_(out), bytes_(bytes) {}
  void message(const char *text) override {
    stored_report r;
    r.offset = position();
    r.text = text;
    reports_.push_back(std::move(r));
  }
  void decision(int status, bool ends) override {
    stored_report r;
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
  std::vector<stored_report> &reports_;
  DUMP_FILE *out_;
  const row_spool *bytes_;
};

// The main thread plays the workers' reports back as its own.
class main_thread_player final : public report_player {
 public:
  explicit main_thread_player(dump_run &run) : run_(run) {}
  void message(const char *text) override { print_message_now(text); }
  void decision(int status, bool) override {
    if (run_.first_error == 0) run_.first_error = status;
  }

 private:
  dump_run &run_;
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
  NUVRA *connection = nullptr;  // the worker's connection while it may be interrupted
  bool setup_done = false;
  bool setup_ok = false;
  std::vector<stored_report> setup_reports;  // the worker's until setup_done
};

}  // namespace

struct row_workers {
  row_workers(dump_run &main_run, size_t jobs, size_t limit)
      : main(main_run), budget(jobs * limit, limit), player(main_run), output(budget, player) {}

  dump_run &main;
  spool_budget budget;
  main_thread_player player;
  ordered_output output;  // main thread only
  std::mutex mu;
  std::condition_variable work_cv;  // a job was queued, or the end came
  std::condition_variable done_cv;  // a worker finished its set-up or a job, or paused
  std::condition_variable direct_cv;  // a paused worker may go on, or the end came
  std::vector<std::unique_ptr<worker>> workers;
  std::deque<table_job *> queue;    // guarded: tables in the serial order
  bool quit = false;                // guarded: no more jobs will come
  bool cancel = false;              // guarded: stop at once
  size_t stop_after = SIZE_MAX;     // guarded: no job after this one is needed

  // Main thread only.
  size_t tables = 0;          // tables handed over
  DUMP_FILE *out = nullptr;   // the real output (the run's), attached to output
  DUMP_FILE *emit = nullptr;  // writes segments to out's descriptor
  int out_fd = -1;            // out's descriptor (set before any job)
};

namespace {

using pool_t = row_workers;

// One whole table, dumped by a worker into its segment of the ordered
// output, which owns the job.
struct table_job final : segment_filler {
  table_job(pool_t &p, size_t i, const char *name, const char *db, whole_table_fn fn)
      : pool(p), index(i), table(name, db), dump(fn) {}

  bool complete() override {
    std::lock_guard<std::mutex> lock(pool.mu);
    return done;
  }
  // The table whose turn it is streams: the worker stops spooling at its
  // next flush (paused), and once the main thread has written what it
  // spooled, writes the rest to the output itself (direct), so that the
  // table being waited for goes through no temporary file.
  bool wait_due() override {
    std::unique_lock<std::mutex> lock(pool.mu);
    want_direct.store(true, std::memory_order_release);
    pool.done_cv.wait(lock, [&] { return done || paused; });
    return done;
  }
  void stream_rest() override {
    std::unique_lock<std::mutex> lock(pool.mu);
    direct = true;
    pool.direct_cv.notify_all();
    pool.done_cv.wait(lock, [&] { return done; });
  }
  // A view of the table (its placeholder written) makes the view pass run.
  void written() override {
    if (seen_views) pool.main.seen_views = true;
  }

  pool_t &pool;
  output_segment *seg = nullptr;  // set before the job is queued
  const size_t index;             // position among the tables handed over
  table_dump table;  // its name, database and --progress attachment only
  const whole_table_fn dump;
  // The worker's until done: the table was a view (dump set the worker
  // run's seen_views).
  bool seen_views = false;
  // The worker's while it runs the job: a decision in it ends the process.
  bool ends = false;
  // Guarded by the pool's mutex; the worker owns the segment's contents
  // until done, or while paused.
  bool done = false;
  bool paused = false;
  bool direct = false;
  std::atomic<bool> want_direct{false};
};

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
  table_job &job = *o.job;
  int err = job.seg->bytes.append(data, n);
  if (err || o.last || !job.want_direct.load(std::memory_order_acquire)) return err;
  pool_t &p = job.pool;
  std::unique_lock<std::mutex> lock(p.mu);
  job.paused = true;
  p.done_cv.notify_all();
  p.direct_cv.wait(lock, [&] { return job.direct || p.cancel; });
  if (!job.direct) return ECANCELED;  // the run is ending
  o.direct = true;
  return 0;
}

void run_job(worker &w, table_job &job) {
  dump_run &run = *w.run;
  output_segment &seg = *job.seg;
  w.sink_to = job_output{&job, w.pool->out_fd};
  if (!w.out) w.out = dump_file_for_sink(dump_sink{job_sink, &w.sink_to});
  DUMP_FILE *out = w.out;
  if (!out) {
    seg.reports.push_back({0, "nuvradump: Out of memory\n", true, 4, true});
    job.ends = true;
    return;
  }
  collecting_handover handover(seg.reports, out, &seg.bytes);
  bind_report_handover(&handover);
  run.md_result_file = out;
  const table_dump &t = job.table;
  run.handed_progress = t.progress;
  run.handed_rows_estimate = t.progress_rows_estimate;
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
      job.dump(run, t.name.c_str(), t.db.c_str());
      job.seen_views = run.seen_views;
    }
    w.sink_to.last = true;
    dump_file_flush(out);
    check_io(out);
  } catch (const dump_job_stopped &) {
    job.ends = true;
  }
  for (const stored_report &r : seg.reports)
    if (r.ends) job.ends = true;
  bind_report_handover(nullptr);
  run.md_result_file = nullptr;
  // A failed stream stays failed, and a stopped job may have left bytes in
  // it: the next job gets a new one.
  if (dump_file_error(out) || job.ends) {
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
    if (ok) w.connection = w.run->nuvra;
  }
  p.done_cv.notify_all();

  while (ok) {
    table_job *job;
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
      if (job->ends && job->index < p.stop_after) p.stop_after = job->index;
      job->done = true;
    }
    p.done_cv.notify_all();
  }

  {
    std::lock_guard<std::mutex> lock(p.mu);
    w.connection = nullptr;
  }
  if (w.out) dump_file_close(w.out);  // empty: every job flushed it
  w.out = nullptr;
  close_connection(*w.run);
  bind_error_policy(nullptr);
}

// Acts on what writing the output came to, where a serial dump would have:
// a replayed decision that ends the run ends the process there (its text
// is out already), a failed write is the write error.
void act_on(const output_outcome &o) {
  if (o.what == output_outcome::ended) exit_run(o.value);
  if (o.what == output_outcome::failed) die(5, "Got errno %d on write", o.value);
}

// Writes the segments that are due (see ordered_output::write_due).
void write_due(pool_t &p, bool wait, size_t keep = 0) {
  act_on(p.output.write_due(wait, keep));
  check_io(p.emit);
}

// Plays a report of a worker's set-up back at once.
void replay_now(pool_t &p, const stored_report &r) {
  if (!r.text.empty()) p.player.message(r.text.c_str());
  if (!r.has_decision) return;
  p.player.decision(r.status, r.ends);
  if (r.ends) exit_run(r.status);
}

// Ends the workers: with cancel at once (their connections are interrupted
// under a running statement), else once the queue is empty. Joins them;
// each closes its connection.
void end_workers(pool_t &p, bool cancel) {
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.quit = true;
    if (cancel) {
      p.cancel = true;
      for (auto &w : p.workers)
        if (w->connection) nuvra_interrupt_connection(w->connection);
    }
  }
  p.work_cv.notify_all();
  p.direct_cv.notify_all();
  for (auto &w : p.workers)
    if (w->thread.joinable()) w->thread.join();
}

// Frees a pool that is no longer the run's; its output is detached.
void release_pool(pool_t *p) {
  if (p->emit) dump_file_close(p->emit);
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
  // Their reports in worker order; the policy ends the process unless it
  // forgives them, and a forgiven failure still stops the run.
  for (auto &w : p->workers)
    for (const stored_report &r : w->setup_reports) replay_now(*p, r);
  if (!all_ok) {
    run.workers = nullptr;
    end_workers(*p, true);
    release_pool(p);
    if (run.first_error == 0) run.first_error = 2;
    return 1;
  }

  // From here on the output is held in segments and written in order.
  DUMP_FILE *out = run.md_result_file;
  if (dump_file_flush(out)) check_io(out);
  p->out_fd = dump_file_fd(out);
  p->emit = dump_file_for_fd(p->out_fd, false);
  if (!p->emit) die(4, "Out of memory");
  p->out = out;
  p->output.attach(out, p->emit);
  return 0;
}

void hand_table_to_workers(dump_run &run, const char *table, const char *db,
                           whole_table_fn dump) {
  pool_t &p = *run.workers;
  // The text before the table belongs before it.
  dump_file_flush(p.out);
  check_io(p.out);
  auto owned = std::make_unique<table_job>(p, p.tables++, table, db, dump);
  table_job *job = owned.get();
  attach_table_progress(run, job->table);
  job->seg = &p.output.add_filled(std::move(owned));
  size_t stop_after;
  {
    std::lock_guard<std::mutex> lock(p.mu);
    p.queue.push_back(job);
    stop_after = p.stop_after;
  }
  p.work_cv.notify_one();
  // A table that ends the run: write up to it, which ends the process there.
  write_due(p, stop_after != SIZE_MAX);
  const size_t ahead = kTablesAheadPerWorker * p.workers.size();
  if (p.output.owed() > ahead) write_due(p, true, ahead);
}

void settle_row_workers(dump_run &run) {
  pool_t *p = run.workers;
  if (!p) return;
  write_due(*p, true);
  act_on(p->output.flush());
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
  run.workers = nullptr;
  p->output.detach();
  release_pool(p);
}

bool hold_main_message(dump_run &run, const char *text) {
  pool_t *p = run.workers;
  return p && p->output.hold(text);
}

void stop_row_workers(dump_run &run) {
  pool_t *p = run.workers;
  if (!p) return;
  // The run has no workers from here on: a report made while they stop
  // (running out of memory) finds none to settle, hold behind or stop.
  run.workers = nullptr;
  p->output.stop();
  end_workers(*p, true);
  p->output.drop();
  release_pool(p);
}
