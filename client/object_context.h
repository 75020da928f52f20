#ifndef CLIENT_OBJECT_CONTEXT_H
#define CLIENT_OBJECT_CONTEXT_H

// The session context a stored object (trigger, routine, event) was created
// in, written around its CREATE statement in the dump: every switch_*
// writes the statements that save the replaying session's current value and
// set the object's one; the matching restore_* writes the statements that
// put the saved value back. "delimiter" is the statement terminator in
// force where the text is written (";" or ";;"). All writers write to the
// given stream and never send anything; fetch_db_collation is the one call
// that asks the server.

#include <stddef.h>

#include <optional>
#include <string>

#include "dump_file.h"

struct dump_run;

// Size of the database collation buffer of fetch_db_collation (at most 31
// characters and the terminator).
constexpr size_t DB_COLLATION_LEN = 32;

// Makes db_name the session's current database ("use") and reads its
// collation into db_cl_name (DB_COLLATION_LEN bytes, cut to 31 characters,
// NUL-terminated). Returns 0, or 1 after a reported failure.
int fetch_db_collation(const dump_run &run, const char *db_name, char *db_cl_name);

// When required_db_cl_name differs (byte comparison) from
// current_db_cl_name, writes the ALTER DATABASE line that switches db_name
// to the required collation and sets *db_cl_altered; otherwise clears it
// and writes nothing. Returns 1 (nothing written) when the required
// collation is unknown to the client, else 0.
int switch_db_collation(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                        const char *delimiter, const char *current_db_cl_name,
                        const char *required_db_cl_name, bool *db_cl_altered);

// Writes the ALTER DATABASE line that sets db_name to collation db_cl_name.
// Returns 1 (nothing written) when the collation is unknown, else 0.
int restore_db_collation(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                         const char *delimiter, const char *db_cl_name);

// switch_db_collation before a stored object (kind "trigger", "routine",
// "event"; name unquoted) whose database collation is object_db_cl (null
// read as ""). A collation unknown to the client would leave the object in
// the wrong collation, so it is reported ("Unknown collation '<cl>' of
// <kind> <name>", status 2) and false returned.
bool switch_collation_checked(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                              const char *delimiter, const char *db_cl_name,
                              const char *object_db_cl, const char *kind,
                              const char *name, bool *db_cl_altered);

// restore_db_collation after such an object; an unknown collation is
// reported ("Unknown collation '<cl>' of database <db>", status 2) and false
// returned.
bool restore_collation_checked(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                               const char *delimiter, const char *db_cl_name);

// The character-set context a stored object was created in, before its
// CREATE statement: switch_collation_checked, then switch_cs_variables with
// client_cs as client and results set and connection_cl (null read as "").
// Returns false after a reported failure (nothing but the ALTER DATABASE
// line may have been written).
bool switch_object_context(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                           const char *delimiter, const char *db_cl_name,
                           const char *object_db_cl, const char *client_cs,
                           const char *connection_cl, const char *kind,
                           const char *name, bool *db_cl_altered);

// Undoes switch_object_context after the statement: restore_cs_variables,
// then restore_collation_checked when db_cl_altered. Returns false after a
// reported failure.
bool restore_object_context(const dump_run &run, DUMP_FILE *sql_file, const char *db_name,
                            const char *delimiter, const char *db_cl_name,
                            bool db_cl_altered);

// switch_sql_mode to an object's stored SQL mode (null read as "") without
// NO_AUTO_CREATE_USER, which the replaying server may not know.
void switch_object_sql_mode(DUMP_FILE *sql_file, const char *delimiter,
                            const char *sql_mode);

// Saves and sets character_set_client, character_set_results and
// collation_connection.
void switch_cs_variables(DUMP_FILE *sql_file, const char *delimiter,
                         const char *character_set_client,
                         const char *character_set_results,
                         const char *collation_connection);
void restore_cs_variables(DUMP_FILE *sql_file, const char *delimiter);

// Removes the mode name (name_len bytes) from the comma-separated list
// sql_mode: together with the comma after it, or, as the last item, with
// the comma before it. Only a whole item matches; the first one is removed.
void remove_sql_mode(std::string *sql_mode, const char *name, size_t name_len);

// Saves and sets sql_mode. sql_mode is written as it stands inside '...'
// (the server's own mode list).
void switch_sql_mode(DUMP_FILE *sql_file, const char *delimiter,
                     const char *sql_mode);
void restore_sql_mode(DUMP_FILE *sql_file, const char *delimiter);

// Saves and sets time_zone (the server's own zone text, inside '...').
void switch_time_zone(DUMP_FILE *sql_file, const char *delimiter,
                      const char *time_zone);
void restore_time_zone(DUMP_FILE *sql_file, const char *delimiter);

// Splits the DEFINER clause of a CREATE statement (stmt, stmt_len bytes)
// into its own version comment: finds " DEFINER" and after it the keyword
// (" TRIGGER", " EVENT"; keyword_len bytes), both without regard to letter
// case, and returns the text before " DEFINER", "*/ /*!" definer_version,
// the clause up to the keyword, "*/ /*!" stmt_version and the rest from
// the keyword on. Returns nothing when either text does not occur; the
// caller then writes the statement as it stands.
std::optional<std::string> cover_definer_clause(const char *stmt,
                                                size_t stmt_len,
                                                const char *definer_version,
                                                const char *stmt_version,
                                                const char *keyword,
                                                size_t keyword_len);

#endif
