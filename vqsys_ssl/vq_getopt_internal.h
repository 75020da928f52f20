#ifndef VQSYS_SSL_VQ_GETOPT_INTERNAL_H
#define VQSYS_SSL_VQ_GETOPT_INTERNAL_H

// Internals of the option engine and the option-file layer shared between
// their units, plus the few hooks their unit tests need.

#include <cstdio>

#include "vq_getopt.h"

// Forgets that the command-line password warning was printed.
void vq_getopt_reset_password_warning();

// Replaces the fixed system entries at the front of the option-file search
// list (normally the system directory, its nuvra/ subdirectory and the
// installation's etc/ directory) by the null-terminated list `dirs`; null
// restores them. The copies are kept by the layer. For tests, which must not
// read the machine's own option files.
void vq_defaults_set_system_dirs(const char *const *dirs);

// Returns the option-file layer to its state at process start: clears
// defaults_already_read and the remembered file names, suffix and login path.
void vq_defaults_reset_state();

// Reads the next record of a login-path file into `buf` (`size` bytes) as
// one zero-terminated option-file line. `at_start` is true for the first
// call on a file. Returns false at the end of the usable records (also on a
// bad record). Defined by the login-path unit.
bool vq_login_file_read_line(FILE *fp, bool at_start, char *buf, size_t size);

// Forgets (and wipes) what the login-path unit keeps for `fp`; called before
// a login-path file is closed, however its reading ended.
void vq_login_file_close(FILE *fp);

#endif  // VQSYS_SSL_VQ_GETOPT_INTERNAL_H
