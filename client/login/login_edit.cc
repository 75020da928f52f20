// Changes nuvralogin makes to the grouped lines of a login-path file.

#include "login_edit.h"

#include <string.h>

#include <algorithm>
#include <cctype>

#include "vq_cnf_line.h"

namespace {

// Calls `f(line, in_group)` for every line in order; `in_group` tells
// whether the line is a header of a group of `name` or lies in one.
template <typename F>
void walk(const login_lines &lines, std::string_view name, F f) {
  // Starts false, so the lines ahead of the first header count as outside the group whatever
  // `name` is.
  bool in_group = false;
  for (const std::string &line : lines) {
    vq_cnf_line parsed = vq_cnf_parse_line(line);
    // Only a header moves the flag, and it moves before `f` runs, so a header already belongs to
    // the group it opens. With name "a", the lines [a], x, [b], y give true, true, false, false.
    if (parsed.kind == VQ_CNF_GROUP) in_group = vq_cnf_group_matches(name, parsed.name);
    f(line, in_group, parsed);
    // The parsed value may be a password, so it is overwritten once `f` is done with it. A
    // callback must therefore not keep a reference or view into `parsed`.
    if (!parsed.value.empty()) explicit_bzero(parsed.value.data(), parsed.value.size());
  }
}

// Comparing the lengths first keeps b[i] in range. Letter case counts here: "login_path" equals
// "login-path" but not "Login-path".
bool same_option_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i] == '_' ? '-' : a[i], y = b[i] == '_' ? '-' : b[i];
    if (x != y) return false;
  }
  return true;
}

// A substring test, so "old_password2" is masked as well as "password". The lambda takes unsigned
// char because std::tolower is undefined for negative char values.
bool names_a_password(std::string_view option) {
  std::string lower(option);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("password") != std::string::npos;
}

}  // namespace

void login_wipe_lines(login_lines *lines) {
  // The bytes must be overwritten before clear(), which releases the strings without erasing what
  // they held.
  for (std::string &l : *lines)
    if (!l.empty()) explicit_bzero(l.data(), l.size());
  lines->clear();
}

bool login_has_group(const login_lines &lines, std::string_view name) {
  bool found = false;
  // Only a matching header counts, so a group with no options is still found. The walk has no
  // early exit; `|=` keeps an earlier hit.
  walk(lines, name, [&](const std::string &, bool in_group, const vq_cnf_line &parsed) {
    found |= in_group && parsed.kind == VQ_CNF_GROUP;
  });
  return found;
}

login_lines login_set_group(const login_lines &lines, std::string_view name,
                            const std::string &header, const login_lines &options) {
  login_lines out;
  bool placed = false;
  // Three cases: lines outside are copied, the first matching header is copied with the new
  // options behind it, and everything else in a matching group is dropped. Setting p for "a" turns
  // [a] x [b] y [a] z into [a] p [b] y.
  walk(lines, name, [&](const std::string &line, bool in_group, const vq_cnf_line &parsed) {
    if (!in_group) {
      out.push_back(line);
    } else if (parsed.kind == VQ_CNF_GROUP && !placed) {
      out.push_back(line);
      out.insert(out.end(), options.begin(), options.end());
      placed = true;
    }
  });
  if (!placed) {
    out.push_back(header);
    out.insert(out.end(), options.begin(), options.end());
  }
  return out;
}

login_lines login_remove_group(const login_lines &lines, std::string_view name) {
  login_lines out;
  walk(lines, name, [&](const std::string &line, bool in_group, const vq_cnf_line &) {
    if (!in_group) out.push_back(line);
  });
  return out;
}

login_lines login_remove_options(const login_lines &lines, std::string_view name,
                                 const std::vector<std::string> &options, size_t *removed) {
  login_lines out;
  *removed = 0;
  walk(lines, name, [&](const std::string &line, bool in_group, const vq_cnf_line &parsed) {
    // The kind test keeps headers and other non-option lines in the group. An empty `options`
    // matches nothing, so the result is then a plain copy with a count of 0.
    bool drop = in_group && parsed.kind == VQ_CNF_OPTION &&
                std::any_of(options.begin(), options.end(), [&](const std::string &o) {
                  return same_option_name(o, parsed.name);
                });
    if (drop)
      ++*removed;
    else
      out.push_back(line);
  });
  return out;
}

std::string login_print_text(const login_lines &lines, const char *name) {
  std::string text;
  // A string_view can't be built from a null pointer, so "" stands in for it. The `name &&` test
  // below then ignores the group flag and lets every line through.
  walk(lines, name ? name : "", [&](const std::string &line, bool in_group,
                                    const vq_cnf_line &parsed) {
    if (name && !in_group) return;
    // The masked line is rebuilt from the parsed name, and its five stars are fixed, so not even
    // the password's length shows. An option without a value has nothing to hide and is printed as
    // it stands.
    if (parsed.kind == VQ_CNF_OPTION && parsed.has_value && names_a_password(parsed.name)) {
      text += parsed.name;
      text += "=*****\n";
      return;
    }
    text += line;
    if (line.empty() || line.back() != '\n') text.push_back('\n');
  });
  return text;
}
