// How many threads the dump may keep busy: the CPUs the process may run on,
// capped by --cpus, shared by the --jobs connections and the threads that
// work for them.
#ifndef CLIENT_THREAD_BUDGET_H
#define CLIENT_THREAD_BUDGET_H

#include "dump_settings.h"

// The CPUs of the process's affinity mask (sched_getaffinity), at least 1.
unsigned int usable_cpus();

// The busy threads allowed: usable_cpus(), or --cpus when that is set and
// lower. At least 1.
unsigned int thread_budget(const dump_settings &opt);

// Whether every connection that reads rows (the --jobs of them) can have a
// thread receiving ahead besides its own within the budget, with one CPU
// to spare; with a budget of 1 or 2 (one connection) the dump is the
// single-threaded one.
bool receive_ahead_wanted(const dump_settings &opt);

// Whether the output stream may have a writer thread too: with the
// receiving threads and a CPU to spare besides them.
bool write_behind_wanted(const dump_settings &opt);

// Formatter threads for the rows of a large table (row_formatters.h): what
// the budget leaves besides the dumping thread, its receiving thread and
// the output's writer thread, at most 4 for SQL and 6 for --xml (beyond
// that the receiving thread sets the pace); none with --jobs above 1, whose
// connections' threads take the CPUs, and none over an encrypted
// connection, where the receiving thread's decryption is slower than the
// dumping thread formatting alone and formatter threads only add to its
// work (measured: about 10% slower with them, SQL and XML).
unsigned int row_formatter_threads(const dump_settings &opt, bool encrypted);

// Buffers of a connection's receiving thread (256 KiB each): a few, and
// with formatter threads one for every batch they may hold in flight
// (row_formatter_batches), each holding a piece of one buffer, and two
// more, one to be filled while the dumping thread reads from the other: so
// the receiving thread never waits for a buffer that only the dumping
// thread, itself waiting for rows, could give back.
unsigned int receive_ahead_buffers(const dump_settings &opt, bool encrypted);

// Batches of rows formatter threads may hold at once: one each, one being
// filled, one being joined, and one more so that the caller rarely waits.
constexpr unsigned int row_formatter_batches(unsigned int formatters) { return formatters + 3; }

#endif  // CLIENT_THREAD_BUDGET_H
