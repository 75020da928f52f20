#ifndef CLIENT_CONSISTENCY_H
#define CLIENT_CONSISTENCY_H

// The consistency and replication steps the driver runs before and after the
// selection walk: pausing the replica's SQL thread, the global read lock,
// the log flush, the snapshot transaction, the replica statements of the
// dump text, the GTID step, the replication coordinates, and purging old
// binary logs.
//
// Every call works on the run's connection and output, returns 0 on success
// and 1 after a failure that has already been reported (through the error policy, or on standard error for the
// failures the policy does not cover); the driver then stops the run.
// Values the server sends for the dump text (log file names, hosts, channel
// names, GTID sets) are escaped inside their literals; a log position that
// is not a decimal number is refused.

#include <cstddef>

struct dump_run;

// Stops the replica's SQL thread unless it is already stopped (--dump-slave).
int do_stop_slave_sql(dump_run &run);
// Starts it again unless it is running (--dump-slave, after the dump); only
// when do_stop_slave_sql stopped it (run.slave_stopped_by_dump), so a thread the user had stopped before
// the dump stays stopped.
int do_start_slave_sql(dump_run &run);
// "FLUSH [LOCAL] TABLES" then "FLUSH TABLES WITH READ LOCK".
int do_flush_tables_read_lock(dump_run &run);
// Flushes the server's logs (nuvra_refresh with the log option). A failure
// is reported through the error policy ("when doing refresh", status 2)
// and 1 returned; success prints the --verbose message
// "-- <who> : logs flushed successfully!\n" and returns 0. who names the
// step: "main" for the whole run, the database walk's pass for the flush
// done per database.
int flush_server_logs(const dump_run &run, const char *who);
// flush_server_logs for the whole run, before the databases.
int do_flush_logs(dump_run &run);
// Copies the current binary log name into buffer (at most size - 1 bytes
// and a terminator). Returns 1 when there is none, after printing why on
// standard error (not through the policy).
int get_bin_log_name(dump_run &run, char *buffer, size_t size);
// Starts the consistent-snapshot transaction. On a server up to 4.0 with
// --master-data and without --force the process ends here with status 2.
int start_transaction(dump_run &run);
// Write "STOP SLAVE;" / "START SLAVE;" (with their comments) into the dump.
void add_stop_slave(dump_run &run);
void add_slave_statements(dump_run &run);
// The GTID step (--set-gtid-purged AUTO or ON): with GTIDs on, turns the
// restoring session's binary logging off in the dump text and writes
// SET @@GLOBAL.GTID_PURGED. ON against a server without GTIDs prints
// "Error: Server has GTIDs disabled." and returns 1.
int process_set_gtid_purged(dump_run &run);
// Write the coordinates of this server (--master-data) or of the source of
// this replica (--dump-slave) into the dump.
int do_show_master_status(dump_run &run);
int do_show_slave_status(dump_run &run);
// "UNLOCK TABLES" through the checked query call.
int do_unlock_tables(dump_run &run);
// "PURGE BINARY LOGS TO '<log_name>'" through the checked query call.
int purge_bin_logs_to(dump_run &run, const char *log_name);

#endif
