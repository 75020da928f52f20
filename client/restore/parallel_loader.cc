#include "parallel_loader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "restore_connection.h"
#include "restore_report.h"
#include "restore_settings.h"
#include "temporary_file.h"

namespace {

constexpr size_t kFlushSize = 1 << 20;   // main thread: records written per write
constexpr size_t kReadSize = 1 << 20;    // worker: bytes read per read
constexpr size_t kRecordHead = 16;       // line and length, 8 bytes each
constexpr size_t kHeadTokens = 32;       // enough to name what a statement does

struct token {
  std::string text;  // a word as written, a name unquoted, or one character
  bool name = false; // a quoted name
};

bool word_is(const token &t, const char *w) {
  return !t.name && strcasecmp(t.text.c_str(), w) == 0;
}

// The first tokens of a statement, with version-comment markers and comments
// left out, so that "/*!50003 CREATE*/ /*!50003 TRIGGER `t` ..." reads as
// CREATE TRIGGER t. A string literal ends the list (nothing after it names
// the statement's kind or table).
std::vector<token> head_tokens(std::string_view s) {
  std::vector<token> out;
  size_t i = 0, n = s.size();
  auto is_word = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$' || c == '@' || c >= 0x80;
  };
  while (i < n && out.size() < kHeadTokens) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (s.compare(i, 3, "/*!") == 0) {
      i += 3;
      while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    } else if (s.compare(i, 2, "/*") == 0) {
      size_t e = s.find("*/", i + 2);
      i = e == std::string_view::npos ? n : e + 2;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
    } else if (c == '#' || (s.compare(i, 2, "--") == 0 && (i + 2 >= n || s[i + 2] <= ' '))) {
      size_t e = s.find('\n', i);
      i = e == std::string_view::npos ? n : e + 1;
    } else if (c == '`') {
      token t;
      t.name = true;
      ++i;
      while (i < n) {
        if (s[i] == '`') {
          if (i + 1 < n && s[i + 1] == '`') {
            t.text += '`';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        t.text += s[i++];
      }
      out.push_back(std::move(t));
    } else if (c == '\'' || c == '"') {
      break;
    } else if (is_word(c)) {
      size_t b = i;
      while (i < n && (is_word(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
      out.push_back({std::string(s.substr(b, i - b)), false});
    } else {
      out.push_back({std::string(1, static_cast<char>(c)), false});
      ++i;
    }
  }
  return out;
}

// The table named at toks[i] (possibly db.table); false when none.
bool table_at(const std::vector<token> &toks, size_t i, std::string *db, std::string *table) {
  if (i >= toks.size()) return false;
  if (i + 2 < toks.size() && toks[i + 1].text == "." && !toks[i + 1].name) {
    *db = toks[i].text;
    *table = toks[i + 2].text;
    return true;
  }
  db->clear();
  if (!toks[i].name) {
    size_t dot = toks[i].text.find('.');
    if (dot != std::string::npos) {
      *db = toks[i].text.substr(0, dot);
      *table = toks[i].text.substr(dot + 1);
      return true;
    }
  }
  *table = toks[i].text;
  return true;
}

// The table an INSERT or REPLACE writes into.
bool insert_table(const std::vector<token> &toks, std::string *db, std::string *table) {
  if (toks.empty() || !(word_is(toks[0], "INSERT") || word_is(toks[0], "REPLACE"))) return false;
  size_t i = 1;
  while (i < toks.size() && (word_is(toks[i], "IGNORE") || word_is(toks[i], "LOW_PRIORITY") ||
                             word_is(toks[i], "DELAYED") || word_is(toks[i], "HIGH_PRIORITY")))
    ++i;
  if (i < toks.size() && word_is(toks[i], "INTO")) ++i;
  return table_at(toks, i, db, table);
}

// ALTER TABLE t DISABLE KEYS / ENABLE KEYS.
bool keys_table(const std::vector<token> &toks, std::string *db, std::string *table) {
  if (toks.size() < 5 || !word_is(toks[0], "ALTER") || !word_is(toks[1], "TABLE")) return false;
  if (!table_at(toks, 2, db, table)) return false;
  size_t at = toks[3].text == "." && !toks[3].name ? 5 : 3;
  return at + 1 < toks.size() && (word_is(toks[at], "DISABLE") || word_is(toks[at], "ENABLE")) &&
         word_is(toks[at + 1], "KEYS");
}

bool contains_ci(std::string_view s, const char *what) {
  size_t n = strlen(what);
  for (size_t i = 0; i + n <= s.size(); ++i)
    if (strncasecmp(s.data() + i, what, n) == 0) return true;
  return false;
}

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

parallel_loader::parallel_loader(const restore_settings &s, restore_report &report)
    : s_(s), report_(report) {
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
  std::vector<token> toks = head_tokens(st.text);
  std::string db, table;
  if (block_) {
    if (block_locked_) {
      if (toks.size() == 2 && word_is(toks[0], "UNLOCK") && word_is(toks[1], "TABLES"))
        close_after_add_ = true;  // the block's last statement
      return route::worker;
    }
    if ((insert_table(toks, &db, &table) || keys_table(toks, &db, &table)) && db.empty() &&
        table == block_table_)
      return route::worker;
    close_block();
  }
  if (toks.size() == 4 && word_is(toks[0], "LOCK") && word_is(toks[1], "TABLES") &&
      word_is(toks[3], "WRITE")) {
    if (!open_block(toks[2].text, true, st.line)) return route::main;
    return route::worker;
  }
  if ((insert_table(toks, &db, &table) || keys_table(toks, &db, &table)) && db.empty()) {
    if (!open_block(table, false, st.line)) return route::main;
    return route::worker;
  }
  if (toks.empty()) return route::main;
  const token &first = toks[0];
  auto any_word = [&](const char *w) {
    for (const token &t : toks)
      if (word_is(t, w)) return true;
    return false;
  };
  if (word_is(first, "SET") || word_is(first, "USE")) return route::main;
  if ((word_is(first, "CREATE") || word_is(first, "ALTER")) && toks.size() > 1 &&
      (word_is(toks[1], "DATABASE") || word_is(toks[1], "SCHEMA")))
    return route::main;
  if (word_is(first, "CREATE") && toks.size() > 2 && word_is(toks[1], "TABLE")) {
    size_t at = toks.size() > 5 && word_is(toks[2], "IF") ? 5 : 2;
    if (table_at(toks, at, &db, &table))
      wait_for(key_of(db.empty() ? current_db_ : db, table));
    else
      wait_all();
    return route::main;
  }
  if (word_is(first, "CREATE") && any_word("TRIGGER")) {
    for (size_t i = 0; i + 1 < toks.size(); ++i) {
      if (word_is(toks[i], "ON") && table_at(toks, i + 1, &db, &table)) {
        wait_for(key_of(db.empty() ? current_db_ : db, table));
        return route::main;
      }
    }
    wait_all();
    return route::main;
  }
  if (word_is(first, "CREATE") &&
      (any_word("VIEW") || any_word("PROCEDURE") || any_word("FUNCTION") || any_word("EVENT")))
    return route::main;
  if (word_is(first, "DROP") && toks.size() > 1) {
    if (word_is(toks[1], "VIEW") || word_is(toks[1], "PROCEDURE") ||
        word_is(toks[1], "FUNCTION") || word_is(toks[1], "EVENT"))
      return route::main;
    if (word_is(toks[1], "TABLE")) {
      size_t at = toks.size() > 4 && word_is(toks[2], "IF") ? 4 : 2;
      bool one = table_at(toks, at, &db, &table) &&
                 at + (db.empty() ? 1 : 3) == toks.size();
      if (one) {
        wait_for(key_of(db.empty() ? current_db_ : db, table));
        return route::main;
      }
    }
  }
  wait_all();
  return route::main;
}

void parallel_loader::after_main(const statement_splitter::statement &st, bool ok) {
  if (!ok) return;
  std::vector<token> toks = head_tokens(st.text);
  if (toks.size() == 2 && word_is(toks[0], "USE")) {
    current_db_ = toks[1].text;
    db_known_ = true;
    return;
  }
  // The session settings the workers start from: those the dump makes
  // before its first rows, but not the server-wide ones, and not
  // autocommit (a worker commits each job itself).
  if (!any_block_ && !toks.empty() && word_is(toks[0], "SET") && !contains_ci(st.text, "GLOBAL") &&
      !contains_ci(st.text, "autocommit"))
    session_.emplace_back(st.text);
}

bool parallel_loader::start_workers(uint64_t line) {
  (void)line;
  unsigned int n = s_.opt_jobs;
  for (unsigned int i = 0; i < n; ++i) {
    auto w = std::make_unique<worker>();
    if (!w->conn.open(s_, false)) {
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
  // Written in full before the worker is told, so it never reads a part.
  size_t off = 0;
  while (off < pending_.size()) {
    ssize_t n = pwrite(block_->fd, pending_.data() + off, pending_.size() - off,
                       static_cast<off_t>(block_->size + off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string msg = std::string("can't write the rows of `") + block_->table +
                        "` to a temporary file (set TMPDIR to a directory with room): " +
                        strerror(errno);
      report_.input_error(st.line, msg.c_str());
      report_.set_status(RESTORE_SERVER);
      return false;
    }
    off += static_cast<size_t>(n);
  }
  block_->size += pending_.size();
  pending_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    block_->readable = block_->size;
  }
  changed_.notify_all();
  return true;
}

void parallel_loader::close_block() {
  if (!block_) return;
  // add() writes once the buffer is full; the rest goes now.
  if (!pending_.empty()) {
    size_t off = 0;
    while (off < pending_.size()) {
      ssize_t n = pwrite(block_->fd, pending_.data() + off, pending_.size() - off,
                         static_cast<off_t>(block_->size + off));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        std::string msg = std::string("can't write the rows of `") + block_->table +
                          "` to a temporary file: " + strerror(errno);
        report_.input_error(0, msg.c_str());
        report_.set_status(RESTORE_SERVER);
        break;
      }
      off += static_cast<size_t>(n);
    }
    block_->size += off;
    pending_.clear();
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
