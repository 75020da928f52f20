#ifndef VQSYS_SSL_VQ_CNF_LINE_H
#define VQSYS_SSL_VQ_CNF_LINE_H

// The grammar of one option-file line, in both directions: how the
// option-file reader understands a line, and how to write a group header
// or an option line that it reads back unchanged. The reader and every
// writer of option-file text share this one unit, so the two directions
// cannot drift apart.
//
// Pure functions; no state.

#include <string>
#include <string_view>

// Option-file whitespace: the bytes 0x09 to 0x0D, space and the Latin-1
// no-break space 0xA0 (so a UTF-8 character ending in 0xA0 at either end of
// a value is whitespace too).
bool vq_cnf_is_space(char c);

enum vq_cnf_line_kind {
  VQ_CNF_BLANK,      // empty, whitespace only, or a comment ("#" or ";" first)
  VQ_CNF_DIRECTIVE,  // "!" first: !include, !includedir or an ignored word
  VQ_CNF_GROUP,      // "[name]"; text after the "]" is ignored
  VQ_CNF_BAD_GROUP,  // "[" without a "]": a syntax error for the reader
  VQ_CNF_OPTION      // anything else: "name" or "name=value"
};

// One line as the reader sees it.
struct vq_cnf_line {
  enum vq_cnf_line_kind kind = VQ_CNF_BLANK;
  // The line without whitespace at either end (so without its line end);
  // points into the parsed text and is valid as long as that is.
  std::string_view text;
  // VQ_CNF_GROUP: the group name (whitespace before the "]" removed, at
  // most 4095 bytes). VQ_CNF_OPTION: the option name (text before the first
  // "=" with trailing whitespace removed, after an unquoted "#" has ended
  // the line). VQ_CNF_DIRECTIVE: "include", "includedir", or empty for a
  // word the reader ignores.
  std::string name;
  // VQ_CNF_OPTION: an "=" was written. VQ_CNF_DIRECTIVE: the argument is
  // not empty (an empty one is a syntax error for the reader).
  bool has_value = false;
  // VQ_CNF_OPTION with has_value: the value with surrounding whitespace,
  // one pair of enclosing quotes and the backslash escapes resolved.
  // VQ_CNF_DIRECTIVE: the argument, without surrounding whitespace.
  std::string value;
};

// Parses one line (with or without its line end). The reader hands an
// option on as "--" + name, followed by "=" + value when has_value.
vq_cnf_line vq_cnf_parse_line(std::string_view line);

// The option text the reader hands on for an option line: "--name" or
// "--name=value".
std::string vq_cnf_option_text(const vq_cnf_line &line);

// True when the wanted group name (as a program or --login-path names it)
// selects the file's group `file_group`: whole names, compared without
// regard to Latin-1 letter case, trailing spaces of the file's name
// ignored; an empty file group name selects nothing.
bool vq_cnf_group_matches(std::string_view wanted, std::string_view file_group);

// Writes into *line the header "[name]\n" that the reader reads back as a
// group named exactly `name`. False (nothing written) when no header can
// say that: an empty name, a zero byte or line end, a "]", or whitespace
// that the reader would strip at the end.
bool vq_cnf_make_group_line(std::string_view name, std::string *line);

// Writes into *line an option line "name=value\n" that the reader reads
// back as exactly `name` and `value`: the value stands bare when it is made
// of letters, digits and "-_.,:/@+%" only, and otherwise in double quotes
// with backslash escapes for backslash, double quote, line feed, carriage
// return, tab and backspace. False (nothing written) when that is not
// possible: a name that is not plain (letters, digits, "-", "_"), or a zero
// byte in the value. *line may hold a secret: the caller wipes it.
bool vq_cnf_make_option_line(std::string_view name, std::string_view value,
                             std::string *line);

#endif  // VQSYS_SSL_VQ_CNF_LINE_H
