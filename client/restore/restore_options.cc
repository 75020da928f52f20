// The restore program's option table, its callback and the start-up.

#include "restore_options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "connection_option_table.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "restore_settings.h"
#include "typelib.h"
#include "vq_sys.h"

restore_settings g_restore;

// Both load_defaults() and the help text use this list, so the groups shown are the groups read.
// The null ends it.
const char *restore_default_groups[] = {"nuvrarestore", "client", nullptr};

namespace {

enum restore_option_id {
  // Starting at 256 keeps these codes clear of the single-character ones such as 'p' and 'v',
  // which share the same switch.
  OPT_DEFAULT_CHARSET = 256,
  OPT_MAX_ALLOWED_PACKET,
  OPT_NET_BUFFER_LENGTH,
  OPT_GET_SERVER_PUBLIC_KEY,
  OPT_REQUIRE_COMPLETE,
  OPT_JOBS,
  OPT_PROGRESS,
};
// restore_one_option() offers each code to the shared connection handler first, so an overlapping
// code could be taken there and never reach this program's own switch.
static_assert(int(OPT_PROGRESS) < int(CLIENT_CONNECTION_OPTION_FIRST),
              "codes of its own stay below the shared ones");

}  // namespace

#define VAR(field) &g_restore.field, &g_restore.field
// For options with no variable to fill: the callback has to act on them itself, as it does for
// help, version and progress.
#define NOVAR nullptr, nullptr
#define OPT_BOOL(name, id, help, field, def) \
  {name, id, help, VAR(field), nullptr, VAR_BOOL, NO_ARG, def, 0, 0, 0, 0, nullptr}
#define OPT_STR(name, id, help, field) \
  {name, id, help, VAR(field), nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr}
#define OPT_ACTION(name, id, help) \
  {name, id, help, NOVAR, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0, nullptr}

