#ifndef CLIENT_LOGIN_EDIT_H
#define CLIENT_LOGIN_EDIT_H

// The lines of a login-path file grouped as the reader groups them, and the
// changes nuvralogin makes to them. A group is a header line and every line
// after it up to the next header; lines before the first header belong to
// no group and are kept as they are. A login path names every group whose
// name the reader would take for it (letter case and trailing spaces
// ignored), so a file may hold it more than once.
//
// Lines are records' texts (normally ending in a line feed) and may hold
// passwords: every call leaves its input alone and returns new lines; the
// caller wipes both with login_wipe_lines when done.

#include <string>
#include <string_view>
#include <vector>

using login_lines = std::vector<std::string>;

// Overwrites every line's bytes, then empties the list.
void login_wipe_lines(login_lines *lines);

// True when some group of `lines` is the login path `name`.
bool login_has_group(const login_lines &lines, std::string_view name);

// `lines` with the first group of `name` holding exactly `options` (its
// header line kept as written) and any later group of `name` gone; when
// there is none, `header` (the line "[name]\n") and `options` are added at
// the end.
login_lines login_set_group(const login_lines &lines, std::string_view name,
                            const std::string &header, const login_lines &options);

// `lines` without any group of `name`.
login_lines login_remove_group(const login_lines &lines, std::string_view name);

// `lines` without the option lines of the groups of `name` that set one of
// `options` (option names; "-" and "_" count as equal, as the option engine
// takes them). *removed counts the lines taken out.
login_lines login_remove_options(const login_lines &lines, std::string_view name,
                                 const std::vector<std::string> &options, size_t *removed);

// The text of the groups of `name` (null: every line of the file), one line
// each, as option-file text; the value of every option whose name holds
// "password" (in any letter case) is shown as *****.
std::string login_print_text(const login_lines &lines, const char *name);

#endif  // CLIENT_LOGIN_EDIT_H
