#ifndef CLIENT_RESTORE_RESTORE_SETTINGS_H
#define CLIENT_RESTORE_RESTORE_SETTINGS_H

// Every setting of the restore program. One instance, g_restore, which the
// option engine writes into (the option table points at its fields) and the
// run reads; only the option callback and main change it. Texts of VAR_STR
// options point into the merged argument vector (defaults_argv), which lives
// until free_restore_settings().

#include "nuvra.h"
#include "progress_option.h"

#define NUVRARESTORE_VERSION "1.0"

// Exit statuses of the restore program.
enum restore_status : int {
  RESTORE_OK = 0,
  RESTORE_USAGE = 1,        // bad options or settings
  RESTORE_SERVER = 2,       // could not connect, or a statement failed (also with --force)
  RESTORE_INCOMPLETE = 3,   // all applied, but the dump lacks its "-- Dump completed" line
  RESTORE_NO_MEMORY = 4,
  RESTORE_INPUT = 5,        // the input could not be read (I/O, corrupt or cut compressed data)
  RESTORE_REFUSED = 6,      // not a dump it can apply (binary, XML), or incomplete with --require-complete
};

struct restore_settings {
  char **defaults_argv = nullptr;  // merged option vector, freed at the end
  char *password = nullptr;        // owned (vq_malloc); null: none given
  bool tty_password = false;
  bool ssl_mode_set_explicitly = false;
  unsigned int ssl_mode = SSL_MODE_PREFERRED;
  unsigned int protocol = 0;
  bool using_enable_cleartext_plugin = false;

  char *opt_host = nullptr;
  char *opt_user = nullptr;
  unsigned int opt_port = 0;
  char *opt_socket = nullptr;
  char *opt_database = nullptr;
  char *opt_bind_address = nullptr;
  char *opt_character_sets_dir = nullptr;
  char *opt_default_character_set = nullptr;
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
  unsigned long opt_max_allowed_packet = 1073741824UL;
  unsigned long opt_net_buffer_length = 1047552UL;
  bool opt_force = false;
  bool opt_require_complete = false;
  bool opt_verbose = false;
  unsigned int opt_jobs = 1;
  progress_option progress;   // --progress
};

extern restore_settings g_restore;

// Wipes and frees the password, releases the merged vector. Safe to call
// more than once.
void free_restore_settings();

#endif
