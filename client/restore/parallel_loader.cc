#include "parallel_loader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "restore_connection.h"
#include "restore_report.h"
#include "restore_settings.h"
#include "progress_counters.h"
#include "statement_kind.h"
#include "temporary_file.h"

namespace {

constexpr size_t kFlushSize = 1 << 20;   // main thread: records written per write
constexpr size_t kReadSize = 1 << 20;    // worker: bytes read per read
constexpr size_t kRecordHead = 16;       // line and length, 8 bytes each

std::string quote_name(const std::string &name) {
  std::string q = "`";
  for (char c : name) {
    if (c == '`') q += '`';
    q += c;
  }
  return q + "`";
}

void put64(std::string &out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

uint64_t get64(const char *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

// One table's rows. fd, key, db and table are set before the job is shared
// and never change; readable, closed and done are guarded by the loader's
// mutex_; size is the main thread's own.
struct parallel_loader::job {
  ~job() {
    if (fd >= 0) close(fd);
  }
  int fd = -1;
  std::string key, db, table;
  bool db_known = false;
  uint64_t size = 0;       // bytes the main thread has written
  uint64_t readable = 0;   // bytes a worker may read
  bool closed = false;     // no more records will come
  bool done = false;       // the worker finished with it
};

// A worker thread with its connection; db is the database its session has
// selected. All three are the worker's own once the thread runs.
struct parallel_loader::worker {
  restore_connection conn;
  std::string db;
  bool db_known = false;
  std::thread thread;
};

parallel_loader::parallel_loader(const restore_settings &s, restore_report &report,
                                 progress_counters *progress)
    : s_(s), report_(report), progress_(progress) {
  if (s.opt_database) {
    current_db_ = s.opt_database;
    db_known_ = true;
  }
}

parallel_loader::~parallel_loader() { finish(); }

std::string parallel_loader::key_of(const std::string &db, const std::string &table) const {
  return db + '\x01' + table;
}

parallel_loader::route parallel_loader::classify(const statement_splitter::statement &st) {
  statement_info info = describe_statement(st.text);
  if (block_) {
    if (block_locked_) {
      if (info.kind == statement_kind::unlock_tables) close_after_add_ = true;  // its last one
      return route::worker;
    }
    if (info.kind == statement_kind::rows && info.db.empty() && info.table == block_table_)
      return route::worker;
    close_block();
  }
  std::string db = info.db.empty() ? current_db_ : info.db;
  switch (info.kind) {
    case statement_kind::lock_write:
      return open_block(info.table, true, st.line) ? route::worker : route::main;
    case statement_kind::rows:
      // Rows qualified with another database stay on the main connection.
      if (!info.db.empty()) break;
      return open_block(info.table, false, st.line) ? route::worker : route::main;
    case statement_kind::empty:
    case statement_kind::session:
    case statement_kind::independent:
    case statement_kind::unlock_tables:
      return route::main;
    case statement_kind::table_ddl:
    case statement_kind::trigger:
      wait_for(key_of(db, info.table));
      return route::main;
    case statement_kind::other:
      break;
  }
  wait_all();
  return route::main;
}

void parallel_loader::after_main(const statement_splitter::statement &st, bool ok) {
  if (!ok) return;
  statement_info info = describe_statement(st.text);
  if (info.kind != statement_kind::session) return;
  if (!info.table.empty()) {
    current_db_ = info.table;  // USE
    db_known_ = true;
    return;
  }
  // The session settings the workers start from: those the dump makes
  // before its first rows, but not the server-wide ones, and not
  // autocommit (a worker commits each job itself).
  if (!any_block_ && !info.global) session_.emplace_back(st.text);
}

bool parallel_loader::start_workers(uint64_t line) {
  (void)line;
  unsigned int n = s_.opt_jobs;
  for (unsigned int i = 0; i < n; ++i) {
    auto w = std::make_unique<worker>();
    std::string why;
    if (!w->conn.open(s_, false, &why)) {
      report_.message(why.c_str());
      report_.set_status(RESTORE_SERVER);
      return false;
    }
    for (const std::string &stmt : session_) {
      statement_error err;
      if (!w->conn.run(stmt, &err)) {
        report_.server_error(0, err.errnum, err.sqlstate, err.message, true);
        return false;
      }
    }
    if (s_.opt_database) {
      w->db = s_.opt_database;
      w->db_known = true;
    }
    workers_.push_back(std::move(w));
  }
  for (auto &w : workers_) {
    worker *raw = w.get();
    raw->thread = std::thread([this, raw] { worker_main(raw); });
  }
  return true;
}

bool parallel_loader::open_block(const std::string &table, bool locked, uint64_t line) {
  if (!any_block_) {
    any_block_ = true;
    if (!start_workers(line)) return false;
  }
  std::string key = key_of(current_db_, table);
  wait_for(key);  // the same table again (two dumps in one file)
  auto j = std::make_shared<job>();
  j->fd = open_unlinked_temporary_file("nuvrarestore-rows");
  if (j->fd < 0) {
    std::string msg = std::string("can't create a temporary file for the rows of `") + table +
                      "` (set TMPDIR to a directory with room): " + strerror(errno);
    report_.input_error(line, msg.c_str());
    report_.set_status(RESTORE_SERVER);
    return false;
  }
  if (progress_) progress_->expect_item(0);
  j->key = key;
  j->db = current_db_;
  j->db_known = db_known_;
  j->table = table;
  block_ = j;
  block_table_ = table;
  block_locked_ = locked;
  pending_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_[key] = j;
    queue_.push_back(j);
  }
  changed_.notify_all();
  return true;
}

bool parallel_loader::add(const statement_splitter::statement &st) {
  if (!block_) return false;
  put64(pending_, st.line);
  put64(pending_, st.text.size());
  pending_.append(st.text.data(), st.text.size());
  if (close_after_add_) {
    close_after_add_ = false;
    close_block();
    return !report_.must_stop();
  }
  if (pending_.size() < kFlushSize) return true;
  if (!write_pending()) {
    std::string msg = std::string("can't write the rows of `") + block_->table +
                      "` to a temporary file (set TMPDIR to a directory with room): " +
                      strerror(errno);
    report_.input_error(st.line, msg.c_str());
    report_.set_status(RESTORE_SERVER);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block_->readable = block_->size;
  }
  changed_.notify_all();
  return true;
}

bool parallel_loader::write_pending() {
  // Written in full before the worker is told, so it never reads a part.
  size_t off = 0;
  bool ok = true;
  while (off < pending_.size()) {
    ssize_t n = pwrite(block_->fd, pending_.data() + off, pending_.size() - off,
                       static_cast<off_t>(block_->size + off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    off += static_cast<size_t>(n);
  }
  block_->size += off;
  pending_.clear();
  return ok;
}

void parallel_loader::close_block() {
  if (!block_) return;
  // add() writes once the buffer is full; the rest goes now.
  if (!pending_.empty() && !write_pending()) {
    std::string msg = std::string("can't write the rows of `") + block_->table +
                      "` to a temporary file: " + strerror(errno);
    report_.input_error(0, msg.c_str());
    report_.set_status(RESTORE_SERVER);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block_->readable = block_->size;
    block_->closed = true;
  }
  changed_.notify_all();
  block_.reset();
  block_table_.clear();
  block_locked_ = false;
}

void parallel_loader::wait_for(const std::string &key) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return active_.find(key) == active_.end(); });
}

void parallel_loader::wait_all() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return active_.empty(); });
}

