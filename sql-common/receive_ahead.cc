// Receive ahead (see receive_ahead.h).
//
// Buffers ("chunks", 256 KiB each, a fixed number per handle) hold a run of
// entries: a 64-bit word (kind in the top byte, payload length below) and
// then, for a copied packet, the payload and a zero byte, padded to 8
// bytes; for a packet too large to copy, the address of the payload, which
// stays in the reader's channel (the reader then waits until the caller has
// moved past it); an error entry ends the run. Every chunk keeps room for
// one such last entry, so the reader never holds a packet it cannot hand
// on.
//
// The reader publishes a chunk when it is full, when the caller waits for
// one, when the next read may have to wait for the network, and at the end
// of the result. It stops after the result's last packet (an end or error
// packet, an empty packet or a failed read), so nothing is read past it.
#include "receive_ahead.h"

#include <poll.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "client_internal.h"
#include "errmsg.h"
#include "nuvra_com.h"
#include "violite.h"
#include "vq_sys.h"

namespace {

constexpr size_t kChunkSize = 256 * 1024;
// Room every chunk keeps for a last entry: a word and an address.
constexpr size_t kReserve = 16;
constexpr unsigned int kMinBuffers = 2, kMaxBuffers = 64;
// A caller waiting for rows gets a chunk once it holds this much: handing
// over less costs it a wake-up for every few rows.
constexpr size_t kEarlyPublish = 64 * 1024;

// kRow: a copied packet the row test accepted.
enum EntryKind : uint64_t { kCopied = 0, kInPlace = 1, kFailed = 2, kRow = 3 };
constexpr int kKindShift = 56;
constexpr uint64_t kLengthMask = (uint64_t{1} << kKindShift) - 1;

inline size_t pad8(size_t n) { return (n + 7) & ~size_t{7}; }

// What a copied packet of len bytes takes in a chunk: its word, the payload
// and a zero byte, padded to 8 bytes.
inline size_t copied_entry_size(size_t len) { return sizeof(uint64_t) + pad8(len + 1); }

// The word that starts the entry at p.
inline uint64_t entry_word(const unsigned char *p) {
  uint64_t word;
  memcpy(&word, p, sizeof(word));
  return word;
}

inline unsigned long uint3korr(const unsigned char *p) {
  return static_cast<unsigned long>(p[0]) | (static_cast<unsigned long>(p[1]) << 8) |
         (static_cast<unsigned long>(p[2]) << 16);
}

// A stretch of consecutive row entries in a chunk: [start, end), `rows` of
// them. The reader records the first kMaxRowRuns of a chunk as it fills it,
// so that the caller can take rows without reading each entry's word, which
// would cost it a cache line brought from the reader's core per row.
struct RowRun {
  size_t start = 0, end = 0;
  unsigned long rows = 0;
};
constexpr unsigned int kMaxRowRuns = 16;

struct Chunk {
  unsigned char *data = nullptr;  // kChunkSize bytes, 8-aligned
  size_t used = 0;
  // Written by the reader while it fills the chunk, read by the caller
  // once it is published.
  RowRun runs[kMaxRowRuns];
  unsigned int run_count = 0;
  // The caller's thread only: pieces taken from it and not yet given back,
  // and whether the caller has moved past it meanwhile (it goes back to
  // the free ones with the last piece).
  unsigned int holds = 0;
  bool retired = false;
};

}  // namespace

struct st_receive_ahead {
  unsigned int buffers = 0;
  std::unique_ptr<Chunk[]> chunks;
  std::unique_ptr<unsigned char[]> storage;

  std::mutex m;
  std::condition_variable reader_cv;    // work, a free chunk, a release, stop
  std::condition_variable consumer_cv;  // a published chunk, reader idle
  // Guarded by m: rings of published and of free chunks, and the states
  // (`stop` is written under it).
  std::unique_ptr<Chunk *[]> ready, free_list;
  unsigned int ready_head = 0, ready_count = 0, free_count = 0;
  bool running = false;     // the reader owns `net` and reads
  // Asked to stop at the next packet boundary; written under the lock, read
  // by the reader also without it.
  std::atomic<bool> stop{false};
  bool quit = false;        // the thread is to end
  bool in_place_held = false;  // the caller still uses an in-place packet
  // Set by the caller while it waits for a chunk; read by the reader per
  // packet without the lock, to publish early.
  std::atomic<bool> consumer_waiting{false};

