#include "dump_errors.h"

#include <errno.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dump_run.h"
#include "dump_settings.h"
#include "xml_text.h"

namespace {

// The size includes the terminator, so at most 999 bytes of text survive.
constexpr size_t kMessageSize = 1000;  // an error message is cut here
constexpr size_t kCommentSize = 2048;  // a comment text is cut here

// The run the policy of this thread acts for.
thread_local dump_run *policy_run = nullptr;
// Where this thread's reports go instead of standard error, or null.
thread_local report_handover *handover = nullptr;
// The reason of this thread's last failed write, when the writer knew it
// (note_write_failure); check_io reports it.
thread_local std::string write_failure;
// What the run of this thread does at the policy's turning points.
thread_local error_policy_hooks hooks;

// The hooks apply on the thread that set them, to its own reports only: a
// thread with a handover reports for the main one, which acts on them.
bool hooks_apply() { return !handover; }

void settle_output() {
  if (hooks_apply() && hooks.settle_output) hooks.settle_output(hooks.ctx);
}

void stop_workers() {
  if (hooks_apply() && hooks.stop_workers) hooks.stop_workers(hooks.ctx);
}

void emit_text(const char *text) {
  if (handover) {
    handover->message(text);
    return;
  }
  if (hooks.before_stderr) hooks.before_stderr(hooks.ctx);
  fputs(text, stderr);
  fflush(stderr);
  if (hooks.after_stderr) hooks.after_stderr(hooks.ctx);
}


// The whole formatted text, however long.
std::string format_text(const char *format, va_list ap) {
  // The first vsnprintf uses up ap, so a second pass for a long text needs its own copy.
  va_list again;
  va_copy(again, ap);
  char small[512];
  int n = vsnprintf(small, sizeof(small), format, ap);
  std::string text;
  if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    // For a 600-byte text the first pass returns 600; the string gets 600 characters and the
    // second pass writes 601 bytes, the last being the terminator in the string's own end slot. A
    // text of exactly 512 bytes also comes here, since small holds only 511 and a terminator.
    text.resize(static_cast<size_t>(n));
    vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return text;
}

// A text that does not end the run: on the main thread of a run with
// --jobs workers it waits for the output before it.
void emit_in_order(const char *text) {
  if (hooks_apply() && hooks.hold_message && hooks.hold_message(hooks.ctx, text)) return;
  emit_text(text);
}

// "<name>: <message>\n" to standard error, or handed over; in_order: it
// does not end the run (emit_in_order).
void emit_line(const char *name, const char *message, bool in_order = false) {
  // A full message takes 999 bytes and the separators and terminator 4, which leaves 253 for the
  // name before the line is cut and loses its newline.
  char line[kMessageSize + 256];
  snprintf(line, sizeof(line), "%s: %s\n", name, message);
  if (in_order)
    emit_in_order(line);
  else
    emit_text(line);
}

// The policy's exit.
[[noreturn]] void end_process(int status) {
  if (handover) {
    handover->decision(status, true);
    throw dump_job_stopped{};
  }
  stop_workers();
  if (hooks.end_run) hooks.end_run(hooks.ctx);
  dump_file_flush_stdout();
  fflush(stderr);
  exit(status);
}

const char *program_name() { return vq_progname ? vq_progname : "nuvradump"; }

// A fatal report does not wait for the worker threads: it stops them.
void vreport_fatal(const char *format, va_list ap) {
  char message[kMessageSize];
  vsnprintf(message, sizeof(message), format, ap);
  emit_line(program_name(), message);
}

void vreport(const char *format, va_list ap) {
  // Output the worker threads still owe comes before this report.
  settle_output();
  vreport_fatal(format, ap);
}

bool error_is_ignored(const dump_run &run) {
  const dump_settings &opt = run.opt;
  if (run.policy_forgives_nothing || !opt.opt_ignore_error || !opt.ignore_error_created)
    return false;
  unsigned int err = nuvra_errno(run.nuvra);
  // Without a current error number nothing can match, so a failure found by the program itself is
  // forgiven only by --force.
  if (err == 0) return false;
  const DYNAMIC_ARRAY &list = opt.ignore_error;
  for (size_t i = 0; i < list.elements; i++) {
    uint32_t listed;
    // The list buffer is addressed in bytes, so the entry is copied out by offset: with 4-byte
    // elements, index 2 is read at byte 8.
    memcpy(&listed, list.buffer + i * list.size_of_element, sizeof(listed));
    if (listed == err) return true;
  }
  return false;
}

bool comments_on() { return policy_run && policy_run->opt.opt_comments; }
bool xml_output() { return policy_run && policy_run->opt.opt_xml; }

void write_xml_comment(DUMP_FILE *f, const char *text) {
  // A comment may carry a text of the server's (its version, a name): it
  // is checked as the XML writers check such texts.
  xml_source src = xml_source_for(policy_run->opt.charset_info, "a comment", nullptr, nullptr);
  std::string fixed;
  if (!is_xml_text(src.rule, text, strlen(text))) {
    append_xml_text_replaced(src.rule, text, strlen(text), &fixed);
    print_message_in_order("%s", xml_changed_text_warning(src).c_str());
    text = fixed.c_str();
  }
  dump_write(f, "<!-- ", 5);
  for (const char *p = text; *p; p++) {
    if (*p == '-' && p[1] == '-') continue;
    dump_putc(f, *p);
  }
  dump_write(f, " -->\n", 5);
}

}  // namespace

// ---------------------------------------------------------------------------
// Error policy

void bind_error_policy(dump_run *run) {
  policy_run = run;
  hooks = error_policy_hooks{};
}

