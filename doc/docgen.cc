// The generator's driver: reads the page, checks it against the table and
// writes the outputs.

#include "docgen.h"

#include <stdio.h>

#include <fstream>
#include <map>
#include <string>

#include "bash_completion.h"
#include "charset_names.h"
#include "man_page.h"
#include "option_facts.h"
#include "page_source.h"

namespace {

// Prints the reason and yields 1, the exit status, so a caller can report and leave with one
// return statement.
int fail(const std::string &why) {
  fprintf(stderr, "docgen: %s\n", why.c_str());
  return 1;
}

bool write_file(const std::string &path, const std::string &text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    // Closing flushes the buffered text, so the test below also catches an error that only shows
    // at the last write, such as a full disk.
    f.close();
    if (!f) {
      remove(tmp.c_str());
      return false;
    }
  }
  // The inner block has ended, so the stream is closed before the file gets its real name.
  return rename(tmp.c_str(), path.c_str()) == 0;
}

// A make-style rule "target: dep dep ...", with spaces escaped.
std::string depfile_rule(const std::string &target,
                         const std::vector<std::string> &deps) {
  auto esc = [](const std::string &s) {
    std::string o;
    for (char c : s) {
      if (c == ' ') o += '\\';
      o += c;
    }
    return o;
  };
  std::string rule = esc(target) + ":";
  for (const std::string &d : deps) rule += " " + esc(d);
  return rule + "\n";
}

}  // namespace

int docgen_main(int argc, char **argv, const vq_option *table) {
  std::string page_path, man_path, completion_path, depfile_path, version;
  std::map<std::string, std::string> vars;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each argument takes a value, so one in last place fails here before its name is even looked
    // at.
    if (i + 1 >= argc) return fail("missing value after " + arg);
    std::string value = argv[++i];
    if (arg == "--page") {
      page_path = value;
    } else if (arg == "--man") {
      man_path = value;
    } else if (arg == "--completion") {
      completion_path = value;
    } else if (arg == "--depfile") {
      depfile_path = value;
    } else if (arg == "--version") {
      version = value;
    } else if (arg == "--define") {
      // Splits at the first "=": "A=b=c" gives A the value "b=c", "A=" gives it empty text and
      // "=x" is refused. When a NAME is repeated, the last value holds.
      size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0) return fail("--define needs NAME=VALUE");
      vars[value.substr(0, eq)] = value.substr(eq + 1);
    } else {
      return fail("unknown argument " + arg);
    }
  }
  if (page_path.empty()) return fail("--page is required");

  page_description page;
  std::string error;
  if (!read_page_description(page_path, vars, &page, &error)) return fail(error);
  // Facts are collected and checked before the first output is written, so a page that names an
  // unknown option changes no output file.
  std::vector<option_fact> facts = collect_option_facts(table);
  if (!check_page_against_table(page, facts, &error))
    return fail(page_path + ": " + error);

  if (!man_path.empty()) {
    // The page is rendered completely in memory first, so a markup error leaves the existing
    // manual page as it was.
    std::string roff;
    if (!render_man_page(page, facts, version, &roff, &error))
      return fail(page_path + ": " + error);
    if (!write_file(man_path, roff)) return fail("cannot write " + man_path);
  }
  if (!completion_path.empty()) {
    // Stays empty unless some option on the page completes with character-set names.
    std::vector<std::string> charsets;
    for (const auto &[name, c] : page.completions)
      if (c.kind == "charsets") charsets = compiled_charset_names();
    if (!write_file(completion_path, render_bash_completion(page, facts, charsets)))
      return fail("cannot write " + completion_path);
  }
  // Written last, once the other outputs have succeeded. The rule's target is the manual page, or
  // the completion when no manual page was asked for.
  if (!depfile_path.empty() &&
      !write_file(depfile_path,
                  depfile_rule(man_path.empty() ? completion_path : man_path,
                               page.files)))
    return fail("cannot write " + depfile_path);
  return 0;
}
