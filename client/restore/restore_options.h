#ifndef CLIENT_RESTORE_RESTORE_OPTIONS_H
#define CLIENT_RESTORE_RESTORE_OPTIONS_H

// The restore program's command line: its option table (also the source of
// its manual page and completion), the option-file groups, the callback and
// the start-up up to final settings.

#include "vq_getopt.h"

// The option table in --help order, ended by a record with a null name.
extern vq_option restore_long_options[];

// The option-file groups read, null-terminated: [nuvrarestore], [client].
extern const char *restore_default_groups[];

// Reads the option files, the login-path file and the command line into
// g_restore, checks them and prompts for the password when asked. On
// success returns -1 and leaves *file at the one positional argument (null:
// standard input). Otherwise returns the exit status (0 after --help or
// --version). The caller releases everything with free_restore_settings().
int restore_get_options(int *argc, char ***argv, const char **file);

void restore_usage();
void restore_print_version();

#endif
