// The restore program's option table, its callback and the start-up.

#include "restore_options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "m_ctype.h"
#include "nuvra.h"
#include "restore_settings.h"
#include "typelib.h"
#include "vq_sys.h"

restore_settings g_restore;

const char *restore_default_groups[] = {"nuvrarestore", "client", nullptr};

namespace {

enum restore_option_id {
  OPT_CHARSETS_DIR = 256,
  OPT_DEFAULT_CHARSET,
  OPT_BIND_ADDRESS,
  OPT_MAX_ALLOWED_PACKET,
  OPT_NET_BUFFER_LENGTH,
  OPT_PROTOCOL,
  OPT_SSL_MODE,
  OPT_SSL_CA,
  OPT_SSL_CAPATH,
  OPT_SSL_CERT,
  OPT_SSL_CIPHER,
  OPT_SSL_KEY,
  OPT_SSL_CRL,
  OPT_SSL_CRLPATH,
  OPT_TLS_VERSION,
  OPT_SERVER_PUBLIC_KEY,
  OPT_GET_SERVER_PUBLIC_KEY,
  OPT_PLUGIN_DIR,
  OPT_DEFAULT_AUTH,
  OPT_ENABLE_CLEARTEXT_PLUGIN,
  OPT_REQUIRE_COMPLETE,
  OPT_JOBS,
  OPT_PROGRESS,
};

const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
TYPELIB protocol_typelib = {4, "", protocol_names, nullptr};

const char *ssl_mode_names[] = {"DISABLED", "PREFERRED", "REQUIRED", "VERIFY_CA",
                                "VERIFY_IDENTITY", nullptr};
TYPELIB ssl_mode_typelib = {5, "", ssl_mode_names, nullptr};

}  // namespace

#define VAR(field) &g_restore.field, &g_restore.field
#define NOVAR nullptr, nullptr
#define OPT_BOOL(name, id, help, field, def) \
  {name, id, help, VAR(field), nullptr, VAR_BOOL, NO_ARG, def, 0, 0, 0, 0, nullptr}
#define OPT_BOOL_OPT(name, id, help, field, def) \
  {name, id, help, VAR(field), nullptr, VAR_BOOL, OPT_ARG, def, 0, 0, 0, 0, nullptr}
#define OPT_STR(name, id, help, field) \
  {name, id, help, VAR(field), nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr}
#define OPT_STR_ACTION(name, id, help) \
  {name, id, help, NOVAR, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr}
#define OPT_ACTION(name, id, help) \
  {name, id, help, NOVAR, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0, nullptr}

