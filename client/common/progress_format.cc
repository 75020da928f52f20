/*
 * Turns one set of progress figures into text: a status line, a plain log line, a JSON object or a
 * closing summary. The functions share no mutable state and return new strings, so the writing is
 * left to the caller. A negative percent or seconds_left means not known; the text forms leave it
 * out and JSON says null. A non-zero bytes_total marks the percentage as one of bytes, otherwise
 * it is one of units, and the plain and JSON lines place their figures accordingly.
 */
#include "progress_format.h"

#include <cmath>
#include <cstdio>

namespace {

std::string printf_text(const char *format, double value) {
  char buf[64];
  snprintf(buf, sizeof(buf), format, value);
  return buf;
}

// Control characters of an outside name would move the cursor or worse.
std::string printable(const std::string &name) {
  // Bytes are replaced one for one, so UTF-8 sequences, whose bytes are all 0x80 or above, pass
  // through untouched.
  std::string out = name;
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// The length of the UTF-8 sequence starting at s[i], or 0 when it is not a
// valid one.
size_t utf8_sequence(const std::string &s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  unsigned int cp;
  if (c < 0x80) return 1;
  // The ranges leave out bytes that can start nothing valid: 0x80 to 0xbf are continuation bytes,
  // 0xc0 and 0xc1 could only begin overlong forms, and 0xf5 upward would exceed U+10FFFF.
  if (c >= 0xc2 && c <= 0xdf) n = 2, cp = c & 0x1f;
  else if (c >= 0xe0 && c <= 0xef) n = 3, cp = c & 0x0f;
  else if (c >= 0xf0 && c <= 0xf4) n = 4, cp = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
  // inside the string.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  // Rejects overlong forms, surrogates and values past U+10FFFF. E0 80 80, for example, decodes to
  // 0, which is below 0x800. Two-byte sequences need no test, since a lead of 0xc2 already gives
  // at least 0x80.
  if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) ||
      (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
    return 0;
  return n;
}

std::string json_string(const std::string &s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const size_t n = utf8_sequence(s, i);
    // Only the one bad byte is replaced and skipped, so decoding picks up again at the next byte:
    // an 0xff between a and b costs neither letter.
    if (n == 0) {
      out += "\\ufffd";
      i++;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char esc[8];
      snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string json_number(double v) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  snprintf(buf, sizeof(buf), "%.3f", v);
  // Trailing zeros say nothing.
  std::string text = buf;
  while (!text.empty() && text.back() == '0') text.pop_back();
  // The three decimals guarantee a point, which stops the trimming of zeros: 100.000 becomes
  // "100." and then "100", not "1". 2.500 becomes "2.5".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string rate_text(double per_second) {
  return progress_group_digits(static_cast<unsigned long long>(std::llround(per_second)));
}

// Cuts text to width columns, counting a UTF-8 sequence as one.
std::string cut_to_width(const std::string &text, size_t width) {
  // Width 0 means no limit.
  if (width == 0) return text;
  size_t columns = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
    // The cut falls just before the first byte of the character that is one too many, so no
    // sequence is split. With width 2, "aéb" counts b as the third column at byte 3 and keeps the
    // three bytes of "aé".
    if (++columns > width) return text.substr(0, i);
  }
  return text;
}

std::string items_text(const progress_figures &f, const progress_words &w) {
  return std::string(w.items) + " " + progress_group_digits(f.items_done) + "/" +
         progress_group_digits(f.items_total);
}

// " of <total>" after the bytes done, when the total is known.
std::string bytes_total_text(const progress_figures &f) {
  if (f.bytes_total == 0) return "";
  return " of " + progress_bytes_text(static_cast<double>(f.bytes_total));
}

std::string current_text(const progress_figures &f, const progress_words &w) {
  std::string text = printable(f.current);
  // The name is that of a single item, so with several in flight their number is added.
  if (f.items_in_flight > 1)
    text += " (" + progress_group_digits(f.items_in_flight) + " " + w.items + " in flight)";
  return text;
}

}  // namespace

std::string progress_group_digits(unsigned long long n) {
  std::string digits = std::to_string(n);
  std::string out;
  // The first group takes the one to three digits left over, so that the rest divides into threes:
  // 1234567 has seven digits, giving "1", then ",234" and ",567".
  const size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  out.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); i += 3) {
    out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

std::string progress_bytes_text(double bytes) {
  static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return printf_text("%.0f B", bytes);
  // v is always in units[u]. 1536 bytes give 1.5 KiB; 1048576 give 1024 KiB, which the loop turns
  // into 1.0 MiB. The last unit takes whatever size remains.
  double v = bytes / 1024;
  size_t u = 0;
  // Past 1023.95 the text would read "1024.0".
  while (v >= 1023.95 && u + 1 < sizeof(units) / sizeof(units[0])) {
    v /= 1024;
    u++;
  }
  return printf_text("%.1f ", v) + units[u];
}

std::string progress_duration_text(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 as negative values
  // do; neither may reach the unsigned cast.
  if (!(seconds >= 0)) seconds = 0;
  const unsigned long long s = static_cast<unsigned long long>(seconds);
  char buf[48];
  // Fractions of a second are dropped and hours run on without days: 3725.9 gives "1:02:05".
  snprintf(buf, sizeof(buf), "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return buf;
}

std::string progress_terminal_line(const progress_figures &f, const progress_words &w,
                                   size_t width) {
  // What matters most comes first: a narrow terminal cuts the end.
  std::string line;
  if (f.percent >= 0) {
    line += std::to_string(f.percent) + "%";
    if (f.seconds_left >= 0) line += " ETA " + progress_duration_text(f.seconds_left);
    line += " | ";
  }
  line += items_text(f, w);
  line += " | " + progress_group_digits(f.units_done) + " " + w.units + " " +
          rate_text(f.units_per_second) + "/s";
  line += " | " + progress_bytes_text(static_cast<double>(f.bytes_done)) + bytes_total_text(f) +
          " " + progress_bytes_text(f.bytes_per_second) + "/s";
  line += " | " + progress_duration_text(f.seconds);
  if (!f.current.empty()) line += " | " + current_text(f, w);
  // No newline is added, as the line is redrawn in place. The cut comes last, over the whole line.
  return cut_to_width(line, width);
}

std::string progress_plain_line(const progress_figures &f, const progress_words &w) {
  std::string line = std::string(w.program) + ": progress: " + items_text(f, w) + ", ";
  line += progress_group_digits(f.units_done);
  // The share is that of the units when no byte total is known.
  if (f.percent >= 0 && f.bytes_total == 0)
    line += " of ~" + progress_group_digits(f.units_done + f.units_left);
  line += std::string(" ") + w.units;
  if (f.percent >= 0 && f.bytes_total == 0) line += " (" + std::to_string(f.percent) + "%)";
  line += ", " + progress_bytes_text(static_cast<double>(f.bytes_done)) + bytes_total_text(f);
  // With a byte total the percentage stands behind the bytes instead of the units; the two
  // conditions exclude each other, so it appears once at most.
  if (f.percent >= 0 && f.bytes_total > 0) line += " (" + std::to_string(f.percent) + "%)";
  line += ", " + rate_text(f.units_per_second) + " " + w.units + "/s, " +
          progress_bytes_text(f.bytes_per_second) + "/s";
  line += ", elapsed " + progress_duration_text(f.seconds);
  if (f.seconds_left >= 0) line += ", ETA " + progress_duration_text(f.seconds_left);
  if (!f.current.empty()) line += ", at " + current_text(f, w);
  line += '\n';
  return line;
}

namespace {

// The members every JSON line has, after the event.
std::string json_members(const progress_figures &f, const progress_words &w) {
  // These words become parts of member names and are not escaped, so they must hold no quotes,
  // backslashes or control characters.
  const std::string items = w.items, units = w.units;
  std::string out;
  out += ",\"elapsed_s\":" + json_number(f.seconds);
  out += ",\"" + items + "_done\":" + std::to_string(f.items_done);
  out += ",\"" + items + "_total\":" + std::to_string(f.items_total);
  out += ",\"" + items + "_in_flight\":" + std::to_string(f.items_in_flight);
  out += ",\"" + units + "\":" + std::to_string(f.units_done);
  out += ",\"bytes\":" + std::to_string(f.bytes_done);
  // An unknown total is left out altogether, not written as null.
  if (f.bytes_total > 0) out += ",\"bytes_total\":" + std::to_string(f.bytes_total);
  out += ",\"" + units + "_per_s\":" + json_number(f.units_per_second);
  out += ",\"bytes_per_s\":" + json_number(f.bytes_per_second);
  return out;
}

}  // namespace

std::string progress_json_line(const progress_figures &f, const progress_words &w) {
  std::string out = "{\"event\":\"progress\"" + json_members(f, w);
  out += ",\"" + std::string(w.units) + "_left_estimate\":";
  // The remaining units are given only when the percentage rests on them; with a byte total, or no
  // percentage, the member stays but is null.
  out += f.percent >= 0 && f.bytes_total == 0 ? std::to_string(f.units_left) : "null";
  out += ",\"percent\":" + (f.percent >= 0 ? std::to_string(f.percent) : std::string("null"));
  out += ",\"eta_s\":" + (f.seconds_left >= 0 ? json_number(f.seconds_left) : "null");
  // The name is data from outside, hence the escaping; an empty one still gives an empty string,
  // so the member is present in every progress line.
  out += ",\"current\":" + json_string(f.current);
  out += "}\n";
  return out;
}

// Shares its counters with the progress lines, but carries no estimate, percentage or current
// item.
std::string progress_json_summary(const progress_figures &f, const progress_words &w,
                                  bool complete) {
  std::string out = "{\"event\":\"end\",\"complete\":";
  out += complete ? "true" : "false";
  out += json_members(f, w);
  out += "}\n";
  return out;
}

std::string progress_summary_line(const progress_figures &f, const progress_words &w,
                                  bool complete) {
  std::string line = std::string(w.program) + ": " + w.job +
                     (complete ? " complete: " : " incomplete: ");
  // A complete run states only the items done; an incomplete one sets them against the expected
  // total, as in "3 of 10".
  if (complete)
    line += progress_group_digits(f.items_done);
  else
    line += progress_group_digits(f.items_done) + " of " + progress_group_digits(f.items_total);
  line += std::string(" ") + w.items + ", " + progress_group_digits(f.units_done) + " " +
          w.units + ", " + progress_bytes_text(static_cast<double>(f.bytes_done)) + " in " +
          progress_duration_text(f.seconds) + " (" + rate_text(f.units_per_second) + " " +
          w.units + "/s, " + progress_bytes_text(f.bytes_per_second) + "/s)\n";
  return line;
}
