#ifndef CLIENT_HEADER_H
#define CLIENT_HEADER_H

// The frame around a dump: the header records where the dump came from and
// puts the restoring session into a known state (character set, time zone,
// checks, SQL mode); the footer puts the session back. XML output is opened
// and closed by its root element instead. The main output gets them unless
// --tab is set; with --tab every table's schema file gets them.

#include "dump_file.h"

struct dump_run;

// Writes the header of run's dump to sql_file. db_name is the first
// positional argument, or null (--all-databases); it is only read during the
// call. Ends with check_io(sql_file).
void write_header(const dump_run &run, DUMP_FILE *sql_file, const char *db_name);

// Writes the footer of run's dump to sql_file (with --dump-date, the local
// time of the call). Ends with check_io(sql_file).
void write_footer(const dump_run &run, DUMP_FILE *sql_file);

#endif
