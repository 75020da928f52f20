// Reading page-description files: directives, includes and substitutions.

#include "page_source.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace {

// The page itself is at depth 0 and an @include met at depth 8 is refused, so a file that includes
// itself ends in an error instead of endless recursion.
constexpr int kMaxIncludeDepth = 8;

// The state of one read. Included files go through the same reader, so their text and directives
// land in the same page. Both entry points start target at the body, since parse writes through it
// without a null check.
struct page_reader {
  const std::map<std::string, std::string> &vars;
  page_description *page;
  std::string *error;
  // Where text lines go: the body, or the lines of the last note.
  std::vector<std::string> *target = nullptr;

  bool fail(const std::string &where, const std::string &why) {
    *error = where + ": " + why;
    return false;
  }

  // With DIR defined as "/opt", "see @DIR@/x" becomes "see /opt/x". Inserted values are not
  // scanned again, because the search goes on in the original line after the closing "@".
  bool substitute(const std::string &line, const std::string &where,
                  std::string *out) {
    out->clear();
    size_t i = 0;
    while (i < line.size()) {
      size_t at = line.find('@', i);
      if (at == std::string::npos) break;
      size_t j = at + 1;
      while (j < line.size() &&
             (std::isupper(static_cast<unsigned char>(line[j])) ||
              std::isdigit(static_cast<unsigned char>(line[j])) ||
              line[j] == '_'))
        ++j;
      // Not a substitution: the "@" is copied and the search resumes right behind it, so in
      // "a@b@DIR@" the first "@" stays and DIR is still replaced.
      if (j == at + 1 || j >= line.size() || line[j] != '@') {
        out->append(line, i, at + 1 - i);
        i = at + 1;
        continue;
      }
      std::string name = line.substr(at + 1, j - at - 1);
      auto v = vars.find(name);
      if (v == vars.end()) return fail(where, "unknown substitution @" + name + "@");
      out->append(line, i, at - i);
      *out += v->second;
      i = j + 1;
    }
    out->append(line, i, std::string::npos);
    return true;
  }

  static std::vector<std::string> words(const std::string &text) {
    std::istringstream in(text);
    std::vector<std::string> w;
    std::string s;
    while (in >> s) w.push_back(s);
    return w;
  }

  // The text after the directive word and its first run of blanks.
  static std::string rest_after(const std::string &line, size_t nwords) {
    // Skips nwords words and keeps the spacing of the remainder, which words() would lose:
    // "@default port 3306  or so" with 2 gives "3306  or so". A line that ends too early gives
    // empty text.
    size_t i = 0;
    for (size_t n = 0; n < nwords; ++n) {
      i = line.find_first_not_of(" \t", i);
      i = line.find_first_of(" \t", i);
      if (i == std::string::npos) return std::string();
    }
    i = line.find_first_not_of(" \t", i);
    return i == std::string::npos ? std::string() : line.substr(i);
  }

