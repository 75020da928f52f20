#ifndef CLIENT_ROW_WORKERS_H
#define CLIENT_ROW_WORKERS_H

// --jobs above 1: the tables are dumped by worker threads, each on a
// connection of its own (inside the consistent snapshot of the run, or
// under the main connection's locks), while the main thread walks the
// databases on the main connection and does everything else in the usual
// order. Each table goes whole to a worker: every statement it needs (the
// table status, SHOW CREATE, the column listing, the keys, the rows,
// triggers, the savepoint rollback) runs there, ahead of the main thread.
// The dump stays the same byte stream as a serial one:
//
// - The main thread's output goes, from the moment the workers start, into
//   the ordered output (ordered_output.h): a list of segments in serial
//   order, its own text and one segment per table handed over (everything
//   the serial dump writes for that table). Each segment is a row_spool
//   (row_spool.h): memory within one budget of --jobs times the per-buffer
//   limit, beyond it a temporary file.
// - The main thread writes the segments to the real output in the list's
//   order, as soon as the front one is complete: whenever it hands a table
//   over, before any report of its own (the error policy's settle_output
//   hook), and at the end of the walk.
// - A worker never prints nor exits: its messages and the error policy's
//   decisions are handed over (dump_errors.h) and stored with the table's
//   segment at the byte where they happened, and the main thread plays
//   them back when it writes that segment. A decision that would have ended
//   a serial dump ends the process there, from the main thread, through the
//   policy, with the output the serial dump would have had. Only the main
//   thread exits: it stops and joins every worker and closes their
//   connections first.
// - Workers take the tables in the serial order, so that the table whose
//   turn it is in the output is mostly being dumped already.
//
// All calls are for the main thread of the run. The pool belongs to the
// run (run.workers) from start_row_workers until it is finished or
// stopped; stopping takes it from the run first, so that reports made
// while it stops find no workers.

#include <cstddef>

struct dump_run;

// The per-buffer limit of the spools, in bytes: NUVRADUMP_TEST_ROW_BUFFER
// from the environment when set (for tests that need small limits), else
// 16 MiB.
size_t row_buffer_limit();

// Starts run.opt.opt_jobs workers (run.workers): each connects with the
// run's settings and prepares its session; with --single-transaction it
// also sets the isolation level, starts its consistent-snapshot transaction
// (while the main connection holds the global read lock) and sets the
// savepoint its tables roll back to. Returns 0 once all are ready; from then on the
// run's output is held in segments. When one cannot, the messages of all
// workers are played back through the policy (which ends the process unless it
// forgives them), the workers are stopped and 1 is returned.
int start_row_workers(dump_run &run);

// Dumps one whole table on a worker's run: what the serial walk does for
// it on the main run (its structure, rows, triggers, the savepoint
// rollback), with the worker's connection, its database selected, and the
// table's segment as the output. table and db stay valid for the call.
typedef void (*whole_table_fn)(dump_run &worker_run, const char *table, const char *db);

// Hands table of database db (both copied) to the workers, to be dumped
// whole by dump; its place in the output is here. The main thread goes on
// with its walk: when the tables handed over and not yet written reach a
// bound (64 per worker), it first writes the ones at the front, waiting for
// them. A view found there (dump sets the worker run's seen_views) sets the
// main run's seen_views once its segment is written, so settle_row_workers
// comes before reading it.
void hand_table_to_workers(dump_run &run, const char *table, const char *db,
                           whole_table_fn dump);

// Waits for every table handed over, writes all segments, stops and joins
// the workers, closes their connections and goes back to writing the output
// directly. With --verbose reports the temporary space used. No-op without
// workers.
void finish_row_workers(dump_run &run);

// Writes every segment still owed, waiting for the workers, so that a
// report of the main thread comes after the output before it. No-op without
// workers, and once they are being stopped.
void settle_row_workers(dump_run &run);

// A message of the main thread that neither decides on the status nor
// ends the run (a warning, a verbose line) belongs after the output before
// it: while segments are owed it is kept at the end of the main thread's
// text and printed when that is written (true). False when nothing is owed
// (print it now) or without workers.
bool hold_main_message(dump_run &run, const char *text);

// The process is ending: writes the complete segments at the front of the
// list (unless the end came from a segment being written), stops the
// workers at once (their connections are interrupted under them,
// nuvra_interrupt_connection), joins them, closes their connections and
// drops what is left, except the main thread's held messages, which are
// printed (unless a worker's decision ended the run before them). No-op
// without workers.
void stop_row_workers(dump_run &run);

#endif
