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

// Tells whether a packet is an ordinary row of `fields` values (what
// receive_ahead_take may hand out); reads only the packet.
typedef bool (*receive_ahead_row_test)(const unsigned char *payload, unsigned long len,
                                       unsigned int fields);

// Called when a row-by-row result of `fields` columns opens: starts the
// reader (made on first use) when the handle asked for it; once the caller
// first asks to take rows (receive_ahead_take), the reader marks the
// packets that is_row accepts as rows while it has them in hand.
// Without a reader, or when it cannot be made, nothing changes: packets
// are read on the caller's thread.
void receive_ahead_start(NUVRA *h, unsigned int fields, receive_ahead_row_test is_row);

// The packet read of the caller's thread (cli_safe_read): the next packet
// the reader left, with h->net.read_pos at its payload (valid until the
// next read, park or end on h), or the channel's own read once the reader
// has stopped and what it left has been taken. A failed read of the
// reader surfaces here at the same packet, with the channel's error state
// the reader had.
unsigned long receive_ahead_read(NUVRA *h);

// The packets marked as rows that follow in the chunk being taken from, up
// to max_rows of them (the first call of a result starts the marking, so
// rows read before it are not marked and come one by one): their entries start at *start and take *size bytes,
// and *hold is the chunk, which is kept out of use until
// receive_ahead_release. Returns how many (0: none, nothing changes). On
// the caller's thread.
unsigned long receive_ahead_take(NUVRA *h, unsigned long max_rows, unsigned char **start,
                                 size_t *size, void **hold);
// The next packet of entries taken by receive_ahead_take: its payload (with
// a zero byte behind it) and length; moves *cursor past it. False past
// `size`.
bool receive_ahead_entry(unsigned char *start, size_t size, size_t *cursor,
                         unsigned char **payload, unsigned long *len);
// Gives a chunk taken with receive_ahead_take back. On the caller's thread.
void receive_ahead_release(NUVRA *h, void *hold);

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
