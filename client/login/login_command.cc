// nuvralogin's commands on the login-path file.

#include "login_command.h"

#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "login_edit.h"
#include "login_options.h"
#include "nuvra.h"
#include "vq_cnf_line.h"
#include "vq_getopt.h"
#include "vq_login_lock.h"
#include "vq_login_store.h"
#include "vq_sys.h"

namespace {

enum login_command { CMD_SET, CMD_PRINT, CMD_REMOVE, CMD_RESET };

// The get_tty_password limit: an answer of this length may have been cut.
constexpr size_t kPasswordPromptLimit = 79;

// How long a change waits for another nuvralogin to finish with the file.
// A change holds the lock for milliseconds (the password is asked before
// it is taken), so a queue of provisioning runs gets through well within
// it, while a run held up for longer is told so instead of appearing hung.
constexpr int kLockWaitMs = 5000;

void vsay(const char *format, va_list ap) {
  fflush(stdout);
  fprintf(stderr, "%s: ", vq_progname);
  vfprintf(stderr, format, ap);
  fputc('\n', stderr);
}

// "nuvralogin: text" on standard error.
__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsay(format, ap);
  va_end(ap);
}

// say(), for a refusal: returns the status 1.
__attribute__((format(printf, 1, 2))) int refuse(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vsay(format, ap);
  va_end(ap);
  return 1;
}

const char *login_path_name() { return g_login.login_path ? g_login.login_path : "client"; }

// Checks that only options meaningful for `cmd` were given. 0 or 1.
int check_options(login_command cmd, const char *cmd_name) {
  const login_settings &s = g_login;
  if (s.all && cmd != CMD_PRINT) return refuse("--all can only be used with print");
  if (s.all && s.login_path) return refuse("--all and --login-path cannot be used together");
  if (s.force && cmd == CMD_PRINT) return refuse("--force cannot be used with print");
  if (s.login_path && cmd == CMD_RESET) return refuse("--login-path cannot be used with reset");
  bool any = false;
  for (int f = 0; f < LOGIN_FIELDS; f++) {
    const login_named_option &o = s.field[f];
    if (!o.given) continue;
    any = true;
    const char *name = login_field_names[f];
    if (cmd == CMD_PRINT || cmd == CMD_RESET)
      return refuse("--%s cannot be used with %s", name, cmd_name);
    if (cmd == CMD_SET && f != LOGIN_PASSWORD && !o.value)
      return refuse("set needs a value for --%s (--%s=%s)", name, name,
                    f == LOGIN_PORT ? "#" : "name");
    if (cmd == CMD_REMOVE && o.value) return refuse("remove takes no value for --%s", name);
  }
  if (cmd == CMD_SET && !any)
    return refuse("set needs at least one of --host, --user, --password, --port, --socket");
  return 0;
}

// The login-path file as the reader finds it, and where to write it.
struct login_file {
  char name[FN_REFLEN];  // as the reader names it (messages use this)
  std::string target;    // where a new file goes: a symbolic link's target
  bool exists = false;
  vq_login_file_contents contents;
  // Held from before the file is read for a change until after the new one
  // is in place; let go when the command ends.
  vq_login_lock lock;
  ~login_file() {
    login_wipe_lines(&contents.lines);
    vq_login_lock_release(&lock);
  }
};

// Reads the file's current content into f. 0, or 1 after a message.
int load_login_file(login_file *f) {
  std::string image, error;
  int r = vq_login_file_load(f->target.c_str(), &image, &error);
  if (r < 0) return refuse("%s", error.c_str());
  f->exists = r == 0;
  vq_login_file_decode(image, &f->contents);
  explicit_bzero(image.data(), image.size());
  return 0;
}

// Takes the lock for a change, then reads the file again: another run may
// have replaced it since it was first read. 0, or 1 after a message
// (nothing written).
int lock_login_file(login_file *f) {
  pid_t holder = 0;
  std::string error;
  switch (vq_login_lock_take(f->target.c_str(), kLockWaitMs, &f->lock, &holder, &error)) {
    case VQ_LOGIN_LOCK_TAKEN:
      return load_login_file(f);
    case VQ_LOGIN_LOCK_BUSY:
      return refuse("%s is being changed by another nuvralogin (process %ld); try again",
                    f->name, static_cast<long>(holder));
    case VQ_LOGIN_LOCK_FAILED:
      break;
  }
  return refuse("%s; nothing written", error.c_str());
}

