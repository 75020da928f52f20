#ifndef CLIENT_COMMON_PROGRESS_OPTION_H
#define CLIENT_COMMON_PROGRESS_OPTION_H

// The value of a client program's --progress option:
//   --progress, --progress=auto   a status line on a terminal, else plain
//                                 lines every 10 seconds
//   --progress=N                  plain lines every N seconds (1 to 86400)
//   --progress=json[:N]           JSON lines every N (default 10) seconds
//   --skip-progress               off

enum class progress_choice { off, automatic, plain, json };

struct progress_option {
  progress_choice choice = progress_choice::off;
  unsigned int interval = 10;  // seconds between lines of the plain and JSON forms
};

// Reads the option's value: null for none, or the text; disabled: the option
// was turned off (--skip-progress). Returns false for a value that is none of
// the forms (*out is then as with --progress=N of a bad N: plain, interval 0).
bool parse_progress_option(const char *value, bool disabled, progress_option *out);

#endif
