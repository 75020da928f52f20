/*
 * Feeds a restore's counters and shows them on standard error. The display exists only when the
 * option is not off, and its absence turns the other methods into no-ops. start lends it to the
 * report as a pair of hooks, and finish, which the destructor also calls, takes them back.
 */
#include "restore_progress.h"

#include <unistd.h>

#include "progress_display.h"
#include "restore_report.h"
#include "vq_sys.h"

namespace {

progress_settings display_settings(const progress_option &option) {
  const progress_words words = {vq_progname ? vq_progname : "nuvrarestore", "restore", "tables", "statements"};
  return progress_settings_for(option, STDERR_FILENO, words);
}

}  // namespace

restore_progress::restore_progress(const progress_option &option, uint64_t file_size) {
  if (option.choice == progress_choice::off) return;
  counters_.bytes_total.store(file_size, std::memory_order_relaxed);
  display_ = std::make_unique<progress_display>(counters_, display_settings(option));
}

restore_progress::~restore_progress() { finish(false); }

void restore_progress::start(restore_report &report) {
  if (!display_) return;
  report_ = &report;
  report.set_stderr_hooks(&progress_display::before_message_hook,
                          &progress_display::after_message_hook, display_.get());
  display_->start();
}

void restore_progress::file_read(uint64_t bytes) {
  // bytes is a position, not an amount: after 100, a call with 150 adds 50, and a second 150 adds
  // nothing.
  if (!display_ || bytes <= read_) return;
  counters_.bytes_done.fetch_add(bytes - read_, std::memory_order_relaxed);
  read_ = bytes;
}

void restore_progress::finish(bool complete) {
  if (!display_) return;
  display_->finish(complete);
  // The report holds only a raw pointer to the display, so it must be dropped before the display
  // is destroyed.
  if (report_) report_->set_stderr_hooks(nullptr, nullptr, nullptr);
  report_ = nullptr;
}
