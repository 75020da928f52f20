/*
 * Runs one restore from opening the input to the exit status. The first block is read and judged
 * before any connection is made; then a loop passes blocks to the splitter, and drain moves the
 * finished statements on to the router. Failures on the way gather in the shared report, whose
 * stop flag ends the loop. After it the router is finished first, then the progress display, and
 * only then are the closing messages printed and the status read.
 */
#include "restore_run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "dump_input.h"
#include "restore_connection.h"
#include "restore_progress.h"
#include "restore_report.h"
#include "restore_settings.h"
#include "statement_splitter.h"
#include "statement_router.h"
#include "vq_sys.h"

namespace {

// Both the unit of reading and the amount of input that sniff gets to judge.
constexpr size_t kBlock = 1 << 20;

enum class input_kind { sql, xml, binary };

// What the first block of the input says the file is.
input_kind sniff(std::string_view block) {
  std::string_view s = block;
  // The byte order mark and leading blanks are skipped only for the XML test; the NUL test looks
  // at the whole block. XML is tested first, so an XML file that also holds a NUL is reported as
  // XML. An empty input counts as SQL.
  if (s.substr(0, 3) == "\xEF\xBB\xBF") s.remove_prefix(3);
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\r' || s[0] == '\n'))
    s.remove_prefix(1);
  if (s.substr(0, 5) == "<?xml" || s.substr(0, 10) == "<nuvradump") return input_kind::xml;
  if (memchr(block.data(), '\0', block.size())) return input_kind::binary;
  return input_kind::sql;
}

// Fills buf as far as the input goes, so that the sniffing sees a whole
// block even from a pipe that delivers little at a time.
long read_block(dump_input &in, char *buf, size_t cap) {
  // A result below cap means that the input has ended, and 0 that it was empty. After a read error
  // the bytes already gathered are not reported.
  size_t got = 0;
  while (got < cap) {
    long n = in.read(buf + got, cap - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<long>(got);
}

bool is_completion_line(std::string_view line) {
  constexpr std::string_view kLine = "-- Dump completed";
  if (line.substr(0, kLine.size()) != kLine) return false;
  std::string_view rest = line.substr(kLine.size());
  // What follows the fixed text is checked too: nothing, a lone carriage return or " on " and more
  // will do, while "-- Dump completedly" is refused.
  return rest.empty() || rest == "\r" || rest.substr(0, 4) == " on ";
}

// True when the text of the file (decompressed) ends with the completion
// line. Reads only the tail of a plain file; a compressed one is read whole.
bool file_is_complete(const char *path, std::string *why) {
  // A second dump_input of its own, so that the caller's, which has already delivered its first
  // block, keeps its position.
  dump_input in;
  if (!in.open(path)) {
    *why = in.error();
    return false;
  }
  std::string tail;
  std::unique_ptr<char[]> buf(new char[kBlock]);
  for (;;) {
    long n = in.read(buf.get(), kBlock);
    if (n < 0) {
      *why = in.error();
      return false;
    }
    if (n == 0) break;
    tail.append(buf.get(), static_cast<size_t>(n));
    // Only the last 8192 bytes are kept, so memory stays bounded by that and one block whatever
    // the size of the file.
    if (tail.size() > 8192) tail.erase(0, tail.size() - 8192);
  }
  // Trailing blanks and line ends go first; otherwise the last line found below would be the empty
  // one after the final line feed.
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
    tail.pop_back();
  size_t nl = tail.rfind('\n');
  std::string_view last = std::string_view(tail).substr(nl == std::string::npos ? 0 : nl + 1);
  return is_completion_line(last);
}

// Opens the input and reads its first block into block (*n bytes), then
// refuses what is not SQL text and, with --require-complete, a regular file
// without its last line. Returns -1 to go on, else the exit status (the
// message printed).
int open_input(const restore_settings &s, const char *file, dump_input &in, char *block,
               long *n) {
  if (!in.open(file)) {
    fprintf(stderr, "%s: %s\n", vq_progname, in.error().c_str());
    return RESTORE_INPUT;
  }
  *n = read_block(in, block, kBlock);
  if (*n < 0) {
    fprintf(stderr, "%s: %s\n", vq_progname, in.error().c_str());
    return RESTORE_INPUT;
  }
  // This runs before the router connects, which is what makes "nothing was restored" true in the
  // messages below.
  switch (sniff(std::string_view(block, static_cast<size_t>(*n)))) {
    case input_kind::xml:
      fprintf(stderr,
              "%s: '%s' is an XML dump (nuvradump --xml); XML dumps cannot be restored by "
              "%s, only SQL dumps\n",
              vq_progname, in.name().c_str(), vq_progname);
      return RESTORE_REFUSED;
    case input_kind::binary:
      fprintf(stderr, "%s: '%s' is not SQL text: it holds binary data (NUL bytes); nothing was restored\n",
              vq_progname, in.name().c_str());
      return RESTORE_REFUSED;
    case input_kind::sql:
      break;
  }
  // The check opens and reads the input a second time, which a pipe would not allow, so the option
  // has no effect on one.
  if (s.opt_require_complete && in.regular_file()) {
    std::string why;
    if (!file_is_complete(file, &why)) {
      // why is filled only when the file could not be opened or read. Left empty, it means that
      // the file was read and its last line is missing, which gives the other exit status.
      if (!why.empty()) {
        fprintf(stderr, "%s: %s\n", vq_progname, why.c_str());
        return RESTORE_INPUT;
      }
      fprintf(stderr,
              "%s: '%s' does not end with its \"-- Dump completed\" line: the dump is "
              "incomplete; nothing was restored (--require-complete)\n",
              vq_progname, in.name().c_str());
      return RESTORE_REFUSED;
    }
  }
  return -1;
}

// Hands every statement the splitter has to the router. Returns false when
// the restore must stop; *read_all is set at the end of the input.
bool drain(statement_splitter &splitter, statement_router &router, restore_report &report,
           restore_progress &progress, bool *read_all) {
  // False is returned both at the end of the input and on a stop; only *read_all tells the two
  // apart.
  for (;;) {
    statement_splitter::statement st;
    statement_splitter::result r = splitter.next(&st);
    if (r == statement_splitter::result::need_input) return true;
    if (r == statement_splitter::result::end) {
      *read_all = true;
      return false;
    }
    if (r == statement_splitter::result::bad_delimiter) {
      // A bad DELIMITER line never reaches the router. With --force the report does not ask for a
      // stop, and the loop goes on with the next statement.
      report.input_error(st.line, "DELIMITER must be followed by a 'delimiter' character or string");
    } else {
      progress.statement();
      if (!router.apply(st)) return false;
    }
    if (report.must_stop()) return false;
    // Done after each statement, before the next is split: the one just applied may have changed
    // whether a backslash escapes a quote, and the old rule could then end the next statement in
    // the wrong place.
    splitter.set_backslash_escapes(router.backslash_escapes());
  }
}

std::string printed(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *format, ...) {
  // Longer text is cut to 2047 bytes, its line feed included.
  char buf[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  return buf;
}

}  // namespace

int run_restore(const restore_settings &s, const char *file) {
  // The order of these locals matters, as they are destroyed in reverse: the router uses the
  // report and the progress counters, and the progress object unhooks itself from the report, so
  // each must outlive the ones declared after it.
  restore_report report(s.opt_force);
  dump_input in;
  std::unique_ptr<char[]> block(new char[kBlock]);
  long n = 0;
  if (int status = open_input(s, file, in, block.get(), &n); status >= 0) return status;

  restore_progress progress(s.progress, in.regular_file() ? in.file_size() : 0);
  statement_router router(s, report, progress.counters());
  if (!router.open()) return RESTORE_SERVER;
  progress.start(report);
  // The limit is worked out in router.open(), so the splitter cannot be built earlier.
  statement_splitter splitter(router.statement_limit());
  bool read_all = false;
  for (;;) {
    progress.file_read(in.file_bytes_read());
    if (n > 0) {
      std::string_view piece(block.get(), static_cast<size_t>(n));
      if (const void *nul = memchr(piece.data(), '\0', piece.size())) {
        size_t before = static_cast<size_t>(static_cast<const char *>(nul) - piece.data());
        uint64_t line =
            splitter.line_after_input() + std::count(piece.data(), piece.data() + before, '\n');
        report.message(printed("%s: ERROR at line %llu: the input holds binary data (a NUL byte): "
                               "it is not SQL text; stopping\n",
                               vq_progname, static_cast<unsigned long long>(line)).c_str());
        report.set_status(RESTORE_REFUSED);
        break;
      }
      splitter.append(piece);
    } else {
      splitter.finish();
    }
    // At the end of the input n is 0: the splitter is told so, drained one last time for a
    // statement without a terminator, and the loop ends here.
    if (!drain(splitter, router, report, progress, &read_all) || n == 0) break;
    n = in.read(block.get(), kBlock);
    if (n < 0) {
      report.message(printed("%s: %s\n", vq_progname, in.error().c_str()).c_str());
      report.set_status(RESTORE_INPUT);
      break;
    }
  }
  // Must come before the report is read below, since finishing the loader can still bring in
  // failures.
  bool finished = router.finish();
  // The missing last line counts only if the text had the dump's header comment, so a hand-written
  // SQL file gets no warning. After failures forgiven by --force the warning is printed, but the
  // status stays RESTORE_SERVER, which was set first.
  bool incomplete = read_all && finished && !report.must_stop() &&
                    splitter.header_comment_seen() && !splitter.completion_line_last();
  progress.finish(read_all && finished && report.status() == 0 && !incomplete);
  if (incomplete) {
    report.message(printed("%s: the dump ends without its \"-- Dump completed\" line: it is "
                           "incomplete (everything in it was applied)\n",
                           vq_progname).c_str());
    report.set_status(RESTORE_INCOMPLETE);
  }
  report.finish(router.statements());
  if (s.opt_verbose)
    report.message(printed("-- %llu statements applied from %s\n",
                           static_cast<unsigned long long>(router.statements() - report.failures()),
                           in.name().c_str()).c_str());
  return report.status();
}
