#ifndef CLIENT_COMMON_CONNECTION_OPTION_TABLE_H
#define CLIENT_COMMON_CONNECTION_OPTION_TABLE_H

// The option-table entries of the connection options every client program
// takes, and their handling in a program's option callback. A program puts
// the entries into its own table where its --help lists them (the macros
// take the settings record the entries point into, a program's one instance
// deriving from client_connection_fields) and hands every option to
// handle_client_connection_option before its own switch.
//
// The codes of these options start at 1024; a program's own codes stay below
// (CLIENT_CONNECTION_OPTION_FIRST).

#include "connection_options.h"
#include "vq_getopt.h"

enum client_connection_option_id : int {
  CLIENT_CONNECTION_OPTION_FIRST = 1024,
  OPT_CHARSETS_DIR = CLIENT_CONNECTION_OPTION_FIRST,
  OPT_BIND_ADDRESS,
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
  OPT_PLUGIN_DIR,
  OPT_DEFAULT_AUTH,
  OPT_ENABLE_CLEARTEXT_PLUGIN,
};

#define CLIENT_OPTION_VAR_(rec, field) &(rec).field, &(rec).field
#define CLIENT_OPTION_STR_(name, id, help, rec, field)                                   \
  {name, id, help, CLIENT_OPTION_VAR_(rec, field), nullptr, VAR_STR, REQUIRED_ARG, 0, 0, \
   0, 0, 0, nullptr}
#define CLIENT_OPTION_ACTION_(name, id, help) \
  {name, id, help, nullptr, nullptr, nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr}

#define CLIENT_OPTION_BIND_ADDRESS(rec) \
  CLIENT_OPTION_STR_("bind-address", OPT_BIND_ADDRESS, "IP address to bind to.", rec, \
                     opt_bind_address)
#define CLIENT_OPTION_CHARACTER_SETS_DIR(rec)                                         \
  CLIENT_OPTION_STR_("character-sets-dir", OPT_CHARSETS_DIR,                          \
                     "Directory for character set files.", rec, opt_character_sets_dir)
#define CLIENT_OPTION_COMPRESS(rec)                                                   \
  {"compress", 'C', "Use compression in server/client protocol.",                     \
   CLIENT_OPTION_VAR_(rec, opt_compress), nullptr, VAR_BOOL, NO_ARG, 0, 0, 0, 0, 0, nullptr}
#define CLIENT_OPTION_HOST(rec) \
  CLIENT_OPTION_STR_("host", 'h', "Connect to host.", rec, opt_host)
#define CLIENT_OPTION_PASSWORD                                                        \
  {"password", 'p',                                                                   \
   "Password to use when connecting to server. If password is not given it's "        \
   "solicited on the tty.",                                                           \
   nullptr, nullptr, nullptr, VAR_PASSWORD, OPT_ARG, 0, 0, 0, 0, 0, nullptr}
#define CLIENT_OPTION_PORT(rec)                                                       \
  {"port", 'P', "Port number to use for connection.", CLIENT_OPTION_VAR_(rec, opt_port), \
   nullptr, VAR_UINT, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr}
#define CLIENT_OPTION_PROTOCOL                                                        \
  CLIENT_OPTION_ACTION_("protocol", OPT_PROTOCOL,                                     \
                        "The protocol to use for connection (tcp, socket, pipe, memory).")
#define CLIENT_OPTION_SOCKET(rec)                                                     \
  CLIENT_OPTION_STR_("socket", 'S', "The socket file to use for connection.", rec,   \
                     opt_socket)
#define CLIENT_OPTION_SSL_MODE \
  CLIENT_OPTION_ACTION_("ssl-mode", OPT_SSL_MODE, "SSL connection mode.")
// --ssl-ca to --ssl-crlpath, in this order.
#define CLIENT_OPTIONS_SSL_FILES(rec)                                                       \
  CLIENT_OPTION_STR_("ssl-ca", OPT_SSL_CA, "CA file in PEM format.", rec, opt_ssl_ca),      \
      CLIENT_OPTION_STR_("ssl-capath", OPT_SSL_CAPATH, "CA directory.", rec, opt_ssl_capath), \
      CLIENT_OPTION_STR_("ssl-cert", OPT_SSL_CERT, "X509 cert in PEM format.", rec,         \
                         opt_ssl_cert),                                                     \
      CLIENT_OPTION_STR_("ssl-cipher", OPT_SSL_CIPHER, "SSL cipher to use.", rec,           \
                         opt_ssl_cipher),                                                   \
      CLIENT_OPTION_STR_("ssl-key", OPT_SSL_KEY, "X509 key in PEM format.", rec,            \
                         opt_ssl_key),                                                      \
      CLIENT_OPTION_STR_("ssl-crl", OPT_SSL_CRL, "Certificate revocation list.", rec,       \
                         opt_ssl_crl),                                                      \
      CLIENT_OPTION_STR_("ssl-crlpath", OPT_SSL_CRLPATH, "Certificate revocation list path.", \
                         rec, opt_ssl_crlpath)
// The --tls-version help names the versions the program accepts.
#define CLIENT_OPTION_TLS_VERSION(rec, help) \
  CLIENT_OPTION_STR_("tls-version", OPT_TLS_VERSION, help, rec, opt_tls_version)
#define CLIENT_OPTION_SERVER_PUBLIC_KEY_PATH(rec)                                    \
  CLIENT_OPTION_STR_("server-public-key-path", OPT_SERVER_PUBLIC_KEY,                \
                     "File path to the server public RSA key in PEM format.", rec,   \
                     opt_server_public_key_path)
#define CLIENT_OPTION_USER(rec) \
  CLIENT_OPTION_STR_("user", 'u', "User for login if not current user.", rec, opt_user)
// --plugin_dir, --default_auth, --enable_cleartext_plugin, in this order.
#define CLIENT_OPTIONS_AUTH_PLUGINS(rec)                                                    \
  CLIENT_OPTION_STR_("plugin_dir", OPT_PLUGIN_DIR, "Directory for client-side plugins.", rec, \
                     opt_plugin_dir),                                                       \
      CLIENT_OPTION_STR_("default_auth", OPT_DEFAULT_AUTH,                                  \
                         "Default authentication client-side plugin to use.", rec,          \
                         opt_default_auth),                                                 \
      {"enable_cleartext_plugin", OPT_ENABLE_CLEARTEXT_PLUGIN,                              \
       "Enable/disable the clear text authentication plugin.",                              \
       CLIENT_OPTION_VAR_(rec, opt_enable_cleartext_plugin), nullptr, VAR_BOOL, OPT_ARG, 0, \
       0, 0, 0, 0, nullptr}

// Does what the option callback does for one of the options above
// (--protocol, --ssl-mode, the TLS mode --ssl-ca and --ssl-capath imply,
// --enable_cleartext_plugin, --character-sets-dir); a bad --protocol or
// --ssl-mode value ends the program as the option engine does. Returns
// false when optid is none of them (nothing done). The password is the
// program's own: how it blanks the value on the command line differs.
bool handle_client_connection_option(client_connection_fields &c, int optid,
                                     const vq_option *opt, const char *argument);

#endif
