// Option facts come from the table and the engine themselves, so that the
// manual and the completion cannot disagree with --help.

#include "option_facts.h"

#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>

namespace {

// The engine's own rendering of the current values ("--help" ends with it),
// as option name -> value text.
std::map<std::string, std::string> current_values(const vq_option *table) {
  std::map<std::string, std::string> values;
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  if (!f) return values;
  vq_print_variables_ex(table, f);
  fclose(f);
  std::istringstream in(std::string(buf, len));
  free(buf);
  std::string line;
  bool in_list = false;
  while (std::getline(in, line)) {
    if (!in_list) {
      // The list starts after the line of dashes under the heading.
      in_list = line.rfind("---", 0) == 0;
      continue;
    }
    size_t end = line.find(' ');
    if (end == std::string::npos) continue;
    size_t start = line.find_first_not_of(' ', end);
    values[line.substr(0, end)] =
        start == std::string::npos ? std::string() : line.substr(start);
  }
  return values;
}

bool is_text_type(unsigned long type) {
  switch (type) {
    case VAR_STR:
    case VAR_STR_ALLOC:
    case VAR_ENUM:
    case VAR_SET:
    case VAR_FLAGSET:
    case VAR_PASSWORD:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string help_option_name(const std::string &name) {
  std::string out = name;
  for (char &c : out)
    if (c == '_') c = '-';
  return out;
}

std::vector<option_fact> collect_option_facts(const vq_option *table) {
  // An empty command line: the engine stores every default and nothing else.
  char progname[] = "docgen";
  char *args[] = {progname, nullptr};
  int argc = 1;
  char **argv = args;
  vq_handle_options(&argc, &argv, table, nullptr, nullptr, false);
  std::map<std::string, std::string> values = current_values(table);

  std::vector<option_fact> facts;
  for (const vq_option *o = table; o->name; ++o) {
    option_fact f;
    f.name = help_option_name(o->name);
    if (o->id > 0 && o->id < 256) f.short_letter = static_cast<char>(o->id);
    unsigned long type = o->var_type & VAR_TYPE_MASK;
    f.is_boolean = type == VAR_BOOL;
    f.disabled = type == VAR_DISABLED;
    if (!f.is_boolean && o->arg_type != NO_ARG) {
      f.value = o->arg_type == OPT_ARG ? value_presence::optional
                                       : value_presence::required;
      f.placeholder = is_text_type(type) ? "name" : "#";
    }
    if (o->comment) f.help = o->comment;
    auto v = values.find(f.name);
    if (v != values.end()) {
      const std::string &text = v->second;
      if (f.is_boolean) {
        f.default_on = text == "TRUE";
        f.default_text = f.default_on ? "on" : "off";
      } else if (text != "(No default value)" && text != "(Disabled)") {
        f.default_text = text;
      }
    }
    facts.push_back(std::move(f));
  }
  return facts;
}

const option_fact *find_option_fact(const std::vector<option_fact> &facts,
                                    const std::string &name) {
  std::string wanted = help_option_name(name);
  for (const option_fact &f : facts)
    if (f.name == wanted) return &f;
  return nullptr;
}
