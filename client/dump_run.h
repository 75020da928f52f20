#ifndef CLIENT_DUMP_RUN_H
#define CLIENT_DUMP_RUN_H

// The dump phase of one run: connect and prepare the session, write the
// header, take the consistency steps, dump what was selected, write the
// footer, disconnect and release everything.
//
// Called by main once the command line and option files have been parsed and
// checked. argc/argv are the positional arguments only (database and table
// names); they stay valid for the whole call. Returns the exit status of the
// run (the first error reported, 0 when none). On return every resource of the
// run has been released.
int run_dump_phase(int argc, char **argv);

#endif
