/*
 * Turns counter readings into display figures. Each update copies the raw counts, adds the reading
 * to a sliding window, takes the rates from the window's oldest point, then derives the share and
 * the time left from them. The window and the highest share shown so far live on between updates,
 * so readings must arrive in time order. The summary uses neither and averages over the whole run.
 */
#include "progress_meter.h"

#include <algorithm>
#include <cmath>

namespace {

progress_figures base_figures(const progress_reading &r) {
  progress_figures f;
  f.seconds = r.seconds;
  f.items_done = r.items_done;
  f.items_total = std::max(r.items_total, r.items_done);
  f.items_in_flight = r.items_in_flight;
  f.units_done = r.units_done;
  f.units_left = r.units_left;
  f.bytes_done = r.bytes_done;
  f.bytes_total = r.bytes_total;
  f.current = r.current;
  return f;
}

}  // namespace

progress_figures progress_meter::update(const progress_reading &r) {
  progress_figures f = base_figures(r);

  window_.push_back({r.seconds, r.units_done, r.bytes_done});
  // A point goes when its successor is itself 5 seconds old or more. With readings at 0, 3, 6 and
  // 9, the one at 9 drops 0 (9 - 3 = 6) and keeps 3 (9 - 6 = 3), a span of 6 seconds.
  while (window_.size() > 2 && r.seconds - window_[1].seconds >= kRateWindow)
    window_.pop_front();
  const point &from = window_.front();
  const double span = r.seconds - from.seconds;
  // The differences are unsigned and would wrap if a counter fell, so the rates then stay 0.
  if (span > 0 && r.units_done >= from.units && r.bytes_done >= from.bytes) {
    f.units_per_second = static_cast<double>(r.units_done - from.units) / span;
    f.bytes_per_second = static_cast<double>(r.bytes_done - from.bytes) / span;
  }

  const uint64_t expected = r.units_done + r.units_left;
  if (r.units_estimated > 0 && expected > 0) {
    long double share = static_cast<long double>(r.units_done) / expected;
    int percent = static_cast<int>(std::floor(share * 100));
    percent = std::clamp(percent, 0, 99);
    shown_percent_ = std::max(shown_percent_, percent);
  }
  const bool by_bytes = r.units_estimated == 0 && r.bytes_total > 0;
  if (by_bytes) {
    long double share = static_cast<long double>(std::min(r.bytes_done, r.bytes_total)) /
                        static_cast<long double>(r.bytes_total);
    int percent = std::clamp(static_cast<int>(std::floor(share * 100)), 0, 99);
    shown_percent_ = std::max(shown_percent_, percent);
  }
  f.percent = shown_percent_;

  if (by_bytes) {
    if (r.bytes_done < r.bytes_total && f.bytes_per_second > 0)
      f.seconds_left = static_cast<double>(r.bytes_total - r.bytes_done) / f.bytes_per_second;
  } else if (r.units_left > 0 && f.units_per_second > 0) {
    f.seconds_left = static_cast<double>(r.units_left) / f.units_per_second;
  }
  return f;
}

progress_figures progress_meter::summary(const progress_reading &r) {
  progress_figures f = base_figures(r);
  if (r.seconds > 0) {
    f.units_per_second = static_cast<double>(r.units_done) / r.seconds;
    f.bytes_per_second = static_cast<double>(r.bytes_done) / r.seconds;
  }
  return f;
}
