// Receive ahead: a reader thread per handle that, while a row-by-row result
// streams, reads its packets (socket reads, TLS decryption, inflation) into
// a bounded set of buffers, so that the caller's thread finds them waiting.
//
// The reader works on a copy of the handle's packet channel (NET) taken
// when it starts; the handle's own NET is not touched by the transport
// until the copy is merged back, which happens on the caller's thread once
// the reader is idle. So the channel, the VIO and the TLS session are used
// by one thread at a time, and the handle's error fields belong to the
// caller's thread throughout.
#ifndef SQL_COMMON_RECEIVE_AHEAD_H
#define SQL_COMMON_RECEIVE_AHEAD_H

#include "nuvra.h"

struct st_receive_ahead;

// Called when a row-by-row result opens: starts the reader (made on first
// use) when the handle asked for it. Without a reader, or when it cannot be
// made, nothing changes: packets are read on the caller's thread.
void receive_ahead_start(NUVRA *h);

// The packet read of the caller's thread (cli_safe_read): the next packet
// the reader left, with h->net.read_pos at its payload (valid until the
// next read, park or end on h), or the channel's own read once the reader
// has stopped and what it left has been taken. A failed read of the
// reader surfaces here at the same packet, with the channel's error state
// the reader had.
unsigned long receive_ahead_read(NUVRA *h);

// Stops the reader at its next packet boundary and gives the channel back
// to the handle. Packets it already read stay to be taken by
// receive_ahead_read, in order. Called before anything else uses the
// channel (a command is written, the connection ends).
void receive_ahead_park(NUVRA *h);

// As park, and forgets the packets left (the channel is going away).
void receive_ahead_discard(NUVRA *h);

// Ends the reader thread and frees everything; the handle keeps no reader.
void receive_ahead_free(NUVRA *h);

#endif  // SQL_COMMON_RECEIVE_AHEAD_H
