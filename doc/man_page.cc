// Manual page assembly.

#include "man_page.h"

#include <algorithm>
#include <cctype>

#include "markup.h"

namespace {

std::string upper(std::string s) {
  // toupper accepts only unsigned char values and EOF, so a plain char that is negative must be
  // cast first.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Compares both sides in the form --help prints, so a page may write either "max_rows" or
// "max-rows".
bool contains(const std::vector<std::string> &names, const std::string &name) {
  std::string wanted = help_option_name(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string &n) {
    return help_option_name(n) == wanted;
  });
}

// Returns a pointer into the map, or null when nothing matches. The keys keep the page's own
// spelling, so the map's find would miss a name that differs only in "-" and "_"; hence the scan
// with both sides normalised.
template <typename Map>
const typename Map::mapped_type *lookup(const Map &map, const std::string &name) {
  std::string wanted = help_option_name(name);
  for (const auto &[key, value] : map)
    if (help_option_name(key) == wanted) return &value;
  return nullptr;
}

// "\fB\-\-name\fR=\fIword\fR" and the like, with the value as --help shows
// it unless the page names it.
std::string value_suffix(const option_fact &f, const std::string &word,
                         bool long_form) {
  // For a word W the long form ends in "=W" when the value is required and "[=W]" when it is
  // optional; the short form ends in " W" or "[W]". A disabled option shows no value at all.
  if (f.value == value_presence::none || f.disabled) return std::string();
  std::string w = "\\fI" + roff_escape(word) + "\\fR";
  if (f.value == value_presence::optional)
    return long_form ? "[=" + w + "]" : "[" + w + "]";
  return long_form ? "=" + w : " " + w;
}

// A required value W with the short letter P and the name port reads "-P W, --port=W" once
// rendered; without a short letter only the long half remains.
std::string option_tag(const option_fact &f, const std::string &word) {
  std::string tag;
  if (f.short_letter) {
    tag += "\\fB\\-" + roff_escape(std::string(1, f.short_letter)) + "\\fR" +
           value_suffix(f, word, false) + ", ";
  }
  tag += "\\fB\\-\\-" + roff_escape(f.name) + "\\fR" + value_suffix(f, word, true);
  return roff_line(tag);
}

// The values a and b give "One of: a, b." with each value in bold.
std::string choices_sentence(const page_choices &c) {
  std::string s = c.comma_list ? "A comma-separated list of: " : "One of: ";
  for (size_t i = 0; i < c.values.size(); ++i) {
    if (i) s += ", ";
    s += "\\fB" + roff_escape(c.values[i]) + "\\fR";
  }
  return s + ".";
}

// Writes one entry in a fixed order: tag, help text, choices, default, then the page's notes. Only
// a note's markup can make it fail.
bool render_option(const page_description &page, const option_fact &f,
                   std::string *out, std::string *error) {
  // The word from @value wins over the table's own placeholder.
  const std::string *word = lookup(page.placeholders, f.name);
  *out += ".TP\n" + option_tag(f, word ? *word : f.placeholder) + "\n";
  // Help text is escaped, not parsed as markup, so an asterisk or backquote in it prints as
  // itself.
  if (!f.help.empty()) *out += roff_line(roff_escape(f.help)) + "\n";
  // What the table and the page add starts a line of its own: the help
  // texts do not all end a sentence.
  std::string facts;
  if (const page_choices *c = lookup(page.choices, f.name))
    facts += choices_sentence(*c) + "\n";
  // The first branch that fits decides, so a disabled option never shows a default, and a boolean
  // never reaches the two branches that print a value.
  if (f.disabled) {
    facts += "Using it is an error that ends the program with status 12.\n";
  } else if (f.is_boolean && !f.default_text.empty()) {
    facts += "Default: " + f.default_text;
    // The --skip- hint makes sense only for a boolean that starts on, and @no-negation suppresses
    // it where the program refuses that form.
    if (f.default_on && !contains(page.no_negation, f.name))
      facts += " (\\fB\\-\\-skip\\-" + roff_escape(f.name) + "\\fR turns it off)";
    facts += ".\n";
  } else if (f.is_boolean) {
    // A boolean without a variable of its own is the program's to explain.
  } else if (const std::string *d = lookup(page.defaults, f.name)) {
    // The page's default may carry inline markup, while the table's value below is escaped as
    // literal text. check_page_against_table refuses @default where the table gives a value, so
    // for a checked page the two do not compete.
    facts += "Default: " + roff_inline(*d) + ".\n";
  } else if (!f.default_text.empty() && !contains(page.no_default, f.name)) {
    facts += "Default: \\fI" + roff_escape(f.default_text) + "\\fR.\n";
  }
  // The break separates the facts from the help text. Without help text they follow the tag
  // directly and become the entry's text themselves.
  if (!facts.empty()) *out += (f.help.empty() ? "" : ".br\n") + facts;
  for (const page_option_note &n : page.notes) {
    // f.name is already in the --help form, so only the note's name needs converting. Several
    // notes for one option are all added, in page order.
    if (help_option_name(n.name) != f.name) continue;
    if (!markup_to_roff(n.lines, markup_context::option_entry, out, error)) {
      *error = "note of --" + f.name + ", " + *error;
      return false;
    }
  }
  return true;
}

bool render_first_options(const page_description &page, std::string *out,
                          std::string *error) {
  for (const page_first_option &o : page.first_options) {
    std::string tag = "\\fB\\-\\-" + roff_escape(o.name) + "\\fR";
    if (!o.placeholder.empty()) tag += "=\\fI" + roff_escape(o.placeholder) + "\\fR";
    *out += ".TP\n" + roff_line(tag) + "\n";
    // These entries have no help text from a table, so the first paragraph of the markup has to
    // serve as the entry's text; that is what option_text stands for.
    if (!markup_to_roff(o.lines, markup_context::option_text, out, error)) {
      *error = "text of --" + o.name + ", " + *error;
      return false;
    }
  }
  return true;
}

}  // namespace

