#ifndef CLIENT_QUOTING_H
#define CLIENT_QUOTING_H

// Text transformations that make an object name or value safe where the
// dump writes it: as an SQL identifier, as a LIKE pattern that matches
// exactly that name, inside a string literal, and inside a "-- " comment
// line. The result depends on the input and, for identifiers, on the run's
// quoting rules (--quote-names, the --compatible bits in force, the client
// character set), for literals on the connection's character set; nothing
// is sent to the server. Not all of them are free of effects:
// fix_identifier_with_newline (and comment_safe_name over it) keeps its
// result in an area of the calling thread and ends the process when memory
// runs out, and print_comment_with_name writes to the stream it is given.

#include <cstddef>
#include <string>
#include <string_view>

#include "dump_file.h"
#include "nuvra.h"

struct dump_run;

// Bytes a quote_name() buffer must have for a name of n bytes (every byte
// may be a doubled quote, plus both quotes and the terminator).
constexpr size_t quote_name_size(size_t n) { return 2 * n + 3; }

// Bytes a quote_for_like() buffer must have for a name of n bytes (a
// backslash becomes four, plus both apostrophes and the terminator).
constexpr size_t quote_for_like_size(size_t n) { return 4 * n + 3; }

// Longest identifier (in bytes) a buffer of NAME_QUOTED_LEN fits: names on
// the server are at most 64 characters of up to 3 bytes, and a positional
// argument of 192 bytes is the longest the driver accepts.
constexpr size_t NAME_MAX_BYTES = 192;
constexpr size_t NAME_QUOTED_LEN = quote_name_size(NAME_MAX_BYTES);
constexpr size_t NAME_LIKE_LEN = quote_for_like_size(NAME_MAX_BYTES);

// The identifier quote character in effect now: '"' when the run's
// --compatible bits hold any of the ANSI-style modes (mask 0x47C), '`'
// otherwise. Decided anew on every call, so a caller that clears those mode
// bits for a while (run.compatible_mode) gets back-quotes meanwhile.
char identifier_quote_char(const dump_run &run);

// True when every byte of name (NUL-terminated) is a letter or digit of the
// client character set, '_' or '$'. The empty name is plain.
bool is_plain_name(const dump_run &run, const char *name);

// The name as an SQL identifier. Returns name itself when it needs no
// quoting (force false, --skip-quote-names, plain name); otherwise writes
// the quoted form into buffer and returns buffer. buffer must hold
// quote_name_size(strlen(name)) bytes. The result is valid as long as both
// name and buffer are.
const char *quote_name(const dump_run &run, const char *name, char *buffer, bool force);

// Same as quote_name, for names of any length (also those longer than
// NAME_MAX_BYTES or containing NUL bytes); always returns a fresh string.
std::string quote_name_str(const dump_run &run, std::string_view name, bool force);

// The name as an apostrophe-quoted literal for a LIKE pattern that matches
// exactly the name: a backslash becomes four backslashes; "'", "_" and "%"
// get one backslash in front. Writes into buffer, which must hold
// quote_for_like_size(strlen(name)) bytes, and returns buffer.
char *quote_for_like(const char *name, char *buffer);

// Same, into a fresh string.
std::string quote_for_like_str(std::string_view name);

// The name with "-- " after every newline, so that it cannot end the "-- "
// comment line it is printed in. A null or empty name gives "".
// The result lies either in a 193-byte area of the calling thread (*freemem
// false; valid until the thread's next call, which overwrites it) or in a heap buffer that
// the caller must release with free() (*freemem true). Allocation failure
// ends the process with status 1.
char *fix_identifier_with_newline(const char *name, bool *freemem);

// Key function of the ignore_table set: the whole stored entry
// (NUL-terminated) is the key; *length receives its length in bytes.
const char *get_table_key(const char *entry, size_t *length);

// A text made safe for a "-- " comment line (fix_identifier_with_newline),
// valid for the object's lifetime; the text is released with it.
class comment_safe_name {
 public:
  explicit comment_safe_name(const char *name);
  ~comment_safe_name();
  comment_safe_name(const comment_safe_name &) = delete;
  comment_safe_name &operator=(const comment_safe_name &) = delete;
  const char *c_str() const { return text_; }

 private:
  bool heap_ = false;
  char *text_;
};

// print_comment with format's one "%s" filled by name made safe for a
// comment line (comment_safe_name).
void print_comment_with_name(DUMP_FILE *f, bool is_error, const char *format,
                             const char *name);

// The text escaped for the inside of an apostrophe-quoted SQL literal on
// handle's connection (its character set decides which bytes are escaped).
// Empty when the library refuses it.
std::string escape_literal_text(NUVRA *handle, std::string_view text);

#endif
