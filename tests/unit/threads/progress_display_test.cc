// The progress display's thread: it reads counters that other threads feed
// at the same time, writes its lines to a pipe or a pseudo-terminal, and
// steps aside for messages written from other threads. Under
// ThreadSanitizer (scripts/test --tsan) the run also shows the absence of
// data races between the feeders, the display and the message writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "progress_counters.h"
#include "progress_display.h"

namespace {

progress_words dump_words() { return {"nuvradump", "dump", "tables", "rows"}; }

// Everything readable on fd until it stays quiet (the writer is done).
std::string read_all(int fd) {
  std::string out;
  char buf[65536];
  while (true) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// Several threads work on items at once, as the row workers do.
void run_feeders(progress_counters &c, int threads, int items, uint64_t units) {
  std::vector<std::thread> feeders;
  for (int t = 0; t < threads; t++) {
    feeders.emplace_back([&c, t, items, units] {
      for (int i = 0; i < items; i++) {
        uint64_t pos = 0;
        // Statistics that say half the rows.
        progress_item item(&c, "db.t" + std::to_string(t) + "_" + std::to_string(i), units / 2,
                           pos);
        for (uint64_t u = 0; u < units; u++) item.unit(pos += 7);
        item.finish(pos);
      }
    });
  }
  for (auto &f : feeders) f.join();
}

TEST(ProgressDisplay, PlainLinesWhileThreadsFeedTheCountersAndAnExactSummary) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  progress_counters c;
  for (int i = 0; i < 4 * 3; i++) c.expect_item(5000 / 2);
  progress_settings s;
  s.form = progress_form::plain;
  s.interval = 0.1;
  s.fd = fds[1];
  s.words = dump_words();
  std::string out;
  {
    progress_display d(c, s);
    d.start();
    run_feeders(c, 4, 3, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    d.finish(true);
    d.finish(false);  // the second call does nothing
    out = read_all(fds[0]);
  }
  close(fds[0]);
  close(fds[1]);
  const std::vector<std::string> lines = lines_of(out);
  ASSERT_GE(lines.size(), 3u) << out;
  EXPECT_EQ(lines.front(),
            "nuvradump: progress: tables 0/12, 0 of ~30,000 rows (0%), 0 B, 0 rows/s, 0 B/s, "
            "elapsed 0:00:00");
  int last_percent = -1;
  for (size_t i = 1; i + 1 < lines.size(); i++) {
    EXPECT_EQ(lines[i].rfind("nuvradump: progress: tables ", 0), 0u) << lines[i];
    // The share never goes down and never shows 100 while the work goes on.
    size_t open = lines[i].find(" rows (");
    if (open != std::string::npos) {
      int percent = atoi(lines[i].c_str() + open + 7);
      EXPECT_GE(percent, last_percent) << lines[i];
      EXPECT_LE(percent, 99) << lines[i];
      last_percent = percent;
    }
  }
  EXPECT_EQ(lines.back().rfind("nuvradump: dump complete: 12 tables, 60,000 rows, 410.2 KiB in ", 0),
            0u)
      << lines.back();
}

TEST(ProgressDisplay, TheTerminalLineStepsAsideForEveryMessage) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(master, F_SETFL, O_NONBLOCK);

  progress_counters c;
  for (int i = 0; i < 2 * 4; i++) c.expect_item(20000 / 2);
  progress_settings s;
  s.form = progress_form::terminal;
  s.interval = 0.1;
  s.fd = slave;
  s.words = dump_words();
  std::string out;
  std::atomic<bool> reading{true};
  std::thread reader([&] {
    char buf[4096];
    while (reading) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0)
        out.append(buf, static_cast<size_t>(n));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    progress_display d(c, s);
    d.start();
    std::thread feeding([&] { run_feeders(c, 2, 4, 20000); });
    std::vector<std::thread> talkers;
    for (int t = 0; t < 3; t++) {
      talkers.emplace_back([&d, slave, t] {
        for (int i = 0; i < 5; i++) {
          d.before_message();
          std::string msg = "message " + std::to_string(t) + "\n";
          ssize_t ignored = write(slave, msg.data(), msg.size());
          (void)ignored;
          d.after_message();
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
      });
    }
    for (auto &t : talkers) t.join();
    feeding.join();
    d.finish(false);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  reading = false;
  reader.join();
  close(slave);
  close(master);

  EXPECT_EQ(out.rfind("\r0% | tables 0/8 | 0 rows 0/s | 0 B 0 B/s | 0:00:00", 0), 0u);
  // The statistics say half the rows: the time left never wraps around.
  for (size_t at = out.find("ETA "); at != std::string::npos; at = out.find("ETA ", at + 1))
    EXPECT_EQ(out.compare(at, 6, "ETA 0:"), 0) << out.substr(at, 20);
  // Every message starts on a blanked line, and the status line comes back
  // right after it.
  size_t messages = 0;
  for (size_t at = out.find("message "); at != std::string::npos;
       at = out.find("message ", at + 1)) {
    messages++;
    ASSERT_GT(at, 0u);
    EXPECT_EQ(out[at - 1], '\r') << out.substr(0, at);
    size_t k = at - 1;
    while (k > 0 && out[k - 1] == ' ') k--;
    ASSERT_GT(k, 0u);
    EXPECT_EQ(out[k - 1], '\r');
    EXPECT_EQ(out[at + 10], '\r') << out.substr(at, 40);
    EXPECT_NE(out.find("% ", at + 10), std::string::npos);
  }
  EXPECT_EQ(messages, 15u);
  // The end: the line blanked, then the summary.
  const size_t summary = out.rfind("nuvradump: dump incomplete: 8 of 8 tables, 160,000 rows, ");
  ASSERT_NE(summary, std::string::npos) << out;
  EXPECT_EQ(out[summary - 1], '\r');
  EXPECT_EQ(out.back(), '\n');
}

TEST(ProgressDisplay, NotStartedItWritesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  progress_counters c;
  progress_settings s;
  s.fd = fds[1];
  {
    progress_display d(c, s);
    d.finish(true);
  }
  EXPECT_EQ(read_all(fds[0]), "");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
