#ifndef CLIENT_DUMP_PHASE_H
#define CLIENT_DUMP_PHASE_H

// The dump phase: drives one run (dump_run.h) from connecting to the
// footer, and ties the run to the error policy (dump_errors.h) and the
// output stream (dump_file.h), which call nothing above them.

struct dump_run;

// Prepares the process for a run: the error policy is bound to run with
// its hooks (the run's worker threads settle, hold a message and stop
// through row_workers.h; the end closes the connection, flushes the output
// and releases the run and the settings record), a buffer of the output
// stream that cannot grow reports through die, a closed pipe on the output
// comes back as EPIPE instead of a signal, and running out of memory
// anywhere ends the run through the policy with "Out of memory" and
// status 4. For the calling thread, which becomes the run's main thread.
void start_dump_run(dump_run &run);

// The dump phase of one run: connect and prepare the session, write the
// header, take the consistency steps, dump what was selected, write the
// footer, disconnect and release everything.
//
// Called by main once the command line and option files have been parsed and
// checked into g_dump. argc/argv are the positional arguments only (database
// and table names); they stay valid for the whole call. Returns the exit
// status of the run (the first error reported, 0 when none). On return every
// resource of the run has been released.
int run_dump_phase(int argc, char **argv);

#endif
