/*
 * Maps the option's text to a display choice and an interval; an interval of 0 marks a bad value.
 */
#include "progress_option.h"

#include <cstring>

namespace {

// A whole number of seconds from 1 to a day, or 0 when text is not one.
unsigned int progress_seconds(const char *text) {
  unsigned long value = 0;
  if (!*text) return 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<unsigned long>(*p - '0');
    // Tested after each digit, so value never passes 864009 and a long digit string cannot
    // overflow it.
    if (value > 86400) return 0;
  }
  return static_cast<unsigned int>(value);
}

}  // namespace

bool parse_progress_option(const char *value, bool disabled, progress_option *out) {
  out->interval = 10;
  if (disabled) {
    out->choice = progress_choice::off;
    return true;
  }
  if (!value || strcmp(value, "auto") == 0) {
    out->choice = progress_choice::automatic;
    return true;
  }
  const char *seconds = value;
  out->choice = progress_choice::plain;
  if (strncmp(value, "json", 4) == 0 && (value[4] == '\0' || value[4] == ':')) {
    out->choice = progress_choice::json;
    // "json:5" leaves "5" to parse; "json:" leaves an empty text, which is refused.
    seconds = value[4] ? value + 5 : "10";
  }
  out->interval = progress_seconds(seconds);
  return out->interval != 0;
}