  // The reader's copy of the channel: the reader's while running, the
  // caller's otherwise.
  NET net;
  uint32_t start_errno = 0;
  unsigned char start_error = 0;
  bool ok_instead_of_eof = false;
  // Set with the channel before the reader starts on a result.
  unsigned int fields = 0;
  receive_ahead_row_test is_row = nullptr;
  // Whether the reader tests and marks rows: only once the caller has
  // asked to take rows of this result (a caller that never does saves the
  // test). Set by the caller, read by the reader without the lock; a row
  // left unmarked is simply fetched one by one.
  std::atomic<bool> marking{false};

  // The caller's thread only.
  Chunk *cur = nullptr;    // chunk being taken from
  size_t pos = 0;          // next entry in cur
  bool active = false;     // a result's packets may still come from here
  bool merged = true;      // the channel is the handle's again
  bool holding_in_place = false;
  std::thread thread;
  bool thread_made = false;

  void push_free(Chunk *c) {
    c->used = 0;
    c->run_count = 0;
    free_list[free_count++] = c;
  }
  void push_ready(Chunk *c) {
    ready[(ready_head + ready_count) % buffers] = c;
    ready_count++;
  }
  Chunk *pop_ready() {
    Chunk *c = ready[ready_head];
    ready_head = (ready_head + 1) % buffers;
    ready_count--;
    return c;
  }
};

