#ifndef CLIENT_COMMON_PROGRESS_FORMAT_H
#define CLIENT_COMMON_PROGRESS_FORMAT_H

// The lines of a progress display (progress_display.h), made from the
// figures of progress_meter.h. The words, which the program gives, name what
// it works on, so the lines fit any program; with the words {"prog", "job",
// "tables", "rows"}:
//
//   terminal  37% ETA 0:02:10 | tables 3/12 | 1,234,567 rows 45,000/s | 98.0 MiB 3.5 MiB/s | 0:01:23 | shop.orders
//   plain     prog: progress: tables 3/12, 1,234,567 of ~3,300,000 rows (37%), 98.0 MiB, 45,000 rows/s, 3.5 MiB/s, elapsed 0:01:23, ETA 0:02:10, at shop.orders
//   json      {"event":"progress","elapsed_s":83.2,"tables_done":3,...}
//   summary   prog: job complete: 12 tables, 4,012,345 rows, 1.2 GiB in 0:03:21 (19,960 rows/s, 6.1 MiB/s)
//
// The name of the current item comes from outside (a server, a file):
// control characters are shown as "?" in text lines, and JSON gets valid
// UTF-8 with every byte that is not turned into U+FFFD.

#include <cstddef>
#include <string>

#include "progress_meter.h"

// Texts that must outlive the lines made with them. items and units are
// also the stems of the JSON member names, so they should be plain words.
struct progress_words {
  const char *program = "";  // the message prefix
  const char *job = "";      // "<job> complete"
  const char *items = "items";
  const char *units = "units";
};

// The status line of a terminal, at most width columns (0: no limit).
std::string progress_terminal_line(const progress_figures &f, const progress_words &w,
                                   size_t width);

// The plain line, with its line feed.
std::string progress_plain_line(const progress_figures &f, const progress_words &w);

// One JSON object with its line feed: event "progress" while running,
// "end" for the summary (with "complete").
std::string progress_json_line(const progress_figures &f, const progress_words &w);
std::string progress_json_summary(const progress_figures &f, const progress_words &w,
                                  bool complete);

// The summary line of text forms, with its line feed.
std::string progress_summary_line(const progress_figures &f, const progress_words &w,
                                  bool complete);

// Helpers, exposed for tests: 1234567 -> "1,234,567"; bytes as "512 B",
// "98.0 MiB"; seconds as "H:MM:SS".
std::string progress_group_digits(unsigned long long n);
std::string progress_bytes_text(double bytes);
std::string progress_duration_text(double seconds);

#endif
