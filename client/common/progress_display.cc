#include "progress_display.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr double kMinimumInterval = 0.1;

// Set on the display's thread.
thread_local bool on_display_thread = false;

constexpr char kBlanks[] = "                                                                ";

size_t columns_of(const std::string &text) {
  size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) n++;
  return n;
}

}  // namespace

progress_settings progress_settings_for(const progress_option &option, int fd,
                                        const progress_words &words) {
  progress_settings s;
  s.words = words;
  s.fd = fd;
  s.interval = option.interval;
  if (option.choice == progress_choice::json) {
    s.form = progress_form::json;
  } else if (option.choice == progress_choice::automatic && isatty(fd)) {
    s.form = progress_form::terminal;
    s.interval = 0.1;
  }
  return s;
}

progress_display::progress_display(const progress_counters &counters,
                                   const progress_settings &settings)
    : counters_(counters), settings_(settings) {}

progress_display::~progress_display() { finish(false); }

void progress_display::before_message_hook(void *ctx) {
  static_cast<progress_display *>(ctx)->before_message();
}

void progress_display::after_message_hook(void *ctx) {
  static_cast<progress_display *>(ctx)->after_message();
}

void progress_display::start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  start_time_ = std::chrono::steady_clock::now();
  tick_locked();
  thread_ = std::thread([this] { run(); });
}

void progress_display::finish(bool complete) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || finished_) return;
    finished_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();

  std::lock_guard<std::mutex> lock(mu_);
  progress_figures f = progress_meter::summary(read_locked());
  blank_locked();
  if (settings_.form == progress_form::json)
    write_locked(progress_json_summary(f, settings_.words, complete));
  else
    write_locked(progress_summary_line(f, settings_.words, complete));
}

// A message about to be written is of the display's own thread (running out
// of memory there reports through the program's handler): the mutex is held
// already, and nothing is to be blanked out.
void progress_display::before_message() {
  if (on_display_thread) return;
  mu_.lock();
  blank_locked();
}

void progress_display::after_message() {
  if (on_display_thread) return;
  if (started_ && !finished_ && settings_.form == progress_form::terminal &&
      !last_text_.empty()) {
    // The text is drawn as it was: a new one comes with the next tick.
    draw_locked(std::move(last_text_));
    last_text_.clear();
  }
  mu_.unlock();
}

void progress_display::run() {
  const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::max(settings_.interval, kMinimumInterval)));
  on_display_thread = true;
  std::unique_lock<std::mutex> lock(mu_);
  auto next = start_time_ + interval;
  while (!stopping_) {
    if (wake_.wait_until(lock, next, [this] { return stopping_; })) break;
    tick_locked();
    next += interval;
    // After a stall (a suspended process) the next line comes one interval
    // from now, not in a burst.
    const auto now = std::chrono::steady_clock::now();
    if (next <= now) next = now + interval;
  }
}

progress_reading progress_display::read_locked() {
  constexpr auto relaxed = std::memory_order_relaxed;
  progress_reading r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_time_).count();
  // The share done grows only when done is read before left (both move one
  // way): see progress_counters.h.
  r.items_done = counters_.items_done.load(relaxed);
  r.items_total = counters_.items_total.load(relaxed);
  r.items_in_flight = counters_.items_in_flight.load(relaxed);
  r.units_done = counters_.units_done.load(relaxed);
  r.units_left = counters_.units_left.load(relaxed);
  r.bytes_done = counters_.bytes_done.load(relaxed);
  r.units_estimated = counters_.units_estimated.load(relaxed);
  r.bytes_total = counters_.bytes_total.load(relaxed);
  r.current = counters_.current();
  return r;
}

void progress_display::tick_locked() {
  const progress_figures f = meter_.update(read_locked());
  switch (settings_.form) {
    case progress_form::terminal:
      draw_locked(progress_terminal_line(f, settings_.words, terminal_width()));
      break;
    case progress_form::plain:
      write_locked(progress_plain_line(f, settings_.words));
      break;
    case progress_form::json:
      write_locked(progress_json_line(f, settings_.words));
      break;
  }
}

size_t progress_display::terminal_width() const {
  struct winsize ws;
  if (ioctl(settings_.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
    return ws.ws_col - 1;  // the last column would wrap on some terminals
  return 79;
}

// Drawing and blanking around a message allocate nothing: a message may be
// the report that memory ran out.
void progress_display::draw_locked(std::string &&text) {
  if (text == drawn_ && !drawn_.empty()) return;
  const size_t columns = columns_of(text);
  write_locked("\r", 1);
  write_locked(text.data(), text.size());
  // Blanks over the rest of the old line.
  if (columns < drawn_columns_) write_blanks_locked(drawn_columns_ - columns);
  drawn_ = std::move(text);
  drawn_columns_ = columns;
}

void progress_display::blank_locked() {
  if (settings_.form != progress_form::terminal || drawn_.empty()) return;
  write_locked("\r", 1);
  write_blanks_locked(drawn_columns_);
  write_locked("\r", 1);
  last_text_ = std::move(drawn_);
  drawn_.clear();
  drawn_columns_ = 0;
}

void progress_display::write_blanks_locked(size_t n) {
  while (n > 0) {
    const size_t k = std::min(n, sizeof(kBlanks) - 1);
    write_locked(kBlanks, k);
    n -= k;
  }
}

void progress_display::write_locked(const std::string &text) {
  write_locked(text.data(), text.size());
}

void progress_display::write_locked(const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(settings_.fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;  // progress is advisory: a failed write is dropped
    p += w;
    n -= static_cast<size_t>(w);
  }
}
