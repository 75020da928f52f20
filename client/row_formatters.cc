#include "row_formatters.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "dump_errors.h"
#include "table_dump.h"
#include "thread_budget.h"

namespace {

// A batch closes at this many rows or bytes of copied values, whichever
// comes first: large enough that handing it over is rare, small enough that
// the batches in flight stay a few MiB.
constexpr size_t kBatchRows = 2048;
constexpr size_t kBatchBytes = 256 * 1024;
constexpr size_t kNullValue = ~size_t{0};

enum class batch_state { free, filling, queued, formatting, done };

// Where a batch's text goes when it outgrows its stream's buffer.
int spill(void *ctx, const char *data, size_t n) {
  std::vector<char> *to = static_cast<std::vector<char> *>(ctx);
  try {
    to->insert(to->end(), data, data + n);
  } catch (...) {
    return ENOMEM;
  }
  return 0;
}

struct batch {
  // The rows, copied: each value followed by a zero byte (the writers may
  // look one byte past a short value); per value its offset from its row's
  // start in data, or kNullValue.
  std::unique_ptr<char[]> data;
  size_t data_cap = 0, data_used = 0;
  std::unique_ptr<size_t[]> offsets;
  std::unique_ptr<unsigned long[]> lengths;
  std::unique_ptr<size_t[]> row_start;
  size_t rows = 0;
  // The rows' text: what spilled, then what is pending in `text`'s
  // buffer; for extended INSERT the end of each row list in it.
  DUMP_FILE *text = nullptr;
  std::vector<char> spilled;
  std::vector<size_t> list_ends;
  batch_state state = batch_state::free;
  // In place of copied rows: a piece taken from the result, given back by
  // the caller's thread after the join.
  NUVRA_TAKEN_ROWS taken{};

  void clear() {
    data_used = 0;
    rows = 0;
    spilled.clear();
    list_ends.clear();
  }
  // Room for n more bytes of values.
  char *room(size_t n) {
    if (data_used + n > data_cap) {
      size_t cap = std::max(data_cap * 2, data_used + n);
      std::unique_ptr<char[]> bigger(new char[cap]);
      if (data_used) memcpy(bigger.get(), data.get(), data_used);
      data = std::move(bigger);
      data_cap = cap;
    }
    return data.get() + data_used;
  }
};

}  // namespace

struct row_formatters {
  row_writer *writer = nullptr;  // the caller's
  bool lists = false;                  // extended INSERT: rows as lists
  // A handle with only what escaping reads (character set, status bits):
  // the connection's own changes when the result's end packet is read,
  // while formatters may still be at work.
  NUVRA escape_handle;
  std::vector<batch> batches;  // a ring, in row order
  // Each formatter's copy of the writer, made before the threads start
  // (the caller's own packer changes as it joins).
  std::vector<row_writer> copies;
  std::vector<std::thread> threads;

  std::mutex m;
  std::condition_variable work_cv, done_cv;
  // Guarded by m: the batches' states, the next batch to format, the end.
  size_t next_to_format = 0;  // counts batches handed over
  size_t handed_over = 0;
  bool quit = false;
  bool failed = false;  // a formatter ran out of memory

  // The caller's thread only.
  size_t filling = 0;   // batch being filled (a count; ring index mod size)
  size_t next_join = 0; // next batch to join (a count)

  batch &at(size_t count) { return batches[count % batches.size()]; }
};

