// Markup to roff. Every text line is escaped here, so the page's authors
// never write roff and the output passes groff's strictest warnings.

#include "markup.h"

#include <cctype>
#include <cstdio>

namespace {

// Length of the UTF-8 sequence starting with byte `c`, and its code point.
size_t utf8_decode(std::string_view s, size_t i, unsigned *cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length. A stray continuation byte, 0x80 to 0xBF, counts as a single
  // byte.
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  // A sequence cut off by the end of the text yields its first byte alone, so nothing is read past
  // the end and the caller still advances.
  if (n == 1 || i + n > s.size()) {
    *cp = c;
    return 1;
  }
  // The mask keeps the lead byte's payload bits. For E2 80 94, n is 3 and the mask 0x0F, giving 2;
  // the next bytes make it 0x80 and then 0x2014.
  unsigned v = c & (0x3F >> (n - 1));
  for (size_t k = 1; k < n; ++k)
    v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  *cp = v;
  return n;
}

std::string trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The position of the "*" closing an italic span opened at `open`, or npos.
size_t italic_end(std::string_view t, size_t open) {
  // An asterisk before a space, as in "2 * 3", or after a word character, as in "a*b", does not
  // open a span.
  if (open + 1 >= t.size() || t[open + 1] == ' ') return std::string_view::npos;
  if (open > 0 && is_word_char(t[open - 1])) return std::string_view::npos;
  // Starting two past the opening asterisk guarantees at least one character inside the span.
  for (size_t j = open + 2; j < t.size(); ++j) {
    if (t[j] != '*' || t[j - 1] == ' ') continue;
    // In "*a*b c*" the second asterisk is followed by a word character, so the search goes on and
    // the last one closes the span.
    if (j + 1 < t.size() && is_word_char(t[j + 1])) continue;
    return j;
  }
  return std::string_view::npos;
}

// Line-by-line state machine for one markup_to_roff call. It appends to the caller's strings and
// remembers only whether a paragraph is open and how far a table has got.
struct converter {
  markup_context context;
  std::string *out;
  std::string *error;
  bool in_paragraph = false;  // text lines may follow without a request
  // Empty means no table is open. Only its emptiness is tested; the header's text is not printed.
  std::vector<std::string> table_header;
  bool table_rule_seen = false;