// Entries made with VAR, and the shared ones given g_restore, tie an option to a settings field,
// so a new plain option needs a field and an entry but no case in restore_one_option(). The first
// number after the argument kind is the default, 1 for jobs. The all-null entry ends the table and
// must stay last.
vq_option restore_long_options[] = {
    CLIENT_OPTION_BIND_ADDRESS(g_restore),
    CLIENT_OPTION_CHARACTER_SETS_DIR(g_restore),
    CLIENT_OPTION_COMPRESS(g_restore),
    OPT_STR("database", 'D',
            "The database that the statements before the dump's first USE statement "
            "are applied to (a dump of one database made without --databases has none).",
            opt_database),
    OPT_STR("default-character-set", OPT_DEFAULT_CHARSET,
            "Set the default character set of the connection (the dump's own SET NAMES "
            "statement changes it for what follows).",
            opt_default_character_set),
    OPT_BOOL("force", 'f',
             "Continue after a statement fails: report each failure, then their "
             "number, and end with a non-zero status.",
             opt_force, 0),
    OPT_ACTION("help", '?', "Display this help message and exit."),
    CLIENT_OPTION_HOST(g_restore),
    {"jobs", OPT_JOBS,
     "Number of connections that load the rows of different tables at the same "
     "time; everything else is applied in the dump's order on the first one. The "
     "final state is the same as with 1.",
     VAR(opt_jobs), nullptr, VAR_UINT, REQUIRED_ARG, 1, 1, 64, 0, 1, nullptr},
    {"max_allowed_packet", OPT_MAX_ALLOWED_PACKET,
     "The longest statement to send (the server's own max_allowed_packet also "
     "limits it).",
     VAR(opt_max_allowed_packet), nullptr, VAR_ULONG, REQUIRED_ARG, 1073741824, 4096,
     1073741824, 0, 1024, nullptr},
    {"net_buffer_length", OPT_NET_BUFFER_LENGTH,
     "The buffer size for TCP/IP and socket communication.", VAR(opt_net_buffer_length),
     nullptr, VAR_ULONG, REQUIRED_ARG, 1047552, 4096, 16777216, 0, 1024, nullptr},
    CLIENT_OPTION_PASSWORD,
    CLIENT_OPTION_PORT(g_restore),
    {"progress", OPT_PROGRESS,
     "Show on standard error how far the restore is: statements, the bytes of the "
     "file read (of its size, with the share done and the ETA, when FILE is a "
     "regular file), tables, rates and elapsed time. Without a value a status line "
     "redrawn in place on a terminal, else a line every 10 seconds; =N a line every "
     "N seconds; =json or =json:N one JSON object a line. Ends with a summary line.",
     NOVAR, nullptr, VAR_STR, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    CLIENT_OPTION_PROTOCOL,
    OPT_BOOL("require-complete", OPT_REQUIRE_COMPLETE,
             "Refuse to start on a dump file that does not end with its \"-- Dump "
             "completed\" line (a dump cut short); checked before anything is sent "
             "when FILE is a regular file.",
             opt_require_complete, 0),
    CLIENT_OPTION_SOCKET(g_restore),
    CLIENT_OPTION_SSL_MODE,
    CLIENT_OPTIONS_SSL_FILES(g_restore),
    CLIENT_OPTION_TLS_VERSION(g_restore,
                              "TLS version to use, permitted values are: TLSv1.2, TLSv1.3"),
    CLIENT_OPTION_SERVER_PUBLIC_KEY_PATH(g_restore),
    OPT_BOOL("get-server-public-key", OPT_GET_SERVER_PUBLIC_KEY, "Get server public key",
             opt_get_server_public_key, 0),
    CLIENT_OPTION_USER(g_restore),
    OPT_BOOL("verbose", 'v', "Print what is done, and a summary at the end.", opt_verbose, 0),
    OPT_ACTION("version", 'V', "Output version information and exit."),
    CLIENT_OPTIONS_AUTH_PLUGINS(g_restore),
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};

#undef VAR
#undef NOVAR
#undef OPT_BOOL
#undef OPT_STR
#undef OPT_ACTION

// Runs at the end of main() and before the callback's exit(). It must come after the restore
// itself, because the FILE name is taken from the argument vector released here. Clearing the
// pointer makes a second call skip the release.
void free_restore_settings() {
  clear_client_password(g_restore);
  if (g_restore.defaults_argv) {
    free_defaults(g_restore.defaults_argv);
    g_restore.defaults_argv = nullptr;
  }
}

void restore_print_version() {
  printf("%s  Ver %s for linux (x86_64)\n", vq_progname, NUVRARESTORE_VERSION);
}

static void print_usage_line() { printf("Usage: %s [OPTIONS] [FILE]\n", vq_progname); }

void restore_usage() {
  restore_print_version();
  puts("Copyright (c) 2026, the Nuvra authors. All rights reserved.\n");
  puts("Restores a dump written by nuvradump (SQL text, plain or compressed with gzip or\n"
       "zstd) from FILE or standard input into a Nuvra server. Every statement in the\n"
       "file runs with your privileges: restore only dumps you trust.");
  print_usage_line();
  fflush(stdout);
  print_defaults("vq", restore_default_groups);
  vq_print_help(restore_long_options);
  vq_print_variables(restore_long_options);
  fflush(stdout);
}

namespace {

// Negative so that it can't be mistaken for an exit status: main() starts the restore only when
// the status is below 0.
constexpr int kContinue = -1;

// Replaces the password, wiping the old one.
void set_password(const char *value) {
  clear_client_password(g_restore);
  // The copy can fail and leave opt_password null, so callers that passed a value test the field
  // afterwards.
  if (value) g_restore.opt_password = vq_strdup(value, MYF(0));
}

// Returns kContinue to go on parsing, or the status the program should exit with. Options that
// need nothing beyond their stored value fall through to the default case.
int restore_one_option(int optid, const vq_option *opt, char *argument) {
  if (handle_client_connection_option(g_restore, optid, opt, argument)) return kContinue;
  switch (optid) {
    case 'p':
      // The enabled and disabled markers are compared by address, not by text, so a password that
      // happens to have the same characters as a marker is still taken as a password. Disabling
      // the option means an empty password and no prompt.
      if (argument == disabled_vq_option) {
        set_password("");
        g_restore.tty_password = false;
      } else if (argument && argument != enabled_vq_option) {
        set_password(argument);
        if (!g_restore.opt_password) return RESTORE_NO_MEMORY;
        // Out of sight of process listings.
        if (*argument) {
          // Done after set_password() has made its copy. With "abc" the argument becomes "xxx" and
          // is then cut to "x", which hides the length as well. An empty argument is skipped
          // because index 1 would lie past its terminator.
          for (char *c = argument; *c; ++c) *c = 'x';
          argument[1] = '\0';
        }
        // The last use wins: a value given here cancels a prompt asked for earlier, for example by
        // an option file.
        g_restore.tty_password = false;
      } else {
        // Only noted here. The prompt waits until parsing is over, so a later option can still
        // cancel it and repeated options ask once.
        g_restore.tty_password = true;
      }
      break;
    case OPT_PROGRESS:
      // A bare --progress is passed on as null, and the disabled form as the second argument;
      // other values go through as text to be parsed.
      if (!parse_progress_option(argument == enabled_vq_option ? nullptr : argument,
                                 argument == disabled_vq_option, &g_restore.progress)) {
        fprintf(stderr,
                "%s: Invalid value for --progress: '%s'; use auto, a number of seconds "
                "from 1 to 86400, json or json:SECONDS.\n",
                vq_progname, argument);
        return RESTORE_USAGE;
      }
      break;
    case '?':
      restore_usage();
      return RESTORE_OK;
    case 'V':
      restore_print_version();
      return RESTORE_OK;
    default:
      break;
  }
  return kContinue;
}

// Called by handle_options() for the options it parses. A final status ends the process right
// here, so main() never gets to its own cleanup and the settings must be freed first. The only
// value returned is therefore false, meaning go on.
bool restore_get_one_option(int optid, const vq_option *opt, char *argument) {
  int status = restore_one_option(optid, opt, argument);
  if (status != kContinue) {
    fflush(stdout);
    free_restore_settings();
    exit(status);
  }
  return false;
}

}  // namespace

// Returns kContinue when the restore should start, otherwise the exit status. Option files are
// merged first, then options are parsed and checked, and the password prompt comes last, so that a
// bad command line fails without asking for one.
int restore_get_options(int *argc, char ***argv, const char **file) {
  restore_settings &r = g_restore;
  vq_getopt_use_args_separator = true;
  int load_error = load_defaults("vq", restore_default_groups, argc, argv);
  vq_getopt_use_args_separator = false;
  if (load_error) return RESTORE_USAGE;
  // Saved before handle_options() moves *argv on to the remaining arguments, since free_defaults()
  // needs the vector as load_defaults() returned it. The callback's exit path relies on it being
  // set by then too.
  r.defaults_argv = *argv;

  if (int ho_error = handle_options(argc, argv, restore_long_options, restore_get_one_option))
    return ho_error;

  // With a null handle these set the client library's process-wide limits, not those of one
  // connection. They have to be in place before the first connection opens, and the worker
  // connections get them as well.
  if (nuvra_options(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &r.opt_max_allowed_packet) ||
      nuvra_options(nullptr, NUVRA_OPT_NET_BUFFER_LENGTH, &r.opt_net_buffer_length))
    return RESTORE_USAGE;

  // An unknown character set name is refused here, before any connection is tried.
  if (r.opt_default_character_set &&
      !get_charset_by_csname(r.opt_default_character_set, CS_PRIMARY, MYF(VQ_REPORT_ERRORS)))
    return RESTORE_USAGE;

  // Only non-option arguments are left by now, with the program name gone. One is the dump's path,
  // none leaves *file null, which dump_input::open() reads as standard input, and two or more are
  // an error.
  if (*argc > 1) {
    print_usage_line();
    printf("For more options, use %s --help\n", vq_progname);
    return RESTORE_USAGE;
  }
  *file = *argc == 1 ? (*argv)[0] : nullptr;

  if (r.tty_password) {
    char *typed = get_tty_password("Enter password: ");
    if (!typed) return RESTORE_NO_MEMORY;
    set_password(typed);
    memset(typed, 0, strlen(typed));
    free(typed);
    // Null here means the copy failed. Pressing Enter at the prompt gives an empty string, which
    // is not null and is accepted.
    if (!r.opt_password) return RESTORE_NO_MEMORY;
  }
  return kContinue;
}