  bool directive(const std::string &line, const std::string &where,
                 const std::string &dir, int depth) {
    std::vector<std::string> w = words(line);
    // w has at least one word, because parse calls this only for a line that starts with "@" and a
    // lower-case letter.
    const std::string &d = w[0];
    // The count includes the directive word, so need(2) asks for one argument.
    auto need = [&](size_t n) {
      return w.size() >= n ? true : fail(where, d + " needs more words");
    };
    if (d == "@program") {
      if (!need(2)) return false;
      page->program = w[1];
    } else if (d == "@summary") {
      page->summary = rest_after(line, 1);
    } else if (d == "@include") {
      if (!need(2)) return false;
      if (depth >= kMaxIncludeDepth) return fail(where, "includes nest too deep");
      // A relative path is resolved against the directory of the including file, not the working
      // directory.
      std::string path = w[1][0] == '/' ? w[1] : dir + "/" + w[1];
      // An included file starts on the page's own text, like one read alone.
      target = &page->body;
      if (!read_file(path, depth + 1, where)) return false;
    } else if (d == kOptionsMarker || d == kFirstOptionsMarker) {
      // The marker stays in the body as a line of its own, and render_man_page puts the list in
      // its place.
      page->body.push_back(d);
      target = &page->body;
      return true;
    } else if (d == "@option") {
      if (!need(2)) return false;
      page->notes.push_back({w[1], {}});
      // This pointer goes stale when the vector grows, so each push must set target anew, as here.
      // The early return keeps the reset at the end from undoing it.
      target = &page->notes.back().lines;
      return true;
    } else if (d == "@first-option") {
      if (!need(2)) return false;
      page_first_option f;
      size_t eq = w[1].find('=');
      // "--config=FILE" is stored as the name "config" with the placeholder "FILE"; without "="
      // the whole word is the name.
      f.name = w[1].substr(0, eq);
      if (eq != std::string::npos) f.placeholder = w[1].substr(eq + 1);
      if (f.name.rfind("--", 0) == 0) f.name.erase(0, 2);
      page->first_options.push_back(f);
      target = &page->first_options.back().lines;
      return true;
    } else if (d == "@value") {
      if (!need(3)) return false;
      page->placeholders[w[1]] = w[2];
    } else if (d == "@choices") {
      if (!need(3)) return false;
      page_choices c;
      size_t first = 2;
      // Right after the name, "list" is taken as the flag and not as a value, so "@choices mode
      // list" passes the word count but is refused below for having no values.
      if (w[2] == "list") {
        c.comma_list = true;
        first = 3;
      }
      c.values.assign(w.begin() + static_cast<long>(first), w.end());
      if (c.values.empty()) return fail(where, "@choices names no value");
      page->choices[w[1]] = c;
    } else if (d == "@default") {
      if (!need(3)) return false;
      page->defaults[w[1]] = rest_after(line, 2);
    } else if (d == "@no-negation") {
      if (!need(2)) return false;
      page->no_negation.push_back(w[1]);
    } else if (d == "@no-default") {
      if (!need(2)) return false;
      page->no_default.push_back(w[1]);
    } else if (d == "@commands") {
      if (!need(2)) return false;
      page->commands.assign(w.begin() + 1, w.end());
    } else if (d == "@complete") {
      if (!need(3)) return false;
      page_completion c;
      c.kind = w[2];
      if (c.kind == "charsets") {
        // The five words are the directive, the option's name, the kind, DIR and OPTION.
        if (w.size() != 5) return fail(where, "@complete NAME charsets needs DIR and OPTION");
        c.dir = w[3];
        c.dir_option = w[4];
      } else if (c.kind != "login-paths" || w.size() != 3) {
        return fail(where, "@complete takes charsets DIR OPTION or login-paths");
      }
      page->completions[w[1]] = c;
    } else {
      return fail(where, "unknown directive " + d);
    }
    // A one-line directive ends any note before it.
    target = &page->body;
    return true;
  }

  bool parse(const std::string &text, const std::string &name,
             const std::string &dir, int depth) {
    std::istringstream in(text);
    std::string raw, line;
    int number = 0;
    bool in_code = false;
    while (std::getline(in, raw)) {
      ++number;
      std::string where = name + ":" + std::to_string(number);
      // Substitution comes before directives are recognised, so their arguments may use it too,
      // and it also applies inside literal blocks.
      if (!substitute(raw, where, &line)) return false;
      // The fence line itself is kept as text for the markup step. Between fences, lines that look
      // like directives or headings are plain text.
      if (line.rfind("```", 0) == 0) in_code = !in_code;
      if (!in_code && line.rfind("@", 0) == 0 && line.size() > 1 &&
          std::islower(static_cast<unsigned char>(line[1]))) {
        if (!directive(line, where, dir, depth)) return false;
        continue;
      }
      // A heading ends a note: the text after it is the page's own.
      if (!in_code && line.rfind("#", 0) == 0) target = &page->body;
      // Blank lines are kept as well, since they end paragraphs in the markup.
      target->push_back(line);
    }
    // in_code is local to each call, so a literal block has to close in the file that opened it.
    if (in_code) return fail(name, "code block not closed");
    return true;
  }

  bool read_file(const std::string &path, int depth, const std::string &from) {
    std::ifstream f(path);
    // from is the "file:line" of the @include, so a missing file is reported where it was asked
    // for; it is empty for the page itself.
    if (!f) return fail(from.empty() ? path : from, "cannot read " + path);
    std::stringstream text;
    text << f.rdbuf();
    // This list supplies the dependencies in the dependency file.
    page->files.push_back(path);
    size_t slash = path.rfind('/');
    // "a/b" gives "a" and a bare name gives "."; "/b" gives an empty string, which still works
    // because @include adds the "/".
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    return parse(text.str(), path, dir, depth);
  }
};

// Runs after the whole read because @program may stand in an included file.
bool finish(page_description *page, const std::string &name,
            std::string *error) {
  if (page->program.empty()) {
    *error = name + ": no @program line";
    return false;
  }
  return true;
}

}  // namespace

bool read_page_description(const std::string &path,
                           const std::map<std::string, std::string> &vars,
                           page_description *page, std::string *error) {
  *page = page_description();
  page_reader r{vars, page, error, &page->body};
  return r.read_file(path, 0, std::string()) && finish(page, path, error);
}

bool parse_page_description(const std::string &text, const std::string &name,
                            const std::string &dir,
                            const std::map<std::string, std::string> &vars,
                            page_description *page, std::string *error) {
  *page = page_description();
  // The text has no file of its own, so page->files lists only what it includes.
  page_reader r{vars, page, error, &page->body};
  return r.parse(text, name, dir, 0) && finish(page, name, error);
}