  void request(const std::string &r) { *out += r + "\n"; }
  void text(std::string_view line) {
    *out += roff_line(roff_inline(trim(line))) + "\n";
  }
  // .PP returns to the left margin, while .IP keeps the indentation of the option entry around it.
  const char *paragraph() const {
    return context == markup_context::page ? ".PP" : ".IP";
  }
  bool fail(size_t number, const std::string &why) {
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  bool page_only(size_t number, const char *what) {
    if (context == markup_context::page) return true;
    return fail(number, std::string(what) + " is not allowed in an option's note");
  }

  // Needs at least one cell. The row | a | b | c | d | gives the tag a and the body "b: c; d",
  // with b in italics.
  void table_row(const std::vector<std::string> &cells) {
    request(".TP");
    *out += roff_line("\\fB" + roff_inline(cells[0]) + "\\fR") + "\n";
    std::string body;
    if (cells.size() >= 3) {
      body = "\\fI" + roff_inline(cells[1]) + "\\fR: ";
      for (size_t k = 2; k < cells.size(); ++k) {
        if (k > 2) body += "; ";
        body += roff_inline(cells[k]);
      }
    } else if (cells.size() == 2) {
      body = roff_inline(cells[1]);
    }
    if (!body.empty()) *out += roff_line(body) + "\n";
  }

  bool run(const std::vector<std::string> &lines) {
    bool in_code = false;
    size_t number = 0;
    for (const std::string &line : lines) {
      ++number;
      // Only the first three characters count, so a fence followed by a word also opens or closes
      // a block.
      if (line.rfind("```", 0) == 0) {
        if (!in_code) {
          request(paragraph());
          request(".RS 4");
          request(".EX");
        } else {
          // The requests undo the opening ones in reverse order, and the next text line has to
          // start a new paragraph.
          request(".EE");
          request(".RE");
          in_paragraph = false;
        }
        in_code = !in_code;
        continue;
      }
      // Tested before the other constructs, so a literal line starting with "- " or "|" is not
      // taken for markup.
      if (in_code) {
        *out += roff_line(roff_escape(line)) + "\n";
        continue;
      }
      std::vector<std::string> cells = table_cells(line);
      // A line that is not a row ends the table, so the next row seen is a header again.
      if (cells.empty()) {
        table_header.clear();
        table_rule_seen = false;
      }
      if (trim(line).empty()) {
        in_paragraph = false;
      } else if (line.rfind("## ", 0) == 0 || line.rfind("# ", 0) == 0) {
        if (!page_only(number, "a heading")) return false;
        bool sub = line[1] == '#';
        std::string title = roff_escape(trim(line.substr(sub ? 3 : 2)));
        request((sub ? ".SS \"" : ".SH \"") + title + "\"");
        in_paragraph = false;
      } else if (!cells.empty()) {
        if (!page_only(number, "a table")) return false;
        // Rows pass through three stages: the first is the header, the second must be the rule,
        // and later ones are printed.
        if (table_header.empty()) {
          table_header = cells;
        } else if (!table_rule_seen) {
          // Only the first cell is tested, and colons are accepted there beside dashes.
          if (cells[0].find_first_not_of("-:") != std::string::npos)
            return fail(number, "a table needs a \"|---|\" rule under its header");
          table_rule_seen = true;
        } else {
          table_row(cells);
        }
        in_paragraph = false;
      } else if (line.rfind("> ", 0) == 0) {
        if (!page_only(number, "a line block")) return false;
        // Consecutive ">" lines share one paragraph, and the break after each keeps them on
        // separate output lines.
        if (!in_paragraph) request(paragraph());
        text(line.substr(2));
        request(".br");
        in_paragraph = true;
      } else if (line.rfind("- ", 0) == 0) {
        if (!page_only(number, "a bullet item")) return false;
        request(".IP \\(bu 2");
        text(line.substr(2));
        // Leaving the paragraph open lets following plain lines continue the item without a new
        // request.
        in_paragraph = true;
      } else if (line.rfind(": ", 0) == 0) {
        if (!page_only(number, "a tagged paragraph")) return false;
        request(".TP");
        text(line.substr(2));
        in_paragraph = true;
      } else {
        // Indented continuation lines land here too, since the block markers match only in the
        // first column.
        if (!in_paragraph) request(paragraph());
        text(line);
        in_paragraph = true;
      }
    }
    if (in_code) return fail(number, "literal block not closed");
    return true;
  }
};

}  // namespace

std::string roff_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\\') {
      // \e prints the escape character, whereas a bare backslash would start an escape sequence.
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      unsigned cp;
      size_t n = utf8_decode(text, i, &cp);
      char buf[16];
      // At least four hex digits, so U+00E9 becomes \[u00E9] and U+2014 becomes \[u2014].
      snprintf(buf, sizeof buf, "\\[u%04X]", cp);
      out += buf;
      i += n;
      continue;
    } else {
      out += c;
    }
    ++i;
  }
  return out;
}

// Spans do not nest: the text inside one is only escaped, so an asterisk within backquotes stays
// an asterisk.
std::string roff_inline(std::string_view t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '`') {
      size_t end = t.find('`', i + 1);
      if (end != std::string_view::npos) {
        out += "\\fB" + roff_escape(t.substr(i + 1, end - i - 1)) + "\\fR";
        i = end + 1;
        continue;
      }
    } else if (t[i] == '*') {
      size_t end = italic_end(t, i);
      if (end != std::string_view::npos) {
        out += "\\fI" + roff_escape(t.substr(i + 1, end - i - 1)) + "\\fR";
        i = end + 1;
        continue;
      }
    }
    // Searching from i + 1 takes an unmatched marker at i as plain text and moves the loop
    // forward.
    size_t next = t.find_first_of("`*", i + 1);
    if (next == std::string_view::npos) next = t.size();
    out += roff_escape(t.substr(i, next - i));
    i = next;
  }
  return out;
}

std::string roff_line(std::string text) {
  // \& has no width, so the line prints unchanged but no longer begins with a control character.
  if (!text.empty() && (text[0] == '.' || text[0] == '\'')) text.insert(0, "\\&");
  return text;
}

bool markup_to_roff(const std::vector<std::string> &lines,
                    markup_context context, std::string *out,
                    std::string *error) {
  // With option_text the paragraph counts as open from the start, because the tag line before it
  // already began the entry.
  converter c{context, out, error, context == markup_context::option_text, {},
              false};
  return c.run(lines);
}

std::vector<std::string> table_cells(std::string_view line) {
  std::vector<std::string> cells;
  std::string t = trim(line);
  // The size test rejects a lone "|", which would otherwise pass as both first and last bar.
  if (t.size() < 2 || t.front() != '|' || t.back() != '|') return cells;
  size_t start = 1;
  while (start < t.size()) {
    size_t bar = t.find('|', start);
    if (bar == std::string::npos) break;
    // Neighbouring bars give an empty cell, so later cells keep their column.
    cells.push_back(trim(std::string_view(t).substr(start, bar - start)));
    start = bar + 1;
  }
  return cells;
}
