#ifndef CLIENT_ROUTINES_H
#define CLIENT_ROUTINES_H

// The stored routines and scheduled events of one database, each written as
// the server's CREATE statement between DELIMITER lines inside the context it
// was created with (or as "routines"/"events" XML elements). Always to the
// main output, also with --tab.
//
// NOTE: this unit is still a stub that sends nothing, writes nothing and
// returns 0; the interface below is the final one.

// Dumps the procedures and functions of database db (the session's current
// database). Returns 0 on success, 1 on failure (already reported).
int dump_routines_for_db(char *db);

// Dumps the events of database db. Returns 0 on success (also when the
// event list cannot be read), 1 on failure (already reported).
int dump_events_for_db(char *db);

#endif
