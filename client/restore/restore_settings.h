#ifndef CLIENT_RESTORE_RESTORE_SETTINGS_H
#define CLIENT_RESTORE_RESTORE_SETTINGS_H

// Every setting of the restore program. One instance, g_restore, which the
// option engine writes into (the option table points at its fields) and the
// run reads; only the option callback and main change it. Texts of VAR_STR
// options point into the merged argument vector (defaults_argv), which lives
// until free_restore_settings().

#include "connection_options.h"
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

// The connection options (host, user, TLS, the password ...) are the fields
// every client program shares (connection_options.h).
struct restore_settings : client_connection_fields {
  char **defaults_argv = nullptr;  // merged option vector, freed at the end
  char *opt_database = nullptr;
  char *opt_default_character_set = nullptr;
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
