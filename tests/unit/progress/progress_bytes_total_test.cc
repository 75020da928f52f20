// Work known by its bytes only (a file of known size read through): the
// share and the time left follow the bytes, the lines say "of" the total,
// and nothing changes for work without a byte total.

#include <gtest/gtest.h>

#include "progress_format.h"
#include "progress_meter.h"

namespace {

progress_reading reading(double seconds, uint64_t units, uint64_t bytes, uint64_t total) {
  progress_reading r;
  r.seconds = seconds;
  r.units_done = units;
  r.bytes_done = bytes;
  r.bytes_total = total;
  return r;
}

TEST(ProgressBytesTotal, ShareAndTimeLeftFollowTheBytes) {
  progress_meter meter;
  meter.update(reading(0, 0, 0, 1000));
  meter.update(reading(1, 10, 250, 1000));
  progress_figures f = meter.update(reading(2, 20, 500, 1000));
  EXPECT_EQ(f.percent, 50);
  EXPECT_DOUBLE_EQ(f.seconds_left, 2.0);  // 500 bytes left at 250 bytes a second
  // Never 100 while the work goes on, never less than shown before.
  f = meter.update(reading(3, 30, 1000, 1000));
  EXPECT_EQ(f.percent, 99);
  EXPECT_LT(f.seconds_left, 0);
  f = meter.update(reading(4, 40, 900, 1000));
  EXPECT_EQ(f.percent, 99);
}

TEST(ProgressBytesTotal, LinesNameTheTotal) {
  progress_words w{"prog", "job", "tables", "statements"};
  progress_meter meter;
  meter.update(reading(0, 0, 0, 2048));
  progress_figures f = meter.update(reading(1, 3, 1024, 2048));
  EXPECT_EQ(progress_plain_line(f, w),
            "prog: progress: tables 0/0, 3 statements, 1.0 KiB of 2.0 KiB (50%), 3 statements/s, "
            "1.0 KiB/s, elapsed 0:00:01, ETA 0:00:01\n");
  EXPECT_NE(progress_json_line(f, w).find(",\"bytes\":1024,\"bytes_total\":2048,"),
            std::string::npos);
  EXPECT_NE(progress_json_line(f, w).find("\"statements_left_estimate\":null,\"percent\":50,"),
            std::string::npos);
  EXPECT_NE(progress_terminal_line(f, w, 0).find("1.0 KiB of 2.0 KiB 1.0 KiB/s"),
            std::string::npos);
}

TEST(ProgressBytesTotal, WithoutATotalNothingChanges) {
  progress_words w{"prog", "job", "tables", "rows"};
  progress_meter meter;
  meter.update(reading(0, 0, 0, 0));
  progress_figures f = meter.update(reading(1, 3, 1024, 0));
  EXPECT_EQ(f.percent, -1);
  EXPECT_EQ(progress_json_line(f, w).find("bytes_total"), std::string::npos);
  EXPECT_EQ(progress_plain_line(f, w).find(" of "), std::string::npos);
}

}  // namespace