// Finds, checks and reads the file. 0, or 1 after a message.
int open_login_file(login_file *f) {
  if (!vq_default_get_login_file(f->name, sizeof(f->name)))
    return refuse("no login-path file: neither NUVRA_TEST_LOGIN_FILE nor HOME is set");
  // The reader cuts the name to fit its buffer; a file under a cut name
  // would not be the one asked for.
  if (strlen(f->name) >= sizeof(f->name) - 1) return refuse("the login-path file name is too long");
  // The reader's own rule and warning: it would skip a file that others
  // may read, so such a file is not used here either.
  if (check_file_permissions(f->name, true) == 0)
    return refuse("%s is left alone; make it private first: chmod 600 %s", f->name, f->name);
  // A file kept elsewhere behind a symbolic link is replaced where it is.
  char resolved[PATH_MAX];
  f->target = realpath(f->name, resolved) ? resolved : f->name;
  return load_login_file(f);
}

void say_damaged(const login_file &f) {
  const vq_login_file_contents &c = f.contents;
  say("%s does not decode to its end (it is damaged, or not a login-path file): %zu lines, in "
      "the first %zu of its %zu bytes, can be read",
      f.name, c.lines.size(), c.decoded_bytes, c.total_bytes);
}

// Writes `lines` as the new file. 0, or 1 after a message.
int write_login_file(const login_file &f, const login_lines &lines) {
  size_t bad_line = 0;
  std::string error;
  switch (vq_login_file_write(f.target.c_str(), lines, nullptr, &bad_line, &error)) {
    case VQ_LOGIN_OK:
      return 0;
    case VQ_LOGIN_LINE_TOO_LONG:
    case VQ_LOGIN_LINE_HAS_ZERO:
      return refuse("line %zu cannot be stored in a login-path file; nothing written",
                    bad_line + 1);
    case VQ_LOGIN_CRYPTO_FAILED:
      return refuse("the crypto library failed; nothing written");
    case VQ_LOGIN_IO_FAILED:
      break;
  }
  return refuse("%s; %s is unchanged", error.c_str(), f.name);
}

// Reads the password. Returns an owned copy (freed by the caller after
// wiping it), or null after a message.
char *read_password() {
  // Redirected standard input is what the user means to give, even when
  // there is a terminal as well; nobody is there to read a prompt.
  char *typed = isatty(STDIN_FILENO) ? get_tty_password(nullptr) : get_stdin_password("");
  if (!typed) {
    say("out of memory");
    return nullptr;
  }
  if (strlen(typed) >= kPasswordPromptLimit) {
    explicit_bzero(typed, strlen(typed));
    free(typed);
    say("passwords of %zu characters or more cannot be set: the password prompt keeps at most "
        "%zu; nothing written",
        kPasswordPromptLimit, kPasswordPromptLimit);
    return nullptr;
  }
  return typed;
}

// The option line of field `f` with `value` into *line. 0, or 1 after a
// message.
int make_option_line(int f, const char *value, std::string *line) {
  bool made = vq_cnf_make_option_line(login_field_names[f], value, line);
  if (made && line->size() <= VQ_LOGIN_MAX_LINE) return 0;
  explicit_bzero(line->data(), line->size());
  return refuse("the value of --%s cannot be stored: a line of the login-path file holds at "
                "most %zu bytes%s; nothing written",
                login_field_names[f], VQ_LOGIN_MAX_LINE, made ? "" : " and no zero byte");
}

// The option lines for set, in their fixed order. 0, or 1 after a message.
int make_option_lines(login_lines *options) {
  // Everything else is checked before the password is asked for, so that
  // it is not typed in vain.
  std::string lines[LOGIN_FIELDS];
  int status = 0;
  for (int f = 0; f < LOGIN_FIELDS && !status; f++)
    if (g_login.field[f].given && f != LOGIN_PASSWORD)
      status = make_option_line(f, g_login.field[f].value, &lines[f]);
  if (!status && g_login.field[LOGIN_PASSWORD].given) {
    char *password = read_password();
    status = password ? make_option_line(LOGIN_PASSWORD, password, &lines[LOGIN_PASSWORD]) : 1;
    if (password) {
      explicit_bzero(password, strlen(password));
      free(password);
    }
  }
  for (int f = 0; f < LOGIN_FIELDS; f++) {
    if (!status && g_login.field[f].given) options->push_back(lines[f]);
    explicit_bzero(lines[f].data(), lines[f].size());
  }
  return status;
}

