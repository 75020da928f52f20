#ifndef CLIENT_COMMON_PROGRESS_DISPLAY_H
#define CLIENT_COMMON_PROGRESS_DISPLAY_H

// A progress display: a thread of its own wakes at an interval, reads the
// counters (progress_counters.h), which the workers fill, and writes a
// line (progress_format.h) to a descriptor, usually standard error:
//
//   terminal  one status line, drawn again in place ("\r", the new text,
//             blanks over what is left of the old one) at most ten times a
//             second; before any other message to the same terminal it is
//             blanked out (before_message) and drawn again after it
//             (after_message);
//   plain     one line at the start and one every interval;
//   json      the same as JSON objects.
//
// finish() ends it with one summary line in every form. The display never
// fails the program: a write that fails is dropped.
//
// Thread safety: start, finish and the destructor belong to the thread
// that owns the display; before_message/after_message may be called from
// any thread, in pairs on the same thread. The display's mutex guards its
// line state and every write to the descriptor.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "progress_counters.h"
#include "progress_format.h"
#include "progress_meter.h"
#include "progress_option.h"

enum class progress_form { terminal, plain, json };

struct progress_settings {
  progress_form form = progress_form::plain;
  // Seconds between lines (terminal: the redraw interval, at least 0.1).
  double interval = 10;
  int fd = 2;  // not owned
  progress_words words;
};

// The display a --progress value asks for, on fd: json, or with "auto" the
// status line when fd is a terminal (at most ten redraws a second), else
// plain lines at the option's interval.
progress_settings progress_settings_for(const progress_option &option, int fd,
                                        const progress_words &words);

class progress_display {
 public:
  // counters must outlive the display.
  progress_display(const progress_counters &counters, const progress_settings &settings);
  // Finishes as incomplete if finish was not called.
  ~progress_display();
  progress_display(const progress_display &) = delete;
  progress_display &operator=(const progress_display &) = delete;

  // Writes the first line and starts the thread; the elapsed time counts
  // from here.
  void start();

  // Stops the thread and writes the summary line (the status line first
  // blanked out). Idempotent; the later calls do nothing.
  void finish(bool complete);

  // Around a message another writer puts on the same terminal: before
  // blanks the status line and holds the display's mutex, after draws the
  // line again and releases it. Nothing to do in the other forms but the
  // mutex, which keeps the lines whole.
  void before_message();
  void after_message();

  // Hook shapes of before_message/after_message (ctx: the display).
  static void before_message_hook(void *ctx);
  static void after_message_hook(void *ctx);

 private:
  void run();
  progress_reading read_locked();
  void tick_locked();
  void draw_locked(std::string &&text);
  void blank_locked();
  void write_blanks_locked(size_t n);
  void write_locked(const std::string &text);
  void write_locked(const char *p, size_t n);
  size_t terminal_width() const;

  const progress_counters &counters_;
  const progress_settings settings_;
  std::chrono::steady_clock::time_point start_time_;

  std::mutex mu_;  // guards everything below and the descriptor's writes
  std::condition_variable wake_;
  bool started_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  progress_meter meter_;
  std::string drawn_;      // terminal: the status line now on the screen
  size_t drawn_columns_ = 0;
  std::string last_text_;  // terminal: the line blanked for a message
  std::thread thread_;
};

#endif
