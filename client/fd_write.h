#ifndef CLIENT_FD_WRITE_H
#define CLIENT_FD_WRITE_H

// The one loop that writes a block to a descriptor, shared by the output
// stream, its writer thread, the spools and the streamed --jobs table. It
// calls nothing of the program, so every writer can sit above it.

#include <stddef.h>

// Writes all of [data, data+n) to the descriptor fd, going on after
// interrupted and partial writes. Returns 0, or the errno of the failing
// write (ENOSPC for a write that made no progress). For writers that work
// on a descriptor without a stream.
int write_all_to_fd(int fd, const char *data, size_t n);

// For a file whose data will be forced to storage at its end: counts the
// n bytes just written to fd and, every few MiB, asks the kernel to start
// writing out what is dirty of it, so that the final fsync finds little
// left instead of all of it. *unhinted carries the count between calls.
// A hint: a descriptor that is no file, or a kernel that refuses, changes
// nothing, and errno is kept.
void write_out_early(int fd, size_t n, size_t *unhinted);

// The two halves of write_out_early, for a writer that asks on another
// thread: how many bytes make a request due (large enough that requests
// are rare, small enough that the disk is kept busy while the dump runs),
// and the request itself.
constexpr size_t kWriteOutEvery = 8u << 20;
void start_write_out(int fd);

#endif
