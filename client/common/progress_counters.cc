#include "progress_counters.h"

#include <algorithm>
#include <exception>

void progress_counters::set_current(std::string_view name) {
  std::lock_guard<std::mutex> lock(current_mu_);
  current_.assign(name.data(), name.size());
}

std::string progress_counters::current() const {
  std::lock_guard<std::mutex> lock(current_mu_);
  return current_;
}

progress_item::progress_item(progress_counters *counters, std::string_view name,
                             uint64_t estimate, uint64_t position)
    : counters_(counters),
      estimate_left_(estimate),
      published_position_(position),
      last_position_(position) {
  if (!counters_) return;
  counters_->items_in_flight.fetch_add(1, std::memory_order_relaxed);
  counters_->set_current(name);
}

namespace {

// units_left less n, but never below zero: an estimate handed to an item
// that never went into the counters must not wrap the count around.
void take_from_left(std::atomic<uint64_t> &left, uint64_t n) {
  uint64_t now = left.load(std::memory_order_relaxed);
  while (!left.compare_exchange_weak(now, now > n ? now - n : 0, std::memory_order_relaxed)) {
  }
}

}  // namespace

progress_item::~progress_item() {
  if (!counters_) return;
  if (std::uncaught_exceptions() == 0) {
    finish(last_position_);
    return;
  }
  publish();
  counters_->items_in_flight.fetch_sub(1, std::memory_order_relaxed);
  counters_ = nullptr;
}

void progress_item::publish() {
  constexpr auto relaxed = std::memory_order_relaxed;
  // Done first, left after: a reader between the two sees a little more
  // done than there is, never less.
  if (pending_units_) counters_->units_done.fetch_add(pending_units_, relaxed);
  // A stream that was reset (a failed write discards its buffer) must not
  // count backwards.
  if (last_position_ > published_position_)
    counters_->bytes_done.fetch_add(last_position_ - published_position_, relaxed);
  published_position_ = std::max(published_position_, last_position_);
  const uint64_t taken = std::min(pending_units_, estimate_left_);
  if (taken) take_from_left(counters_->units_left, taken);
  estimate_left_ -= taken;
  pending_units_ = 0;
}

void progress_item::finish(uint64_t position) {
  if (!counters_) return;
  constexpr auto relaxed = std::memory_order_relaxed;
  last_position_ = std::max(last_position_, position);
  publish();
  // Fewer units than estimated: the rest of the estimate will not come.
  if (estimate_left_) take_from_left(counters_->units_left, estimate_left_);
  estimate_left_ = 0;
  counters_->items_done.fetch_add(1, relaxed);
  counters_->items_in_flight.fetch_sub(1, relaxed);
  counters_ = nullptr;
}
