#ifndef CLIENT_SESSION_H
#define CLIENT_SESSION_H

// The run's one server connection: opening it with every connection setting,
// preparing the session (SQL mode, UTC time, no automatic reconnect), the
// result character-set switch the object dumpers use around CREATE
// statements, the binary-logging lines of the dump text, and the server
// version thresholds the driver tests. The state all this keeps lives in the
// run (dump_run.h).

#include "nuvra.h"

struct dump_run;

// Server version numbers (major * 10000 + minor * 100 + patch) that the dump
// compares with; each feature needs a server strictly above its value.
enum server_version_threshold : unsigned long {
  SERVER_ABOVE_4_0 = 40099,        // charset switching, SET NAMES, snapshot with coordinates
  SERVER_ABOVE_5_0_2 = 50002,      // information_schema skipped, never locked
  SERVER_ABOVE_5_0_8 = 50008,      // triggers and routines
  SERVER_ABOVE_5_1_5 = 50105,      // events
  SERVER_ABOVE_5_4_99 = 50499,     // per-table savepoint of --single-transaction
  SERVER_ABOVE_5_5_2 = 50502,      // performance_schema skipped, never locked
  SERVER_ABOVE_5_7_6 = 50706,      // sys skipped by --all-databases
};

// True when the run's connected server has a version number greater than
// threshold. False without a connection.
bool server_version_above(const dump_run &run, unsigned long threshold);

// Opens the run's connection on run.nuvra_connection with all connection
// settings and prepares the session. On success run.nuvra points to the
// handle and 0 is returned. On failure the error has been reported through
// the policy (status 2) and 1 is returned; run.nuvra is null when the
// connect itself failed, or the connected handle when a session statement
// failed (the caller ends the run and closes it).
// host, user, password may be null; they are copied by the library.
int connect_to_db(dump_run &run, const char *host, const char *user, const char *password);

// Sends "SET SESSION character_set_results = '<charset_name>'" on the run's
// connection by nuvra_real_query. Returns 0 on success or when switching is
// not supported (nothing sent), the query's non-zero result otherwise (not
// reported).
int switch_character_set_results(const dump_run &run, const char *charset_name);

// switch_character_set_results, a failure reported through DB_error ("when
// setting the result character set"). Returns false after such a failure.
bool switch_results_checked(const dump_run &run, const char *charset_name);

// Keeps the session's result character set at "binary" while an object
// dumper reads CREATE statements, and puts the dump's (default_charset)
// back however the dumper ends: finish() reports a failure, the destructor
// only keeps later statements of a forced run from getting binary results
// (the failure that ended the dump has been reported).
class binary_results {
 public:
  explicit binary_results(const dump_run &run) : run_(run) {}
  binary_results(const binary_results &) = delete;
  binary_results &operator=(const binary_results &) = delete;
  ~binary_results();

  // Both return false after a reported failure.
  bool start();
  bool finish();

 private:
  const dump_run &run_;
  bool active_ = false;
};

// Writes into the run's dump output the lines that turn the restoring
// session's binary logging off (on false) or restore it (on true); each only
// when it changes the state (off once before on). No statement goes to the
// server.
void set_session_binlog(dump_run &run, bool on);

// Prints "-- Disconnecting from <host or localhost>...\n" (--verbose) and
// closes the run's connection.
void dbDisconnect(dump_run &run, const char *host);

// Closes the run's connection handle if it was initialised (connected or
// not) and clears run.nuvra. Safe to call at any time, also more than once.
void close_connection(dump_run &run);

#endif
