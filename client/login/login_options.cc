// nuvralogin's option table, its callback and its help texts.

#include "login_options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nuvra.h"
#include "vq_sys.h"

// The one set of settings for the run. The table below holds addresses of its members, which the
// option engine fills, while get_login_option fills `field` and `port_text`.
login_settings g_login;

// Indexed by login_field, so the order must follow that enum. A field added there without a name
// here would leave a null pointer at the end of the array.
const char *const login_field_names[LOGIN_FIELDS] = {"host", "user", "password", "port",
                                                     "socket"};

// Fills the first two pointer columns of a row whose option has no variable. What such an option
// says is kept only if get_login_option has a case for its identifier.
#define NOVAR nullptr, nullptr

// The second column is the identifier get_login_option switches on, so a changed letter must
// change there too. A new stored option needs a row here, a login_field value, a name in
// login_field_names and a case in the callback. --port has a variable and a case, because the
// engine converts the number and the callback then turns it back into text.
vq_option login_long_options[] = {
    {"all", OPT_LOGIN_ALL, "With print: show every login path of the file.", &g_login.all,
     nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"force", 'f',
     "Replace a login-path file that does not decode to its end (set and remove keep the "
     "lines that can be read).",
     &g_login.force, nullptr, nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr},
    {"help", '?', "Display this help message and exit.", NOVAR, nullptr, VAR_NO_ARG, NO_ARG, 0, 0,
     0, 0, 0, nullptr},
    {"host", 'h', "With set, =name gives the host to connect to; with remove, removes it.",
     NOVAR, nullptr, VAR_STR, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"login-path", 'G', "The login path (group of the file) to work on; client by default.",
     &g_login.login_path, nullptr, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    // A boolean without a variable: the engine hands any value to the
    // callback, which refuses it without repeating it, and a short -pxyz is
    // refused whole instead of being read as further options.
    {"password", 'p',
     "With set, reads the password from the terminal without echo (from standard input when "
     "that is not a terminal), never from the command line; with remove, removes it.",
     NOVAR, nullptr, VAR_BOOL, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"port", 'P', "With set, =# gives the port number to connect to; with remove, removes it.",
     &g_login.port, nullptr, nullptr, VAR_UINT, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"socket", 'S',
     "With set, =name gives the socket file to connect to; with remove, removes it.", NOVAR,
     nullptr, VAR_STR, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"user", 'u', "With set, =name gives the user to log in as; with remove, removes it.",
     NOVAR, nullptr, VAR_STR, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"version", 'V', "Output version information and exit.", NOVAR, nullptr, VAR_NO_ARG, NO_ARG,
     0, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, NOVAR, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr},
};

// Prints vq_progname, so the program name must be set before options are parsed, as main does.
void login_print_version() {
  printf("%s  Ver %s Distrib %s, for %s (%s)\n", vq_progname, "1.0", NUVRA_SERVER_VERSION,
         "linux-glibc2.12", "x86_64");
}

void login_usage() {
  login_print_version();
  puts("Copyright (c) 2026, the Nuvra authors. All rights reserved.\n");
  // puts adds a line feed of its own, so a text that already ends in one is followed by a blank
  // line.
  puts("Creates, shows and changes the login-path file, which keeps the connection options\n"
       "of client programs (host, user, password, port, socket) in encrypted form, one\n"
       "group per login path. nuvradump --login-path=NAME reads the group [NAME].");
  printf("Usage: %s [OPTIONS] set|print|remove|reset\n", vq_progname);
  puts("  set     Adds the group of --login-path, or replaces it, with the options given:\n"
       "          --host=name --user=name --port=# --socket=name --password.\n"
       "  print   Shows the group of --login-path, or every group with --all, as option-file\n"
       "          text; every password is shown as *****.\n"
       "  remove  Removes the options named (--host --user --password --port --socket)\n"
       "          from the group of --login-path, or the whole group when none is named.\n"
       "  reset   Leaves an empty login-path file.\n"
       "The file is $NUVRA_TEST_LOGIN_FILE if that is set, else $HOME/.vqlogin.cnf. It is\n"
       "written with mode 0600 through a new file renamed over the old one, so that it is\n"
       "never left half-written.\n");
  // The option list comes from the same table the parser uses, so a new row appears in the help
  // without a change here. The texts above name the options by hand and must be kept in step.
  vq_print_help(login_long_options);
  fflush(stdout);
}

bool get_login_option(int optid, const vq_option *, char *argument) {
  // --skip-X and --disable-X hand the "off" marker: the option counts as
  // not named. --enable-X hands the "on" marker: named, without a value.
  const bool off = argument == disabled_vq_option;
  // The markers are recognised by address, not by their text, so a typed value can't be mistaken
  // for one. `off` has to be worked out before this line, which clears the pointer it is taken
  // from.
  if (argument == enabled_vq_option || off) argument = nullptr;
  // The -1 never reaches the array index below: each case either sets a field or ends the process,
  // and the default returns.
  int field = -1;
  switch (optid) {
    case 'h': field = LOGIN_HOST; break;
    case 'u': field = LOGIN_USER; break;
    case 'p': field = LOGIN_PASSWORD; break;
    case 'P': field = LOGIN_PORT; break;
    case 'S': field = LOGIN_SOCKET; break;
    case '?':
      login_usage();
      exit(0);
    case 'V':
      login_print_version();
      fflush(stdout);
      exit(0);
    // --all, --force and --login-path end up here. They have variables in the table, so nothing is
    // left to record, and false lets the parse go on.
    default:
      return false;
  }
  // A bare --password passes with a null argument and is recorded as named. So does
  // --skip-password, whose marker was cleared above, but it is recorded as not named.
  if (field == LOGIN_PASSWORD && argument) {
    fprintf(stderr,
            "%s: --password takes no value: the password is read from the terminal, or from "
            "standard input when that is not a terminal\n",
            vq_progname);
    return true;
  }
  if (field == LOGIN_PORT && argument) {
    // --port= arrives as an empty text and is refused, while a bare --port arrives as null and
    // skips this block, which is the form remove wants.
    if (!*argument) {
      fprintf(stderr, "%s: --port needs a number\n", vq_progname);
      return true;
    }
    // The file gets the number as the engine read it, the way nuvradump
    // would read the same text.
    snprintf(g_login.port_text, sizeof(g_login.port_text), "%u", g_login.port);
    // From here the value points into g_login instead of the argument vector. The largest 32-bit
    // number, 4294967295, has ten digits, so it fits the 16 bytes with its terminator.
    argument = g_login.port_text;
  }
  // Both members are overwritten each time, so the last mention of an option wins: --host=a
  // --skip-host leaves `given` false and `value` null.
  login_named_option &o = g_login.field[field];
  o.given = !off;
  o.value = argument;
  return false;
}
