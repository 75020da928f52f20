#ifndef DOC_MARKUP_H
#define DOC_MARKUP_H

// The markup of page-description files and its translation into roff for
// the man(7) macros.
//
// Blocks, each starting in the first column:
//   # TITLE, ## TITLE   section and subsection headings
//   (blank line)        ends the paragraph, item or tagged paragraph
//   > text              a line of its own (consecutive ones are not filled
//                       into one paragraph), as in a synopsis
//   - text              a bullet item; indented lines continue it
//   : term              a tagged paragraph: the term, then its text on the
//                       following lines up to a blank line
//   | a | b | ... |     a table: a header row, a "|---|" rule, then rows; each
//                       row becomes a tagged paragraph with the first cell as
//                       its tag; with three or more columns the second cell
//                       comes first in italics, followed by a colon
//   ```                 starts and ends literal lines (examples)
// Inline: `code` is set in bold, *text* in italics (an asterisk that does
// not open or close such a span stands for itself). Every other character is
// literal; hyphens come out as the ASCII minus sign, so that options copied
// from the rendered page work.

#include <string>
#include <string_view>
#include <vector>

// `text` as literal roff text: backslashes, hyphens and non-ASCII characters
// escaped. The result is safe inside a text line, not necessarily at its
// start (see roff_line).
std::string roff_escape(std::string_view text);

// `text` with inline markup, as roff text.
std::string roff_inline(std::string_view text);

// `text` made safe as a whole roff input line: a leading "." or "'" (which
// would make it a request) is protected.
std::string roff_line(std::string text);

// Where converted markup stands: at the page's top level, or inside the
// entry of an option, after its text or directly after its tag (there the
// first paragraph is the entry's text). Inside an entry paragraphs keep the
// entry's indentation, and only paragraphs and literal lines are allowed.
enum class markup_context { page, option_entry, option_text };

// Appends the roff for markup `lines` to *out. Returns false with the reason
// (and the 1-based line number within `lines`) in *error for a construct the
// context does not allow or an unclosed literal block.
bool markup_to_roff(const std::vector<std::string> &lines,
                    markup_context context, std::string *out,
                    std::string *error);

// The cells of a table row "| a | b |", trimmed; empty when `line` is not a
// table row.
std::vector<std::string> table_cells(std::string_view line);

#endif
