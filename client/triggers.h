#ifndef CLIENT_TRIGGERS_H
#define CLIENT_TRIGGERS_H

// The triggers of one table, each as its own CREATE TRIGGER statement
// between DELIMITER lines inside the SQL mode, character-set and database
// collation context it was created with (or as "triggers" XML elements).
// The context around each statement is written by the helpers of
// object_context.h, which the routine and event dumpers share.
//
// dump_triggers_for_table clears the double-quote modes of the run's
// compatible_mode for the duration of the call.

#include "dump_file.h"

struct dump_run;
struct st_nuvra_res;

// Dumps the triggers of table table_name of database db_name (the session's
// current database). With --tab they are appended to the table's schema
// file. Returns 0 on success, 1 on failure; the caller then applies the
// error policy with status 2. Identifiers written here always use
// back-quotes, whatever --compatible says.
int dump_triggers_for_table(dump_run &run, const char *table_name, const char *db_name);

// Writes the triggers of a SHOW CREATE TRIGGER result (every row; the
// result stays owned by the caller) of database db_name, whose current
// collation is db_cl_name. Returns 0, or 1 when a collation the server
// names is unknown to the client (reported through the error policy).
int dump_trigger(const dump_run &run, DUMP_FILE *sql_file, st_nuvra_res *show_create_trigger_rs,
                 const char *db_name, const char *db_cl_name);

// Writes one trigger from its SHOW TRIGGERS row alone (servers without SHOW
// CREATE TRIGGER). row points at the current row of show_triggers_rs;
// table_name is the unquoted table name. In XML mode only a warning comment
// is written.
void dump_trigger_old(const dump_run &run, DUMP_FILE *sql_file, st_nuvra_res *show_triggers_rs,
                      char ***row, const char *table_name);

#endif
