#ifndef CLIENT_LOGIN_OPTIONS_H
#define CLIENT_LOGIN_OPTIONS_H

// nuvralogin's command line: its option table, the settings the options
// land in, the option engine's callback and the help, usage and version
// texts.
//
// nuvralogin reads no option files: what it is told comes from the
// command line alone (an option file's [client] group would otherwise be
// copied into the login-path file).

#include "vq_getopt.h"

// Identifiers of the long options without a short letter; private to this
// program's table, so they start at 256 like every program's.
enum login_option_id {
  OPT_LOGIN_ALL = 256,
};

// One connection option nuvralogin stores: whether it was named on the
// command line and with what value (null: named without a value, as
// remove wants it).
struct login_named_option {
  bool given = false;
  // Points into the argument vector (for --port: to login_settings::
  // port_text, the number as the engine read it).
  const char *value = nullptr;
};

// The five options nuvralogin stores, in the order they are written.
enum login_field { LOGIN_HOST, LOGIN_USER, LOGIN_PASSWORD, LOGIN_PORT, LOGIN_SOCKET,
                   LOGIN_FIELDS };

// Everything the command line said. Texts point into the argument vector,
// which lives until the end of the run.
struct login_settings {
  const char *login_path = nullptr;  // --login-path; null means "client"
  bool all = false;                  // --all
  bool force = false;                // --force
  // --host, --user, --password, --port, --socket. The password never has a
  // value here: it is read from the terminal or standard input.
  login_named_option field[LOGIN_FIELDS];
  unsigned int port = 0;    // the engine's conversion of the --port value
  char port_text[16] = "";  // that number as written to the file
};

extern login_settings g_login;

// The option table, in --help order, ended by a record with a null name.
extern vq_option login_long_options[];

// The option names of the fields, as written in the file ("host", ...).
extern const char *const login_field_names[LOGIN_FIELDS];

// The option engine's callback: records each option in g_login. Prints
// --help or --version and ends the process with status 0 for those.
// Returns true (the parse fails) for a value given to --password, after
// saying so without repeating the value.
bool get_login_option(int optid, const vq_option *opt, char *argument);

// Texts on standard output.
void login_usage();          // the whole --help text
void login_print_version();  // the version line

#endif  // CLIENT_LOGIN_OPTIONS_H