namespace {

st_receive_ahead *state_of(NUVRA *h) {
  return h && h->extension ? h->extension->receive_ahead : nullptr;
}

// The result's last packet: an error packet, an end packet (as the row
// reader tells them), or an empty one, which the caller takes as a lost
// connection.
bool ends_result(const st_receive_ahead &ra, const unsigned char *pos, unsigned long len) {
  if (len == 0 || pos[0] == 0xFF) return true;
  if (pos[0] != 0xFE) return false;
  return ra.ok_instead_of_eof ? len <= NET_MAX_PACKET_LENGTH : len < 8;
}

// Whether the channel holds the whole next packet, so that reading it will
// not wait for the network.
bool next_packet_held(const NET &net) {
  size_t header = NET_HEADER_SIZE;
  if (net.compress) {
    size_t rem = net.remain_in_buf;
    if (rem >= NET_HEADER_SIZE) {
      // The first byte of the next header lies under the zero that ends
      // the last payload; its value waits in save_char.
      const unsigned char *p = net.buff + net.buf_length - rem;
      size_t len = static_cast<unsigned char>(net.save_char) |
                   (static_cast<size_t>(p[1]) << 8) | (static_cast<size_t>(p[2]) << 16);
      if (rem >= NET_HEADER_SIZE + len) return true;
    }
    header += COMP_HEADER_SIZE;
  }
  size_t n = 0;
  const unsigned char *b = vio_buffered(net.vio, &n);
  return n >= header && n >= header + uint3korr(b);
}

// Whether reading the next packet may wait for the network: rows in hand
// are then handed over first, so that the caller never waits for rows that
// were already read. Bytes waiting on the socket (the next TLS record, the
// rest of a packet) are read without waiting.
bool may_wait_for_network(const NET &net) {
  if (next_packet_held(net)) return false;
  struct pollfd p = {vio_fd(net.vio), POLLIN, 0};
  return poll(&p, 1, 0) <= 0;
}

void append_word(Chunk *c, EntryKind kind, uint64_t len) {
  uint64_t word = (static_cast<uint64_t>(kind) << kKindShift) | (len & kLengthMask);
  memcpy(c->data + c->used, &word, sizeof(word));
  c->used += sizeof(word);
}

void append_in_place(Chunk *c, unsigned long len, unsigned char *payload) {
  append_word(c, kInPlace, len);
  memcpy(c->data + c->used, &payload, sizeof(payload));
  c->used += sizeof(payload);
}

bool fits(const Chunk *c, size_t need) { return c->used + need + kReserve <= kChunkSize; }

void append_copied(const st_receive_ahead &ra, Chunk *c, const unsigned char *payload,
                   unsigned long len) {
  // Tested here, where the packet is in this core's cache: the caller then
  // hands rows on by the chunk's runs alone.
  const size_t at = c->used;
  const bool row = ra.is_row && ra.marking.load(std::memory_order_relaxed) &&
                   ra.is_row(payload, len, ra.fields);
  append_word(c, row ? kRow : kCopied, len);
  memcpy(c->data + c->used, payload, len);
  c->data[c->used + len] = 0;
  c->used += pad8(len + 1);
  if (!row) return;
  if (c->run_count > 0 && c->runs[c->run_count - 1].end == at) {
    RowRun &last = c->runs[c->run_count - 1];
    last.end = c->used;
    last.rows++;
  } else if (c->run_count < kMaxRowRuns) {
    c->runs[c->run_count++] = RowRun{at, c->used, 1};
  }
}

// Publishes a chunk (under the lock).
void publish_locked(st_receive_ahead &ra, Chunk *c) {
  ra.push_ready(c);
  ra.consumer_cv.notify_one();
}

// A free chunk, waiting for one; null when asked to stop first.
Chunk *take_free(st_receive_ahead &ra, std::unique_lock<std::mutex> &lk) {
  ra.reader_cv.wait(lk, [&] { return ra.free_count > 0 || ra.stop.load(); });
  if (ra.stop.load()) return nullptr;
  return ra.free_list[--ra.free_count];
}

// Publishes `fill` and takes the next free chunk (null when asked to stop).
Chunk *publish_and_take(st_receive_ahead &ra, std::unique_lock<std::mutex> &lk, Chunk *fill) {
  lk.lock();
  publish_locked(ra, fill);
  Chunk *next = take_free(ra, lk);
  lk.unlock();
  return next;
}

// One result: packets until its last one, a failed read, or a stop. Called
// with the lock held; returns with it held, `fill` handed on.
void read_result(st_receive_ahead &ra, std::unique_lock<std::mutex> &lk) {
  Chunk *fill = take_free(ra, lk);
  if (fill == nullptr) return;
  lk.unlock();
  for (;;) {
    if (ra.stop.load(std::memory_order_relaxed)) break;
    const bool publish_early =
        fill->used >= kEarlyPublish && ra.consumer_waiting.load(std::memory_order_relaxed);
    if (!publish_early) {
      // Packets already held whole are copied straight from the read-ahead
      // buffer: one copy and none of the channel's per-packet steps.
      const unsigned char *held;
      const size_t len = vq_net_held_packet(&ra.net, &held);
      if (len != 0 && fits(fill, copied_entry_size(len))) {
        vq_net_skip_held_packet(&ra.net, len);
        append_copied(ra, fill, held, len);
        if (ends_result(ra, held, len)) break;
        if (!fits(fill, sizeof(uint64_t) + 8)) {
          fill = publish_and_take(ra, lk, fill);
          if (fill == nullptr) break;
        }
        continue;
      }
    }
    if (fill->used != 0 && (publish_early || may_wait_for_network(ra.net))) {
      fill = publish_and_take(ra, lk, fill);
      if (fill == nullptr) break;
      continue;
    }
    const unsigned long len = vq_net_read(&ra.net);
    if (len == NET_PACKET_ERROR) {
      append_word(fill, kFailed, 0);
      break;
    }
    unsigned char *payload = ra.net.read_pos;
    const bool last = ends_result(ra, payload, len);
    const size_t need = copied_entry_size(len);
    if (fits(fill, need)) {
      append_copied(ra, fill, payload, len);
      if (last) break;
      if (!fits(fill, sizeof(uint64_t) + 8)) {
        fill = publish_and_take(ra, lk, fill);
        if (fill == nullptr) break;
      }
      continue;
    }
    lk.lock();
    if (need + kReserve <= kChunkSize) {
      // The next chunk takes it; while waiting for one the packet is held
      // with `fill` unpublished (the caller frees chunks as it goes).
      Chunk *next = take_free(ra, lk);
      if (next != nullptr) {
        publish_locked(ra, fill);
        lk.unlock();
        fill = next;
        append_copied(ra, fill, payload, len);
        if (last) break;
        continue;
      }
      // Asked to stop: the packet in hand goes on where it lies.
    }
    // Too large to copy (or no chunk for it): handed on in place, in the
    // room every chunk keeps; the channel is not read again until the
    // caller has moved past it.
    append_in_place(fill, len, payload);
    publish_locked(ra, fill);
    fill = nullptr;
    if (last || ra.stop.load()) break;
    ra.in_place_held = true;
    ra.reader_cv.wait(lk, [&] { return !ra.in_place_held || ra.stop.load(); });
    fill = take_free(ra, lk);
    lk.unlock();
    if (fill == nullptr) break;
  }
  if (!lk.owns_lock()) lk.lock();
  if (fill != nullptr) {
    if (fill->used != 0)
      publish_locked(ra, fill);
    else
      ra.push_free(fill);
  }
}

void reader_main(st_receive_ahead *ra) {
  std::unique_lock<std::mutex> lk(ra->m);
  for (;;) {
    ra->reader_cv.wait(lk, [&] { return ra->running || ra->quit; });
    if (ra->quit) return;
    read_result(*ra, lk);
    ra->running = false;
    ra->consumer_cv.notify_all();
  }
}

// Gives the channel back to the handle (the reader is idle): the transport
// state the reader moved on. The handle's error fields and read position
// stay the caller's, except that a failure of the reader's read becomes the
// handle's, as it would have on the caller's own read. The VIO pointer and
// descriptor never change (nuvra_interrupt_connection reads them from
// another thread), so they are not written.
void merge(NUVRA *h, st_receive_ahead &ra) {
  if (ra.merged) return;
  NET &net = h->net;
  const NET &r = ra.net;
  net.buff = r.buff;
  net.buff_end = r.buff_end;
  net.write_pos = r.write_pos;
  net.remain_in_buf = r.remain_in_buf;
  net.length = r.length;
  net.buf_length = r.buf_length;
  net.where_b = r.where_b;
  net.max_packet = r.max_packet;
  net.max_packet_size = r.max_packet_size;
  net.pkt_nr = r.pkt_nr;
  net.compress_pkt_nr = r.compress_pkt_nr;
  net.reading_or_writing = r.reading_or_writing;
  net.save_char = r.save_char;
  net.codec = r.codec;
  if (r.last_errno != ra.start_errno || r.error != ra.start_error) {
    net.last_errno = r.last_errno;
    net.error = r.error;
  }
  ra.merged = true;
}

// Waits until the reader is idle (asking it to stop when `stop`).
void wait_idle(st_receive_ahead &ra, bool stop) {
  std::unique_lock<std::mutex> lk(ra.m);
  if (ra.running && stop) {
    ra.stop = true;
    ra.reader_cv.notify_one();
  }
  ra.consumer_cv.wait(lk, [&] { return !ra.running; });
  ra.stop = false;
}

// Gives the chunk the caller has moved past back to the reader (under the
// lock), or leaves that to the last of its taken pieces.
void retire_locked(st_receive_ahead &ra, Chunk *c) {
  if (c->holds > 0) {
    c->retired = true;
    return;
  }
  ra.push_free(c);
}

// Returns the chunk being taken from, and lets the reader go on past an
// in-place packet.
void release_current(st_receive_ahead &ra) {
  if (ra.cur == nullptr && !ra.holding_in_place) return;
  std::lock_guard<std::mutex> lk(ra.m);
  if (ra.cur != nullptr) retire_locked(ra, ra.cur);
  ra.cur = nullptr;
  ra.pos = 0;
  if (ra.holding_in_place) {
    ra.holding_in_place = false;
    ra.in_place_held = false;
  }
  ra.reader_cv.notify_one();
}

bool make_reader(st_receive_ahead &ra) {
  if (ra.thread_made) return true;
  ra.storage.reset(new (std::nothrow) unsigned char[size_t{ra.buffers} * kChunkSize]);
  ra.chunks.reset(new (std::nothrow) Chunk[ra.buffers]);
  ra.ready.reset(new (std::nothrow) Chunk *[ra.buffers]);
  ra.free_list.reset(new (std::nothrow) Chunk *[ra.buffers]);
  if (!ra.storage || !ra.chunks || !ra.ready || !ra.free_list) return false;
  for (unsigned int i = 0; i < ra.buffers; i++) {
    ra.chunks[i].data = ra.storage.get() + size_t{i} * kChunkSize;
    ra.push_free(&ra.chunks[i]);
  }
  try {
    ra.thread = std::thread(reader_main, &ra);
  } catch (...) {
    return false;
  }
  ra.thread_made = true;
  return true;
}

}  // namespace

