#ifndef CLIENT_RESTORE_RESTORE_RUN_H
#define CLIENT_RESTORE_RESTORE_RUN_H

// One restore: reads the dump, checks that it is SQL text, connects, sends
// its statements in order (or, with --jobs, the rows of different tables on
// several connections) and reports failures, the count of failures under
// --force and an incomplete dump. Returns the exit status (restore_status).

struct restore_settings;

int run_restore(const restore_settings &s, const char *file);

#endif
