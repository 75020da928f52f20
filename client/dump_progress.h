#ifndef CLIENT_DUMP_PROGRESS_H
#define CLIENT_DUMP_PROGRESS_H

// --progress for a dump run: the estimates read from the server at the
// start of the walk, the counters the row stages feed (on whatever thread
// reads the rows) and the display (client/common/progress_display.h),
// which knows nothing of dumps.
//
// The estimates: one "SHOW TABLE STATUS FROM `db`" per database of the
// walk, sent once before the first database is dumped and only with
// --progress; its Rows column is the row estimate of each table that the
// walk will dump (no ignored table, only the named ones for a table list).
// A failing statement leaves that database without estimates and is not
// reported: the walk reports what is wrong with the database itself.
//
// The display goes to the settings' progress_fd: standard error, or with
// --log-error the standard error the program was started with, so the
// messages go to the log and the progress stays where the user looks.
// When it shares standard error with the messages, the error policy's
// before_stderr/after_stderr hooks (dump_errors.h, registered by the run's
// set-up) let it step aside for each message.
//
// All calls are for the run's main thread; a run without --progress
// passes through every one of them untouched.

#include <string>

struct dump_run;
struct table_dump;

// Reads the estimates of the databases (count names) and starts the
// display. Once per run; later calls do nothing.
void begin_dump_progress(dump_run &run, const char *const *databases, size_t count);

// The same for the tables (count names) of database db.
void begin_dump_progress_for_tables(dump_run &run, const char *db, const char *const *tables,
                                    size_t count);

// Gives table (whose names are set) the run's counters and its row
// estimate, taken out of the estimates, so that its row stage can feed
// them (table_dump.h). A table the estimates do not know counts as one
// more item expected, with no estimate. On a --jobs worker's run: what the
// main thread attached when it handed the table over (dump_run.h).
void attach_table_progress(dump_run &run, table_dump &table);

// The name a table is shown under: "db.table".
std::string table_progress_name(const table_dump &table);

// Stops the display with its summary line: complete, or (after a failure,
// or when the policy ends the run) incomplete. Once; without a display
// nothing.
void end_dump_progress(dump_run &run, bool complete);

// The error policy's before_stderr/after_stderr hooks (dump_errors.h), ctx
// the run: the status line steps aside for a message on the same standard
// error. Nothing when the display is elsewhere or not running.
void progress_before_stderr(void *ctx);
void progress_after_stderr(void *ctx);

// Releases the run's progress state (the display is ended as incomplete
// if it still runs).
void free_dump_progress(dump_run &run);

#endif
