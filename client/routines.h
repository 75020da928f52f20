#ifndef CLIENT_ROUTINES_H
#define CLIENT_ROUTINES_H

// The stored routines and scheduled events of one database, each written as
// the server's CREATE statement between DELIMITER lines inside the context it
// was created with (or as "routines"/"events" XML elements). Always to the
// main output, also with --tab.
//
// Both dumpers switch the session's result character set to "binary" while
// they read CREATE statements and switch it back however they end, so a
// failure under --force does not leave later statements with binary
// results. They use the run's connection.

#include <string>
#include <string_view>

struct dump_run;

// Dumps the procedures and functions of database db (the session's current
// database; it is selected again with "use"). Returns 0 on success, 1 on
// failure (already reported through the error policy; the rest of the
// database's routines is then left out).
int dump_routines_for_db(dump_run &run, const char *db);

// Dumps the events of database db. Returns 0 on success (also when the
// event list cannot be read, which is reported), 1 on failure (already
// reported; the rest of the database's events is then left out, and the
// output is brought back to the ";" delimiter and the saved time zone).
int dump_events_for_db(dump_run &run, const char *db);

// The DELIMITER to end statement stmt with: ";;" unless stmt contains it,
// otherwise the shortest run of semicolons that does not occur in stmt
// (one longer than its longest run). Never ";" alone, never empty.
std::string create_delimiter(std::string_view stmt);

#endif