namespace {

// Formats one batch with the formatter's copy of the writer.
void format_batch(row_formatters &f, row_writer &w, batch &b) {
  w.out = b.text;
  const unsigned int n = w.num_fields;
  std::vector<char *> row(n + 1, nullptr);
  if (b.taken.count) {
    std::vector<unsigned long> lens(n, 0);
    size_t cursor = 0;
    while (nuvra_taken_row(&b.taken, &cursor, row.data(), lens.data()) == 0) {
      if (f.lists) {
        write_row_list(w, row.data(), lens.data());
        b.list_ends.push_back(b.spilled.size() + b.text->len);
      } else {
        write_row(w, row.data(), lens.data());
      }
    }
  }
  for (size_t r = 0; r < b.rows; r++) {
    const size_t *offs = &b.offsets[r * n];
    const unsigned long *lens = &b.lengths[r * n];
    char *start = b.data.get() + b.row_start[r];
    for (unsigned int i = 0; i < n; i++) row[i] = offs[i] == kNullValue ? nullptr : start + offs[i];
    if (f.lists) {
      write_row_list(w, row.data(), lens);
      b.list_ends.push_back(b.spilled.size() + b.text->len);
    } else {
      write_row(w, row.data(), lens);
    }
  }
  if (!b.spilled.empty()) {
    // One place for the joiner: the rest follows what spilled.
    dump_file_flush(b.text);
  }
}

void formatter_main(row_formatters *f, size_t index) {
  row_writer &w = f->copies[index];
  std::unique_lock<std::mutex> lk(f->m);
  for (;;) {
    f->work_cv.wait(lk, [&] { return f->next_to_format < f->handed_over || f->quit; });
    if (f->quit) return;
    batch &b = f->at(f->next_to_format++);
    b.state = batch_state::formatting;
    lk.unlock();
    bool ok = true;
    try {
      format_batch(*f, w, b);
      ok = !dump_file_error(b.text);
    } catch (...) {
      ok = false;
    }
    lk.lock();
    if (!ok) f->failed = true;
    b.state = batch_state::done;
    f->done_cv.notify_all();
  }
}

// Writes one formatted batch into the writer's stream, in order.
void join_batch(row_formatters &f, batch &b) {
  row_writer &w = *f.writer;
  DUMP_FILE *out = w.out;
  const char *text;
  size_t size;
  if (b.spilled.empty()) {
    text = b.text->buf;
    size = b.text->len;
  } else {
    text = b.spilled.data();
    size = b.spilled.size();
  }
  if (f.lists) {
    const DYNAMIC_STRING &pat = w.table->insert_pat;
    size_t start = 0;
    for (size_t end : b.list_ends) {
      w.packer.add_row(out, pat.str, pat.length, text + start, end - start);
      start = end;
    }
  } else {
    dump_write(out, text, size);
  }
  dump_file_drop_pending(b.text);
  b.clear();
  nuvra_release_rows(w.nuvra, &b.taken);
  b.state = batch_state::free;
  check_io(out);
}

// Joins batches in order: those that are done, and with `until` the ones
// before it too, waiting for them.
void join_ready(row_formatters &f, size_t until) {
  for (;;) {
    batch *b;
    {
      std::unique_lock<std::mutex> lk(f.m);
      if (f.next_join >= f.handed_over) return;
      batch &next = f.at(f.next_join);
      if (next.state != batch_state::done) {
        if (f.next_join >= until) return;
        f.done_cv.wait(lk, [&] { return next.state == batch_state::done; });
      }
      if (f.failed) {
        lk.unlock();
        die(4, "Out of memory");
      }
      b = &next;
    }
    join_batch(f, *b);
    f.next_join++;
  }
}

void hand_over(row_formatters &f) {
  {
    std::lock_guard<std::mutex> lk(f.m);
    f.at(f.filling).state = batch_state::queued;
    f.handed_over = ++f.filling;
    f.work_cv.notify_one();
  }
  join_ready(f, 0);
  // The next batch to fill must be free: wait for the oldest in flight.
  if (f.filling - f.next_join >= f.batches.size()) join_ready(f, f.next_join + 1);
  f.at(f.filling).state = batch_state::filling;
}

void stop_threads(row_formatters *f) {
  {
    std::lock_guard<std::mutex> lk(f->m);
    f->quit = true;
    f->work_cv.notify_all();
  }
  for (std::thread &t : f->threads) t.join();
  f->threads.clear();
}

// After the threads ended: what is left is the caller's again.
void free_formatters(row_formatters *f) {
  for (batch &b : f->batches) {
    nuvra_release_rows(f->writer->nuvra, &b.taken);
    dump_file_close(b.text);
  }
  delete f;
}

}  // namespace