// What set writes into its group, made (and the password asked for)
// before the file is locked, so that no other run waits on the typing.
struct set_request {
  std::string header;
  login_lines options;
  ~set_request() { login_wipe_lines(&options); }
};

// Fills *r. 0, or 1 after a message.
int prepare_set(set_request *r) {
  const char *name = login_path_name();
  if (!vq_cnf_make_group_line(name, &r->header))
    return refuse("'%s' cannot be a login path: the group header [%s] would not be read back "
                  "as that name",
                  name, name);
  if (r->header.size() > VQ_LOGIN_MAX_LINE)
    return refuse("the login path is too long: a line of the login-path file holds at most %zu "
                  "bytes",
                  VQ_LOGIN_MAX_LINE);
  return make_option_lines(&r->options);
}

int run_set(const login_file &f, const set_request &r) {
  login_lines changed = login_set_group(f.contents.lines, login_path_name(), r.header, r.options);
  int status = write_login_file(f, changed);
  login_wipe_lines(&changed);
  return status;
}

int run_remove(const login_file &f) {
  const char *name = login_path_name();
  if (!login_has_group(f.contents.lines, name))
    return refuse("no login path '%s' in %s", name, f.name);
  std::vector<std::string> names;
  for (int k = 0; k < LOGIN_FIELDS; k++)
    if (g_login.field[k].given) names.push_back(login_field_names[k]);
  login_lines changed;
  if (names.empty()) {
    changed = login_remove_group(f.contents.lines, name);
  } else {
    size_t removed = 0;
    changed = login_remove_options(f.contents.lines, name, names, &removed);
    if (!removed) {
      login_wipe_lines(&changed);
      return refuse("login path '%s' in %s has none of the options named", name, f.name);
    }
  }
  int status = write_login_file(f, changed);
  login_wipe_lines(&changed);
  return status;
}

int run_print(const login_file &f) {
  const char *name = g_login.all ? nullptr : login_path_name();
  if (name && !login_has_group(f.contents.lines, name)) {
    if (!f.contents.complete) {
      say_damaged(f);
      return 1;
    }
    return refuse("no login path '%s' in %s%s", name, f.name,
                  f.exists ? "" : " (there is no such file)");
  }
  std::string text = login_print_text(f.contents.lines, name);
  fwrite(text.data(), 1, text.size(), stdout);
  if (fflush(stdout) != 0 || ferror(stdout)) return refuse("cannot write to standard output");
  if (!f.contents.complete) {
    say_damaged(f);
    return 1;
  }
  return 0;
}

// A damaged file is only replaced with --force. 1 after the messages, else 0.
int refuse_damaged(const login_file &f, login_command command) {
  if (f.contents.complete || g_login.force) return 0;
  say_damaged(f);
  say("nothing written; '%s print --all' shows what can be read, and with --force the file "
      "is replaced%s",
      vq_progname, command == CMD_RESET ? " by an empty one" : ", keeping that");
  return 1;
}

}  // namespace

int login_run(int count, char **args) {
  static const char *const names[] = {"set", "print", "remove", "reset"};
  if (count == 0)
    return refuse("no command given: use set, print, remove or reset (see %s --help)",
                  vq_progname);
  // Plain arguments are never repeated in a message: one could be a
  // password given where it does not belong.
  if (count > 1)
    return refuse("too many arguments: give one command and options (--password takes no value)");
  int cmd = -1;
  for (int i = 0; i < 4; i++)
    if (strcmp(args[0], names[i]) == 0) cmd = i;
  if (cmd < 0)
    return refuse("unknown command: use set, print, remove or reset (see %s --help)",
                  vq_progname);
  const auto command = static_cast<login_command>(cmd);
  if (check_options(command, names[cmd])) return 1;

  login_file f;
  if (open_login_file(&f)) return 1;
  if (command == CMD_PRINT) return run_print(f);

  // Checked on the first reading too, so that a password is not typed for
  // a file that will be refused.
  if (refuse_damaged(f, command)) return 1;
  set_request request;
  if (command == CMD_SET && prepare_set(&request)) return 1;
  if (lock_login_file(&f) || refuse_damaged(f, command)) return 1;
  switch (command) {
    case CMD_SET: return run_set(f, request);
    case CMD_REMOVE: return run_remove(f);
    default: return write_login_file(f, {});
  }
}
