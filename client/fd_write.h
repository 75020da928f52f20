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

#endif