int nuvra_receive_ahead(NUVRA *h, unsigned int buffers) {
  if (!h || !h->extension) return 1;
  if (h->status == NUVRA_STATUS_USE_RESULT) {
    set_nuvra_error(h, CR_COMMANDS_OUT_OF_SYNC, unknown_sqlstate);
    return 1;
  }
  receive_ahead_free(h);
  if (buffers == 0) return 0;
  st_receive_ahead *ra = new (std::nothrow) st_receive_ahead;
  if (!ra) {
    set_nuvra_error(h, CR_OUT_OF_MEMORY, unknown_sqlstate);
    return 1;
  }
  ra->buffers = buffers < kMinBuffers ? kMinBuffers : buffers > kMaxBuffers ? kMaxBuffers : buffers;
  h->extension->receive_ahead = ra;
  return 0;
}

void receive_ahead_start(NUVRA *h, unsigned int fields, receive_ahead_row_test is_row) {
  st_receive_ahead *ra = state_of(h);
  if (!ra || !h->net.vio) return;
  receive_ahead_discard(h);
  // Without its buffers or thread the reader is left out: the rows are read
  // on the caller's thread, as without one.
  if (!make_reader(*ra)) return;
  ra->net = h->net;
  ra->start_errno = h->net.last_errno;
  ra->start_error = h->net.error;
  ra->ok_instead_of_eof = (h->server_capabilities & CAP_OK_INSTEAD_OF_EOF) != 0;
  ra->fields = fields;
  ra->is_row = is_row;
  ra->marking.store(false, std::memory_order_relaxed);
  ra->merged = false;
  ra->active = true;
  std::lock_guard<std::mutex> lk(ra->m);
  ra->running = true;
  ra->stop = false;
  ra->in_place_held = false;
  ra->reader_cv.notify_one();
}

