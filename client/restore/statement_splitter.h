#ifndef CLIENT_RESTORE_STATEMENT_SPLITTER_H
#define CLIENT_RESTORE_STATEMENT_SPLITTER_H

// Cuts SQL text into the statements a server is sent, by the rules of the
// server's own SQL client:
//
//   * a statement ends at the current delimiter (";" at first) outside
//     quoted strings and names ('...', "...", `...`) and comments;
//   * inside '...' and "..." a backslash escapes the next byte, unless the
//     session reads text as NO_BACKSLASH_ESCAPES (set_backslash_escapes);
//     a doubled quote stands for itself in all three forms;
//   * "-- " (two dashes and a blank, a control character or the end),
//     "#" to the end of the line, and "/* ... */" are comments; between
//     statements they are skipped, inside one they are part of its text
//     (the server skips them);
//   * "/*!NNNNN ... */" version comments and "/*+ ... */" hints are
//     statement text, the server deciding what runs; the delimiter does not
//     end a statement inside them, quotes are followed inside them;
//   * a line "DELIMITER x" read where a statement would start changes the
//     delimiter and is not sent; x is the first word of the rest of the line,
//     or a quoted text ('x', "x", `x`).
//
// Statements come out without their delimiter, leading blanks and comments,
// and trailing blanks; an empty statement (a delimiter alone) is skipped.
// Text that the input ends in without a delimiter is a last statement.
//
// The splitter is fed in pieces of any size (append) and hands out one
// statement at a time (next), so that the caller can change the escape rule
// between two statements, as a session setting sent in one statement
// changes how the next one is read. Memory holds one statement and the
// unread input: a statement longer than the limit given to the constructor
// is counted but not kept, and comes out marked oversize.
//
// Pure: no I/O, no allocation beyond its buffer; not shared between threads.

#include <cstdint>
#include <string>
#include <string_view>

class statement_splitter {
 public:
  enum class result {
    statement,      // *out holds the next statement
    need_input,     // append more input, or call finish()
    end,            // finish() was called and every statement has come out
    bad_delimiter,  // a DELIMITER line without a usable delimiter (*out: its line)
  };

  struct statement {
    // The statement text; points into the splitter's buffer and stays valid
    // until the next append(). Empty when oversize.
    std::string_view text;
    uint64_t line = 0;        // the line (from 1) its first byte is on
    uint64_t end_line = 0;    // the line its last byte is on
    uint64_t size = 0;        // length of the text; when oversize, up to the delimiter
    bool oversize = false;    // longer than the limit: the text was dropped
    bool terminated = false;  // ended by the delimiter (false: by the input's end)
  };

  // max_statement: the longest statement kept, in bytes.
  explicit statement_splitter(uint64_t max_statement = UINT64_MAX);

  // Adds input. Invalidates the text of the last statement handed out.
  void append(std::string_view bytes);
  // Marks the end of the input.
  void finish();

  result next(statement *out);

  // The escape rule for the statements from the next one on (default on).
  void set_backslash_escapes(bool on) { backslash_escapes_ = on; }
  bool backslash_escapes() const { return backslash_escapes_; }

  const std::string &delimiter() const { return delimiter_; }
  // The line the scan has reached (from 1).
  uint64_t line() const { return line_; }
  // The line the next byte appended will be on.
  uint64_t line_after_input() const;
  // True when the last thing outside a statement so far is a comment line
  // that starts "-- Dump completed" (the last line a dump writes), with no
  // statement after it.
  bool completion_line_last() const { return completion_last_; }
  // True when a "-- Nuvra dump " comment line came before the first statement
  // (the header a dump writes with its comments on).
  bool header_comment_seen() const { return header_seen_; }

 private:
  enum class state {
    between,        // where a statement may start
    text,           // inside a statement
    quoted,         // inside quote_
    line_comment,   // to the end of the line
    block_comment,  // /* ... */ (not a version comment)
    delimiter_line, // the rest of a DELIMITER line
  };

  // Looks at buf_[pos_]; returns false when more input is needed to decide.
  bool step_between(statement *out, result *r);
  bool step_text(statement *out, result *r);
  bool step_quoted();
  bool step_line_comment();
  bool step_block_comment();
  bool step_delimiter_line(statement *out, result *r);

  bool available(size_t n) const { return buf_.size() - pos_ >= n; }
  void advance(size_t n);
  void start_statement();
  void keep_limit();
  void emit(statement *out, size_t end, bool terminated);

  std::string buf_;
  size_t pos_ = 0;            // next byte to look at
  size_t stmt_start_ = 0;     // first byte of the current statement in buf_
  size_t comment_start_ = 0;  // first byte of the current line comment
  uint64_t dropped_ = 0;      // bytes of an oversize statement no longer kept
  uint64_t max_statement_;
  uint64_t line_ = 1;
  uint64_t stmt_line_ = 1;
  std::string delimiter_ = ";";
  state state_ = state::between;
  state after_comment_ = state::between;
  char quote_ = 0;
  bool in_version_ = false;   // inside /*! ... */ or /*+ ... */
  bool oversize_ = false;
  bool finished_ = false;
  bool backslash_escapes_ = true;
  bool completion_last_ = false;
  bool header_seen_ = false;
  bool any_statement_ = false;
};

#endif