bool check_page_against_table(const page_description &page,
                              const std::vector<option_fact> &facts,
                              std::string *error) {
  // Sets *error itself when the name is unknown, so its callers only have to return false.
  auto find = [&](const std::string &name, const char *directive) -> const option_fact * {
    const option_fact *f = find_option_fact(facts, name);
    if (!f) *error = std::string(directive) + " names --" + name + ", which the option table does not have";
    return f;
  };
  // False has two causes, an unknown name or an option without a value, and *error is set for
  // both. Booleans count as taking none, so @value and @choices are refused for them.
  auto takes_value = [&](const std::string &name, const char *directive) {
    const option_fact *f = find(name, directive);
    if (f && f->value == value_presence::none) {
      *error = std::string(directive) + " names --" + name + ", which takes no value";
      return false;
    }
    return f != nullptr;
  };
  for (const page_option_note &n : page.notes)
    if (!find(n.name, "@option")) return false;
  for (const auto &[name, word] : page.placeholders)
    if (!takes_value(name, "@value")) return false;
  for (const auto &[name, c] : page.choices)
    if (!takes_value(name, "@choices")) return false;
  for (const std::string &name : page.no_negation) {
    const option_fact *f = find(name, "@no-negation");
    if (!f) return false;
    if (!f->is_boolean) {
      *error = "@no-negation names --" + name + ", which is not a boolean";
      return false;
    }
  }
  for (const std::string &name : page.no_default) {
    const option_fact *f = find(name, "@no-default");
    if (!f) return false;
    // The opposite of the test for @default below: here the table must show a default, there it
    // must not, so no option can pass both.
    if (f->is_boolean || f->default_text.empty()) {
      *error = "@no-default names --" + name + ", which shows no default";
      return false;
    }
  }
  for (const auto &[name, text] : page.defaults) {
    const option_fact *f = find(name, "@default");
    if (!f) return false;
    if (f->is_boolean || !f->default_text.empty()) {
      *error = "@default names --" + name + ", whose default the option table gives";
      return false;
    }
  }
  for (const page_first_option &o : page.first_options) {
    // Here finding the option is the error: it would otherwise appear both in this list and in the
    // table's.
    if (find_option_fact(facts, o.name)) {
      *error = "@first-option names --" + o.name + ", which is in the option table";
      return false;
    }
  }
  for (const auto &[name, c] : page.completions) {
    // A first option is absent from the table, so it is accepted on its own account, provided it
    // has a placeholder and thus takes a value. Any other name must be a table option that takes
    // one.
    bool first = std::any_of(page.first_options.begin(), page.first_options.end(),
                             [&](const page_first_option &o) {
                               return help_option_name(o.name) == help_option_name(name) &&
                                      !o.placeholder.empty();
                             });
    if (!first && !takes_value(name, "@complete")) return false;
    // The directory option is empty for login-paths, which has nothing to check here.
    if (!c.dir_option.empty() && !takes_value(c.dir_option, "@complete")) return false;
  }
  return true;
}

bool render_man_page(const page_description &page,
                     const std::vector<option_fact> &facts,
                     const std::string &version, std::string *out,
                     std::string *error) {
  *out = ".\\\" " + page.program +
         "(1), made from the program's option table and its page "
         "description; edit those instead.\n";
  *out += ".TH " + upper(page.program) + " 1 \"\" \"" + roff_escape(page.program) +
          " " + roff_escape(version) + "\" \"Nuvra manual\"\n";
  // Left-aligned and unhyphenated: option names and paths must stay whole.
  // The macros turn hyphenation back on from HY after an example.
  *out += ".nr HY 0\n.nh\n.ad l\n";
  *out += ".SH NAME\n" + roff_escape(page.program) + " \\- " +
          roff_escape(page.summary) + "\n";
  // Body lines gather here until a marker or the end of the page, so that markup_to_roff sees
  // whole paragraphs and blocks, not single lines.
  std::vector<std::string> chunk;
  auto flush = [&]() {
    bool ok = markup_to_roff(chunk, markup_context::page, out, error);
    chunk.clear();
    return ok;
  };
  for (const std::string &line : page.body) {
    if (line == kOptionsMarker || line == kFirstOptionsMarker) {
      // The text gathered so far must go out before the generated list, or the list would land
      // ahead of the text that introduces it.
      if (!flush()) return false;
      if (line == kFirstOptionsMarker) {
        if (!render_first_options(page, out, error)) return false;
      } else {
        for (const option_fact &f : facts)
          if (!render_option(page, f, out, error)) return false;
      }
      continue;
    }
    chunk.push_back(line);
  }
  // Converts what follows the last marker, or the whole body when the page has none.
  return flush();
}