unsigned long receive_ahead_read(NUVRA *h) {
  st_receive_ahead *ra = state_of(h);
  if (!ra || !ra->active) {
    if (ra) release_current(*ra);
    return vq_net_read(&h->net);
  }
  if (ra->holding_in_place) release_current(*ra);
  for (;;) {
    if (ra->cur != nullptr && ra->pos < ra->cur->used) {
      unsigned char *at = ra->cur->data + ra->pos;
      const uint64_t word = entry_word(at);
      const unsigned long len = static_cast<unsigned long>(word & kLengthMask);
      switch (static_cast<EntryKind>(word >> kKindShift)) {
        case kCopied:
        case kRow:
          ra->pos += copied_entry_size(len);
          h->net.read_pos = at + sizeof(word);
          return len;
        case kInPlace:
          ra->pos += sizeof(word) + sizeof(unsigned char *);
          memcpy(&h->net.read_pos, at + sizeof(word), sizeof(unsigned char *));
          ra->holding_in_place = true;
          return len;
        default:
          // The reader's read failed and it went idle after this entry.
          ra->pos = ra->cur->used;
          wait_idle(*ra, false);
          merge(h, *ra);
          ra->active = false;
          return NET_PACKET_ERROR;
      }
    }
    std::unique_lock<std::mutex> lk(ra->m);
    if (ra->cur != nullptr) {
      retire_locked(*ra, ra->cur);
      ra->cur = nullptr;
      ra->reader_cv.notify_one();
    }
    if (ra->ready_count == 0 && ra->running) {
      ra->consumer_waiting.store(true, std::memory_order_relaxed);
      ra->consumer_cv.wait(lk, [&] { return ra->ready_count > 0 || !ra->running; });
      ra->consumer_waiting.store(false, std::memory_order_relaxed);
    }
    if (ra->ready_count > 0) {
      ra->cur = ra->pop_ready();
      ra->pos = 0;
      continue;
    }
    // The reader is idle and everything it read has been taken.
    lk.unlock();
    merge(h, *ra);
    ra->active = false;
    return vq_net_read(&h->net);
  }
}

