#ifndef CLIENT_SPECIAL_TABLES_H
#define CLIENT_SPECIAL_TABLES_H

// The tables of the "nuvra" database that a dump treats apart: the log
// tables (structure only, never rows), the replication-metadata tables (no
// DROP before their CREATE, no rows), and the routines table, whose rows of
// the sys database --all-databases leaves out. Names compare without
// regard to letter case under the dump's character set.

struct dump_settings;

// Whether two names are equal, compared case-insensitively under the dump's
// character set (latin1 before it is known).
bool eq_dump_cs(const dump_settings &opt, const char *a, const char *b);

// True for nuvra.proc under --all-databases: its rows are read with
// " WHERE db != 'sys'", since the walk leaves database sys out.
bool sys_routines_left_out(const dump_settings &opt, const char *db, const char *table);

// Database "nuvra" and table "general_log" or "slow_log".
bool general_log_or_slow_log_tables(const dump_settings &opt, const char *db,
                                    const char *table);

// Database "nuvra" and table "slave_master_info", "slave_relay_log_info" or
// "gtid_executed".
bool replication_metadata_tables(const dump_settings &opt, const char *db, const char *table);

#endif