row_formatters *start_row_formatters(row_writer &w, unsigned int threads) {
  if (threads == 0) return nullptr;
  row_formatters *f = new (std::nothrow) row_formatters;
  if (!f) return nullptr;
  try {
    f->writer = &w;
    f->lists = writes_row_lists(w);
    memset(static_cast<void *>(&f->escape_handle), 0, sizeof(f->escape_handle));
    f->escape_handle.charset = w.nuvra->charset;
    f->escape_handle.server_status = w.nuvra->server_status;
    f->batches.resize(row_formatter_batches(threads));
    for (batch &b : f->batches) {
      b.text = dump_file_for_sink(dump_sink{spill, &b.spilled});
      if (!b.text) throw std::bad_alloc();
      b.offsets.reset(new size_t[kBatchRows * w.num_fields]);
      b.lengths.reset(new unsigned long[kBatchRows * w.num_fields]);
      b.row_start.reset(new size_t[kBatchRows]);
      b.room(kBatchBytes + 64 * 1024);
    }
    f->copies.assign(threads, w);
    for (row_writer &copy : f->copies) copy.nuvra = &f->escape_handle;
    for (unsigned int i = 0; i < threads; i++) f->threads.emplace_back(formatter_main, f, i);
  } catch (...) {
    stop_threads(f);
    free_formatters(f);
    return nullptr;
  }
  f->at(0).state = batch_state::filling;
  return f;
}

void format_row(row_formatters *f, NUVRA_ROW row, const unsigned long *lengths) {
  batch &b = f->at(f->filling);
  const unsigned int n = f->writer->num_fields;
  const size_t at = b.rows * n;
  memcpy(&b.lengths[at], lengths, n * sizeof(*lengths));
  size_t *offs = &b.offsets[at];
  // A row's values lie in order in one piece of memory (the packet they
  // came in), each followed by a zero byte: copied in one go when they do.
  const char *first = nullptr, *end = nullptr;
  bool in_order = true;
  size_t total = 0;
  for (unsigned int i = 0; i < n; i++) {
    const char *v = row[i];
    if (!v) {
      offs[i] = kNullValue;
      continue;
    }
    if (!first) first = v;
    in_order &= v >= end;
    offs[i] = static_cast<size_t>(v - first);
    end = v + lengths[i] + 1;
    total += lengths[i] + 1;
  }
  b.row_start[b.rows] = b.data_used;
  if (in_order && static_cast<size_t>(end - first) <= total + 9 * size_t{n}) {
    const size_t span = static_cast<size_t>(end - first);
    if (span) memcpy(b.room(span), first, span);
    b.data_used += span;
  } else {
    char *to = b.room(total);
    size_t pos = 0;
    for (unsigned int i = 0; i < n; i++) {
      if (!row[i]) continue;
      offs[i] = pos;
      memcpy(to + pos, row[i], lengths[i]);
      to[pos + lengths[i]] = '\0';
      pos += lengths[i] + 1;
    }
    b.data_used += total;
  }
  if (++b.rows >= kBatchRows || b.data_used >= kBatchBytes) hand_over(*f);
}

void format_taken_rows(row_formatters *f, NUVRA_TAKEN_ROWS *rows) {
  // A batch holds copied rows or one taken piece, never both.
  if (f->at(f->filling).rows > 0) hand_over(*f);
  f->at(f->filling).taken = *rows;
  *rows = NUVRA_TAKEN_ROWS{};
  hand_over(*f);
}

void finish_row_formatters(row_formatters *f) {
  if (!f) return;
  if (f->at(f->filling).rows > 0) hand_over(*f);
  join_ready(*f, f->handed_over);
  stop_threads(f);
  free_formatters(f);
}

void abandon_row_formatters(row_formatters *f) {
  if (!f) return;
  stop_threads(f);
  free_formatters(f);
}