void parallel_loader::finish() {
  close_block();
  wait_all();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (auto &w : workers_)
    if (w->thread.joinable()) w->thread.join();
  workers_.clear();
}

void parallel_loader::worker_main(worker *w) {
  for (;;) {
    std::shared_ptr<job> j;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      j = queue_.front();
      queue_.pop_front();
    }
    run_job(w, *j);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      j->done = true;
      auto it = active_.find(j->key);
      if (it != active_.end() && it->second == j) active_.erase(it);
    }
    changed_.notify_all();
  }
}

void parallel_loader::run_job(worker *w, job &j) {
  // The table counts as in flight while this worker loads it.
  progress_item item(progress_, j.db + "." + j.table, 0, 0);
  statement_error err;
  bool failed = false;
  auto run = [&](std::string_view stmt, uint64_t line) {
    if (w->conn.run(stmt, &err)) return true;
    report_.server_error(line, err.errnum, err.sqlstate, err.message, err.connection_lost);
    failed = err.connection_lost;
    return !report_.must_stop();
  };
  if (j.db_known && (!w->db_known || w->db != j.db)) {
    if (!run("USE " + quote_name(j.db), 0)) return;
    w->db = j.db;
    w->db_known = true;
  }
  std::string buf;
  size_t pos = 0;
  uint64_t off = 0;
  for (;;) {
    while (buf.size() - pos >= kRecordHead) {
      uint64_t line = get64(buf.data() + pos);
      uint64_t len = get64(buf.data() + pos + 8);
      if (buf.size() - pos - kRecordHead < len) break;
      if (!run(std::string_view(buf.data() + pos + kRecordHead, len), line) || failed) return;
      pos += kRecordHead + len;
    }
    buf.erase(0, pos);
    pos = 0;
    uint64_t readable;
    bool closed;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return j.readable > off || j.closed || stopping_; });
      readable = j.readable;
      closed = j.closed;
    }
    if (report_.must_stop()) return;
    if (readable == off) {
      if (closed) break;
      continue;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(readable - off, kReadSize));
    // A record longer than a read: get all of it at once.
    if (buf.size() >= kRecordHead) {
      uint64_t need = kRecordHead + get64(buf.data() + 8) - buf.size();
      if (need > want) want = static_cast<size_t>(std::min<uint64_t>(readable - off, need));
    }
    size_t old = buf.size();
    buf.resize(old + want);
    ssize_t n;
    do {
      n = pread(j.fd, &buf[old], want, static_cast<off_t>(off));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      std::string msg = std::string("can't read back the rows of `") + j.table +
                        "` from their temporary file: " + strerror(n < 0 ? errno : EIO);
      report_.input_error(0, msg.c_str());
      report_.set_status(RESTORE_SERVER);
      return;
    }
    buf.resize(old + static_cast<size_t>(n));
    off += static_cast<uint64_t>(n);
  }
  // A session the dump left in autocommit=0 keeps nothing without it.
  run("COMMIT", 0);
}
