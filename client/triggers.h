#ifndef CLIENT_TRIGGERS_H
#define CLIENT_TRIGGERS_H

// The triggers of one table, each as its own CREATE TRIGGER statement
// between DELIMITER lines inside the SQL mode, character-set and database
// collation context it was created with (or as "triggers" XML elements).
//
// NOTE: this unit is still a stub that sends nothing, writes nothing and
// returns 0; the interface below is the final one.

// Dumps the triggers of table table_name of database db_name (the session's
// current database). With --tab they are appended to the table's schema
// file. Returns 0 on success, 1 on failure; the caller then applies the
// error policy with status 2.
int dump_triggers_for_table(char *table_name, char *db_name);

#endif
