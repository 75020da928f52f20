#ifndef CLIENT_COMMON_CONNECTION_OPTIONS_H
#define CLIENT_COMMON_CONNECTION_OPTIONS_H

// The connection settings every client program takes from its command line
// (TLS, transport, character set, authentication) and their hand-over to a
// connection handle. A program fills the record from its own settings; the
// texts are borrowed for the call only (the library copies them).

#include "nuvra.h"

struct client_connection_settings {
  bool compress = false;
  unsigned int ssl_mode = SSL_MODE_PREFERRED;  // enum nuvra_ssl_mode
  bool ssl_mode_set_explicitly = false;
  const char *ssl_ca = nullptr;
  const char *ssl_capath = nullptr;
  const char *ssl_cert = nullptr;
  const char *ssl_cipher = nullptr;
  const char *ssl_key = nullptr;
  const char *ssl_crl = nullptr;
  const char *ssl_crlpath = nullptr;
  const char *tls_version = nullptr;
  unsigned int protocol = 0;  // 0: the library's choice
  const char *bind_address = nullptr;
  const char *charset_name = nullptr;
  const char *plugin_dir = nullptr;
  const char *default_auth = nullptr;
  bool using_enable_cleartext_plugin = false;
  bool enable_cleartext_plugin = false;
  const char *server_public_key_path = nullptr;
  bool get_server_public_key = false;
  const char *program_name = nullptr;  // the program_name connection attribute
};

// Hands every setting to the handle, in the order the library expects them
// (TLS before the transport, attributes last). warn: print to standard error
// what is doubtful about the settings (a CA given without a verifying mode).
void set_client_connection_options(const client_connection_settings &s, NUVRA *h, bool warn);

#endif