vq_option restore_long_options[] = {
    OPT_STR("bind-address", OPT_BIND_ADDRESS, "IP address to bind to.", opt_bind_address),
    OPT_STR("character-sets-dir", OPT_CHARSETS_DIR, "Directory for character set files.",
            opt_character_sets_dir),
    OPT_BOOL("compress", 'C', "Use compression in server/client protocol.", opt_compress, 0),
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
    OPT_STR("host", 'h', "Connect to host.", opt_host),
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
    {"password", 'p',
     "Password to use when connecting to server. If password is not given it's "
     "solicited on the tty.",
     NOVAR, nullptr, VAR_PASSWORD, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"port", 'P', "Port number to use for connection.", VAR(opt_port), nullptr, VAR_UINT,
     REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    {"progress", OPT_PROGRESS,
     "Show on standard error how far the restore is: statements, the bytes of the "
     "file read (of its size, with the share done and the ETA, when FILE is a "
     "regular file), tables, rates and elapsed time. Without a value a status line "
     "redrawn in place on a terminal, else a line every 10 seconds; =N a line every "
     "N seconds; =json or =json:N one JSON object a line. Ends with a summary line.",
     NOVAR, nullptr, VAR_STR, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    OPT_STR_ACTION("protocol", OPT_PROTOCOL,
                   "The protocol to use for connection (tcp, socket, pipe, memory)."),
    OPT_BOOL("require-complete", OPT_REQUIRE_COMPLETE,
             "Refuse to start on a dump file that does not end with its \"-- Dump "
             "completed\" line (a dump cut short); checked before anything is sent "
             "when FILE is a regular file.",
             opt_require_complete, 0),
    OPT_STR("socket", 'S', "The socket file to use for connection.", opt_socket),
    OPT_STR_ACTION("ssl-mode", OPT_SSL_MODE, "SSL connection mode."),
    OPT_STR("ssl-ca", OPT_SSL_CA, "CA file in PEM format.", opt_ssl_ca),
    OPT_STR("ssl-capath", OPT_SSL_CAPATH, "CA directory.", opt_ssl_capath),
    OPT_STR("ssl-cert", OPT_SSL_CERT, "X509 cert in PEM format.", opt_ssl_cert),
    OPT_STR("ssl-cipher", OPT_SSL_CIPHER, "SSL cipher to use.", opt_ssl_cipher),
    OPT_STR("ssl-key", OPT_SSL_KEY, "X509 key in PEM format.", opt_ssl_key),
    OPT_STR("ssl-crl", OPT_SSL_CRL, "Certificate revocation list.", opt_ssl_crl),
    OPT_STR("ssl-crlpath", OPT_SSL_CRLPATH, "Certificate revocation list path.",
            opt_ssl_crlpath),
    OPT_STR("tls-version", OPT_TLS_VERSION, "TLS version to use, permitted values are: TLSv1.2, TLSv1.3",
            opt_tls_version),
    OPT_STR("server-public-key-path", OPT_SERVER_PUBLIC_KEY,
            "File path to the server public RSA key in PEM format.", opt_server_public_key_path),
    OPT_BOOL("get-server-public-key", OPT_GET_SERVER_PUBLIC_KEY, "Get server public key",
             opt_get_server_public_key, 0),
    OPT_STR("user", 'u', "User for login if not current user.", opt_user),
    OPT_BOOL("verbose", 'v', "Print what is done, and a summary at the end.", opt_verbose, 0),
    OPT_ACTION("version", 'V', "Output version information and exit."),
    OPT_STR("plugin_dir", OPT_PLUGIN_DIR, "Directory for client-side plugins.", opt_plugin_dir),
    OPT_STR("default_auth", OPT_DEFAULT_AUTH,
            "Default authentication client-side plugin to use.", opt_default_auth),
    OPT_BOOL_OPT("enable_cleartext_plugin", OPT_ENABLE_CLEARTEXT_PLUGIN,
                 "Enable/disable the clear text authentication plugin.",
                 opt_enable_cleartext_plugin, 0),
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0, nullptr}};

#undef VAR
#undef NOVAR
#undef OPT_BOOL
#undef OPT_BOOL_OPT
#undef OPT_STR
#undef OPT_STR_ACTION
#undef OPT_ACTION

void free_restore_settings() {
  if (g_restore.password) {
    volatile char *p = g_restore.password;
    while (*p) *p++ = '\0';
    vq_free(g_restore.password);
    g_restore.password = nullptr;
  }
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

constexpr int kContinue = -1;

// Replaces the password, wiping the old one.
void set_password(const char *value) {
  if (g_restore.password) {
    volatile char *p = g_restore.password;
    while (*p) *p++ = '\0';
    vq_free(g_restore.password);
    g_restore.password = nullptr;
  }
  if (value) g_restore.password = vq_strdup(value, MYF(0));
}

int restore_one_option(int optid, const vq_option *opt, char *argument) {
  switch (optid) {
    case 'p':
      if (argument == disabled_vq_option) {
        set_password("");
        g_restore.tty_password = false;
      } else if (argument && argument != enabled_vq_option) {
        set_password(argument);
        if (!g_restore.password) return RESTORE_NO_MEMORY;
        // Out of sight of process listings.
        if (*argument) {
          for (char *c = argument; *c; ++c) *c = 'x';
          argument[1] = '\0';
        }
        g_restore.tty_password = false;
      } else {
        g_restore.tty_password = true;
      }
      break;
    case OPT_PROTOCOL:
      g_restore.protocol = find_type_or_exit(argument, &protocol_typelib, opt->name);
      break;
    case OPT_SSL_MODE:
      g_restore.ssl_mode = find_type_or_exit(argument, &ssl_mode_typelib, opt->name);
      g_restore.ssl_mode_set_explicitly = true;
      break;
    case OPT_SSL_CA:
    case OPT_SSL_CAPATH:
      if (!g_restore.ssl_mode_set_explicitly) g_restore.ssl_mode = SSL_MODE_VERIFY_CA;
      break;
    case OPT_ENABLE_CLEARTEXT_PLUGIN:
      g_restore.using_enable_cleartext_plugin = true;
      break;
    case OPT_PROGRESS:
      if (!parse_progress_option(argument == enabled_vq_option ? nullptr : argument,
                                 argument == disabled_vq_option, &g_restore.progress)) {
        fprintf(stderr,
                "%s: Invalid value for --progress: '%s'; use auto, a number of seconds "
                "from 1 to 86400, json or json:SECONDS.\n",
                vq_progname, argument);
        return RESTORE_USAGE;
      }
      break;
    case OPT_CHARSETS_DIR:
      charsets_dir = g_restore.opt_character_sets_dir;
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

int restore_get_options(int *argc, char ***argv, const char **file) {
  restore_settings &r = g_restore;
  vq_getopt_use_args_separator = true;
  int load_error = load_defaults("vq", restore_default_groups, argc, argv);
  vq_getopt_use_args_separator = false;
  if (load_error) return RESTORE_USAGE;
  r.defaults_argv = *argv;

  if (int ho_error = handle_options(argc, argv, restore_long_options, restore_get_one_option))
    return ho_error;

  if (nuvra_options(nullptr, NUVRA_OPT_MAX_ALLOWED_PACKET, &r.opt_max_allowed_packet) ||
      nuvra_options(nullptr, NUVRA_OPT_NET_BUFFER_LENGTH, &r.opt_net_buffer_length))
    return RESTORE_USAGE;

  if (r.opt_default_character_set &&
      !get_charset_by_csname(r.opt_default_character_set, CS_PRIMARY, MYF(VQ_REPORT_ERRORS)))
    return RESTORE_USAGE;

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
    if (!r.password) return RESTORE_NO_MEMORY;
  }
  return kContinue;
}