unsigned long receive_ahead_take(NUVRA *h, unsigned long max_rows, unsigned char **start,
                                 size_t *size, void **hold) {
  st_receive_ahead *ra = state_of(h);
  if (!ra || !ra->active) return 0;
  if (!ra->marking.load(std::memory_order_relaxed))
    ra->marking.store(true, std::memory_order_relaxed);
  if (ra->cur == nullptr || ra->holding_in_place) return 0;
  Chunk *c = ra->cur;
  size_t pos = ra->pos;
  unsigned long n = 0;
  // The run the next entry lies in: its rows from there on, counting those
  // the caller already fetched one by one (the first of a chunk, usually).
  for (unsigned int i = 0; i < c->run_count; i++) {
    const RowRun &r = c->runs[i];
    if (pos < r.start || pos >= r.end) continue;
    unsigned long fetched = 0;
    for (size_t at = r.start; at < pos; fetched++)
      at += copied_entry_size(entry_word(c->data + at) & kLengthMask);
    if (r.rows - fetched <= max_rows) {
      n = r.rows - fetched;
      pos = r.end;
    }
    break;
  }
  // Else (a run longer than asked for, or past the recorded runs) entry by
  // entry.
  if (n == 0) {
    while (n < max_rows && pos < c->used) {
      const uint64_t word = entry_word(c->data + pos);
      if (static_cast<EntryKind>(word >> kKindShift) != kRow) break;
      pos += copied_entry_size(word & kLengthMask);
      n++;
    }
  }
  if (n == 0) return 0;
  *start = c->data + ra->pos;
  *size = pos - ra->pos;
  *hold = c;
  ra->pos = pos;
  c->holds++;
  return n;
}

bool receive_ahead_entry(unsigned char *start, size_t size, size_t *cursor,
                         unsigned char **payload, unsigned long *len) {
  if (*cursor >= size) return false;
  *len = static_cast<unsigned long>(entry_word(start + *cursor) & kLengthMask);
  *payload = start + *cursor + sizeof(uint64_t);
  *cursor += copied_entry_size(*len);
  return true;
}

void receive_ahead_release(NUVRA *h, void *hold) {
  st_receive_ahead *ra = state_of(h);
  Chunk *c = static_cast<Chunk *>(hold);
  if (!ra || !c || c->holds == 0) return;
  if (--c->holds > 0 || !c->retired) return;
  c->retired = false;
  std::lock_guard<std::mutex> lk(ra->m);
  ra->push_free(c);
  ra->reader_cv.notify_one();
}

void receive_ahead_park(NUVRA *h) {
  st_receive_ahead *ra = state_of(h);
  if (!ra || ra->merged) return;
  wait_idle(*ra, true);
  merge(h, *ra);
}

void receive_ahead_discard(NUVRA *h) {
  st_receive_ahead *ra = state_of(h);
  if (!ra) return;
  receive_ahead_park(h);
  release_current(*ra);
  std::lock_guard<std::mutex> lk(ra->m);
  while (ra->ready_count > 0) ra->push_free(ra->pop_ready());
  ra->active = false;
}

void receive_ahead_free(NUVRA *h) {
  st_receive_ahead *ra = state_of(h);
  if (!ra) return;
  receive_ahead_discard(h);
  if (ra->thread_made) {
    {
      std::lock_guard<std::mutex> lk(ra->m);
      ra->quit = true;
      ra->reader_cv.notify_one();
    }
    ra->thread.join();
  }
  delete ra;
  h->extension->receive_ahead = nullptr;
}
