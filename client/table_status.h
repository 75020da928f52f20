#ifndef CLIENT_TABLE_STATUS_H
#define CLIENT_TABLE_STATUS_H

// The table status of one table ("show table status like '<name>'"), which
// the structure stage reads twice: at begin-table for the engine, the
// ignore flags and the size estimate, and on the column-listing path with
// --create-options for the table options.

#include <stdint.h>

#include "nuvra.h"

struct dump_run;

// Sends the status statement for table_name (unquoted) on the run's
// connection. Returns the result, owned by the caller (nuvra_free_result),
// with *row its first row. Returns null when there is no status, after
// saying why with shown_name (the name as the caller writes it): a failed
// statement has been reported through the error policy and, unless the
// server could not parse it, is followed by the --verbose warning
// "-- Warning: Couldn't get status information for table ..."; an empty
// status prints "Error: Couldn't read status information for table ...".
NUVRA_RES *read_table_status(const dump_run &run, const char *table_name,
                             const char *shown_name, NUVRA_ROW *row);

// Reads the table status of table_name (a view, or an engine whose rows are
// not dumped: MRG_VqISAM, MRG_ISAM, FEDERATED unless --no-data) and returns
// the ignore flags. *table_type (TABLE_TYPE_LEN bytes) gets the engine name
// or "VIEW"; it is left untouched when the status cannot be read.
char check_if_ignore_table(dump_run &run, const char *table_name, char *table_type);

#endif
