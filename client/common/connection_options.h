#ifndef CLIENT_COMMON_CONNECTION_OPTIONS_H
#define CLIENT_COMMON_CONNECTION_OPTIONS_H

// The connection settings every client program takes from its command line
// (TLS, transport, character set, authentication) and their hand-over to a
// connection handle.

#include "nuvra.h"

// The connection options as the option engine stores them: a program's own
// settings record derives from it, so that its option table points at these
// fields and its option callback fills the rest. Texts of VAR_STR options
// point into the program's merged argument vector; opt_password alone is
// owned (vq_malloc), wiped and released by clear_client_password().
struct client_connection_fields {
  char *opt_host = nullptr;
  char *opt_user = nullptr;
  unsigned int opt_port = 0;
  char *opt_socket = nullptr;
  char *opt_bind_address = nullptr;
  char *opt_character_sets_dir = nullptr;
  bool opt_compress = false;
  char *opt_ssl_ca = nullptr;
  char *opt_ssl_capath = nullptr;
  char *opt_ssl_cert = nullptr;
  char *opt_ssl_cipher = nullptr;
  char *opt_ssl_key = nullptr;
  char *opt_ssl_crl = nullptr;
  char *opt_ssl_crlpath = nullptr;
  char *opt_tls_version = nullptr;
  char *opt_server_public_key_path = nullptr;
  bool opt_get_server_public_key = false;
  char *opt_plugin_dir = nullptr;
  char *opt_default_auth = nullptr;
  bool opt_enable_cleartext_plugin = false;

  // ---- Kept by the option callback ----------------------------------------
  char *opt_password = nullptr;       // owned; null: none given
  bool tty_password = false;          // prompt for the password after parsing
  bool ssl_mode_set_explicitly = false;
  unsigned int opt_ssl_mode = SSL_MODE_PREFERRED;  // enum nuvra_ssl_mode
  unsigned int opt_protocol = 0;      // 0 none, 1 TCP, 2 SOCKET, 3 PIPE, 4 MEMORY
  bool using_opt_enable_cleartext_plugin = false;
};

// Wipes the password's bytes and releases it; null afterwards. Safe to call
// more than once.
void clear_client_password(client_connection_fields &c);

// Hands every setting to the handle, in the order the library expects them
// (TLS before the transport, attributes last). warn: print to standard error
// what is doubtful about the settings (a CA given without a verifying mode).
// charset_name: the connection's character set; program_name: the
// program_name connection attribute. Every text is borrowed for the call
// only (the library copies them).
void set_client_connection_options(const client_connection_fields &c, const char *charset_name,
                                   const char *program_name, NUVRA *h, bool warn);

#endif
