#ifndef CLIENT_COMMON_PROGRESS_COUNTERS_H
#define CLIENT_COMMON_PROGRESS_COUNTERS_H

// How far a long-running client program has come, as counters that the
// threads doing the work add to in bulk and a progress display
// (progress_display.h) reads. The counters know no program: "items" are the
// pieces the work is divided into (tables), "units" what an item is made of
// (rows, statements) and "bytes" what those units take up.
//
// Every counter is an atomic that any thread may change and any thread read
// without a lock. items_done, units_done and bytes_done only grow and
// units_left only shrinks, so a reader that reads them one after the other,
// again and again, never sees a share of the work done go down. The name of
// the current item is the one field under a lock; it is set once per item,
// never per unit.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

struct progress_counters {
  std::atomic<uint64_t> items_done{0};
  // The items expected in all, from the estimates; the work may meet more.
  std::atomic<uint64_t> items_total{0};
  // Items being worked on now (several with worker threads).
  std::atomic<uint64_t> items_in_flight{0};
  std::atomic<uint64_t> units_done{0};
  // Units still expected: the estimates of the items not yet finished, less
  // what each has done so far (never below zero for any item).
  std::atomic<uint64_t> units_left{0};
  std::atomic<uint64_t> bytes_done{0};
  // The sum of all estimates given: 0 when nothing was estimated.
  std::atomic<uint64_t> units_estimated{0};
  // The bytes the whole work is known to take (a file's size), 0 when not
  // known: without unit estimates, the share done and the time left are
  // then those of the bytes.
  std::atomic<uint64_t> bytes_total{0};

  // Adds the estimate of one item of units expected units, before the work
  // starts (units 0: not known).
  void expect_item(uint64_t units) {
    items_total.fetch_add(1, std::memory_order_relaxed);
    units_left.fetch_add(units, std::memory_order_relaxed);
    units_estimated.fetch_add(units, std::memory_order_relaxed);
  }

  // The item being worked on (the latest one started); any thread.
  void set_current(std::string_view name);
  std::string current() const;

 private:
  mutable std::mutex current_mu_;  // guards current_
  std::string current_;
};

// One item's share of the counters, fed by the one thread that works on it
// and published in bulk: after kBatchUnits units or kBatchBytes bytes, and
// when the item ends. The estimate given must be one that went into
// units_left through expect_item (or 0): units_left then never drops below
// the estimates still open.
//
// The item counts as in flight from construction to finish. Destruction
// finishes it too (a stage left early by a report still ends its item),
// unless an exception unwinds it: work stopped half-way is published but
// not counted as a finished item.
class progress_item {
 public:
  static constexpr uint64_t kBatchUnits = 1024;
  static constexpr uint64_t kBatchBytes = 1 << 20;

  // counters null: every call does nothing. position: where the byte count
  // of the item's output stands now (only differences are counted).
  progress_item(progress_counters *counters, std::string_view name, uint64_t estimate,
                uint64_t position);
  ~progress_item();
  progress_item(const progress_item &) = delete;
  progress_item &operator=(const progress_item &) = delete;

  // One unit more; position: the item's byte count after it.
  void unit(uint64_t position) { units(1, position); }
  // n units at once.
  void units(uint64_t n, uint64_t position) {
    if (!counters_) return;
    pending_units_ += n;
    last_position_ = position;
    if (pending_units_ >= kBatchUnits || position - published_position_ >= kBatchBytes)
      publish();
  }

  // Many units at once (work done elsewhere, counted afterwards).
  void add_units(uint64_t units) {
    if (!counters_) return;
    pending_units_ += units;
    publish();
  }

  // Publishes the rest and ends the item. Idempotent.
  void finish(uint64_t position);

 private:
  void publish();

  progress_counters *counters_;
  uint64_t estimate_left_;  // of this item's estimate, not yet taken off units_left
  uint64_t pending_units_ = 0;
  uint64_t published_position_;
  uint64_t last_position_;
};

#endif