dump_run *bound_dump_run() { return policy_run; }

void bind_report_handover(report_handover *h) { handover = h; }

void set_error_policy_hooks(const error_policy_hooks *h) { hooks = h ? *h : error_policy_hooks{}; }

void print_message_now(const char *text) { emit_text(text); }

void maybe_exit(int status) {
  dump_run *run = policy_run;
  if (!run) end_process(status);
  settle_output();
  if (run->first_error == 0) run->first_error = status;
  const bool forgiven =
      (!run->policy_forgives_nothing && run->opt.opt_force) || error_is_ignored(*run);
  if (forgiven) {
    if (handover) handover->decision(status, false);
    return;
  }
  end_process(status);
}

void maybe_die(int status, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(format, ap);
  va_end(ap);
  maybe_exit(status);
}

void die(int status, const char *format, ...) {
  // The workers stop first: the output they completed and the messages
  // held behind them come before this one.
  stop_workers();
  va_list ap;
  va_start(ap, format);
  vreport_fatal(format, ap);
  va_end(ap);
  exit_run(status);
}

void exit_run(int status) {
  if (policy_run) {
    policy_run->policy_forgives_nothing = true;
    if (policy_run->first_error == 0) policy_run->first_error = status;
  }
  end_process(status);
}

void DB_error(NUVRA *handle, const char *when) {
  maybe_die(2, "Got error: %d: %s %s", static_cast<int>(nuvra_errno(handle)), nuvra_error(handle),
            when);
}

int nuvra_query_with_error_report(NUVRA *handle, NUVRA_RES **result, const char *query) {
  if (result) *result = nullptr;
  if (nuvra_query(handle, query) == 0) {
    if (!result) return 0;
    *result = nuvra_store_result(handle);
    // A null stored result falls through to the report even though the query itself succeeded.
    if (*result) return 0;
  }
  maybe_die(2, "Couldn't execute '%s': %s (%d)", query, nuvra_error(handle),
            static_cast<int>(nuvra_errno(handle)));
  // Reached only when the policy forgave the error.
  return 1;
}

void verbose_msg(const char *format, ...) {
  if (!policy_run || !policy_run->opt.opt_verbose) return;
  va_list ap;
  va_start(ap, format);
  std::string text = format_text(format, ap);
  va_end(ap);
  emit_in_order(text.c_str());
}

void note_write_failure(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  write_failure = format_text(format, ap);
  va_end(ap);
}

void check_io(DUMP_FILE *f) {
  if (f->error && !write_failure.empty()) {
    const std::string text = std::move(write_failure);
    write_failure.clear();
    die(5, "%s", text.c_str());
  }
  if (f->error) die(5, "Got errno %d on write", f->error_errno);
  if (errno == EIO) die(5, "Got errno %d on write", EIO);
}

void print_comment_text(DUMP_FILE *f, bool is_error, const char *text) {
  if (!is_error && !comments_on()) return;
  char comment_buffer[kCommentSize];
  // The text is not treated as a format, so a '%' in it is harmless, and no more than 2047 bytes
  // are read from it.
  size_t n = strnlen(text, kCommentSize - 1);
  memcpy(comment_buffer, text, n);
  comment_buffer[n] = '\0';
  if (xml_output())
    write_xml_comment(f, comment_buffer);
  else
    dump_write(f, comment_buffer, n);
  check_io(f);
}

void print_comment(DUMP_FILE *f, bool is_error, const char *format, ...) {
  if (!is_error && !comments_on()) return;
  char comment_buffer[kCommentSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(comment_buffer, sizeof(comment_buffer), format, ap);
  va_end(ap);
  if (xml_output())
    write_xml_comment(f, comment_buffer);
  else
    dump_puts(f, comment_buffer);
  check_io(f);
}

void print_error_msg(const char *format, ...) {
  // The dump stream and stdio buffer separately, so both are flushed to put earlier output ahead
  // of the message. A thread with a handover leaves them alone, as its text is not printed here.
  if (!handover) {
    dump_file_flush_stdout();
    fflush(stdout);
  }
  char message[kMessageSize];
  va_list ap;
  va_start(ap, format);
  vsnprintf(message, sizeof(message), format, ap);
  va_end(ap);
  emit_line(vq_basename(program_name()), message, true);
}

void print_message_in_order(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format_text(format, ap);
  va_end(ap);
  emit_in_order(text.c_str());
}

// ---------------------------------------------------------------------------
// Checked growable strings

namespace {
// Because this never returns, the wrappers below need no result and their callers can go on using
// the string unchecked.
[[noreturn]] void dynstr_failed() { die(2, "Couldn't perform DYNAMIC_STRING operation"); }
}  // namespace

void init_dynamic_string_checked(DYNAMIC_STRING *str, const char *init_str, size_t init_alloc,
                                 size_t alloc_increment) {
  if (init_dynamic_string(str, init_str, init_alloc, alloc_increment)) dynstr_failed();
}

void dynstr_append_checked(DYNAMIC_STRING *dest, const char *src) {
  if (dynstr_append(dest, src)) dynstr_failed();
}

void dynstr_append_mem_checked(DYNAMIC_STRING *str, const char *append, size_t length) {
  if (dynstr_append_mem(str, append, length)) dynstr_failed();
}

void dynstr_set_checked(DYNAMIC_STRING *str, const char *init_str) {
  if (dynstr_set(str, init_str)) dynstr_failed();
}

void dynstr_realloc_checked(DYNAMIC_STRING *str, size_t additional_size) {
  if (dynstr_realloc(str, additional_size)) dynstr_failed();
}
