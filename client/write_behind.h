#ifndef CLIENT_WRITE_BEHIND_H
#define CLIENT_WRITE_BEHIND_H

// Write behind: a thread that writes an output stream's full buffers to its
// descriptor in order, so that write(2) and the kernel's copy into the page
// cache or a pipe leave the thread that formats the dump.
//
// The caller hands over a full buffer and gets an empty one back at once
// (one of a few that go round; it waits only when all are being written).
// The first failed write is kept: its errno is answered by every later
// call, and nothing handed over after it is written, so that a failed dump
// never ends with its last lines. Buffers are vq_malloc memory; the caller
// may grow the one it holds with vq_realloc.
//
// One caller thread at a time (calls are made under the stream's owner);
// the writer thread's shared state is guarded by the object's lock.

#include <cstddef>

struct write_behind;

// A writer thread for descriptor fd with `spares` extra buffers of `size`
// bytes; with write_out, a file that will be synced at its end, the file's
// write-out is asked for every kWriteOutEvery bytes written, from a thread
// of its own (or the writer's, when that thread cannot be had). Null when
// the buffers or the writer thread cannot be had: the caller then writes in
// place.
write_behind *write_behind_start(int fd, size_t size, unsigned int spares, bool write_out);

// Hands over *buf (n bytes to write, *cap its size) and puts an empty
// buffer into *buf and its size into *cap. Returns 0, or the errno of a
// failed write (of this buffer's predecessors; the buffer is then dropped).
int write_behind_hand_over(write_behind *w, char **buf, size_t *cap, size_t n);

// Waits until every buffer handed over is written. 0 or the errno of the
// first failed write.
int write_behind_drain(write_behind *w);

// Drains, ends the thread and frees the buffers it holds (not the caller's
// current one). Returns what write_behind_drain returns. Null is accepted.
int write_behind_stop(write_behind *w);

#endif
