#ifndef CLIENT_COMMON_PROGRESS_METER_H
#define CLIENT_COMMON_PROGRESS_METER_H

// The figures a progress display shows, worked out from readings of the
// counters (progress_counters.h) taken at known times: the current rate
// over the last few seconds, the share done and the time left. Pure: the
// caller supplies the times, so it can be tested without a clock.
//
// The share done is units_done / (units_done + units_left). Both counters
// move one way only, so the share can only grow; on top of that the meter
// never shows less than it showed before, never 100 while the work goes
// on, and no share at all when nothing was estimated (units_estimated 0). The time left is
// units_left at the current rate: never negative, and unknown (not 0) when
// the work has gone past its estimates or nothing moves. Without unit
// estimates but with bytes_total (a file of known size read through), the
// share and the time left are those of the bytes.

#include <cstdint>
#include <deque>
#include <string>

// One reading of the counters.
struct progress_reading {
  double seconds = 0;  // since the work started
  uint64_t items_done = 0;
  uint64_t items_total = 0;
  uint64_t items_in_flight = 0;
  uint64_t units_done = 0;
  uint64_t units_left = 0;
  uint64_t bytes_done = 0;
  uint64_t units_estimated = 0;
  uint64_t bytes_total = 0;
  std::string current;
};

struct progress_figures {
  double seconds = 0;
  uint64_t items_done = 0;
  uint64_t items_total = 0;  // at least items_done
  uint64_t items_in_flight = 0;
  uint64_t units_done = 0;
  uint64_t units_left = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;     // 0: not known
  std::string current;
  double units_per_second = 0;  // current rate
  double bytes_per_second = 0;
  int percent = -1;             // 0..99 while running; -1: unknown
  double seconds_left = -1;     // >= 0; -1: unknown
};

class progress_meter {
 public:
  // The rate is taken over the readings of about this many seconds.
  static constexpr double kRateWindow = 5.0;

  // The figures for a reading taken after every earlier one.
  progress_figures update(const progress_reading &r);

  // The figures of the whole run at its end: the average rate, no share
  // and no time left.
  static progress_figures summary(const progress_reading &r);

 private:
  struct point {
    double seconds;
    uint64_t units;
    uint64_t bytes;
  };
  std::deque<point> window_;
  int shown_percent_ = -1;
};

#endif
