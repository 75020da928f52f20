// Packet compression helpers: zlib's compress (default level) and
// uncompress, with the rule that small or incompressible data goes raw.
// Memory comes from malloc and goes back with free.
#ifndef VQ_COMPRESS_H
#define VQ_COMPRESS_H

#include <stddef.h>

// Payloads shorter than this are never deflated.
#define MIN_COMPRESS_LENGTH 50

// Deflates `*len` bytes of `packet` in place when that pays off.
//  - below MIN_COMPRESS_LENGTH: false, *complen = 0, bytes untouched;
//  - deflated strictly shorter: false, the deflated bytes replace the data,
//    *len = their count, *complen = the raw length;
//  - not shorter, or zlib/memory failure: true, *complen = 0, bytes
//    untouched (the caller sends them raw).
bool vq_compress(unsigned char *packet, size_t *len, size_t *complen);

// Deflates `*len` bytes of `packet` into a new buffer (free() it). On
// success *len = deflated length and *complen = raw length. Returns null
// when deflating fails, memory runs out or the result is not strictly
// shorter (*complen is then 0 and *len unchanged).
unsigned char *vq_compress_alloc(const unsigned char *packet, size_t *len,
                                 size_t *complen);

// Inflates `len` bytes of `packet` in place; `packet` must have room for
// *complen bytes. *complen 0 means the bytes were not deflated: *complen
// becomes `len` and nothing changes. Otherwise *complen becomes the real
// inflated length. Returns false on success, true when inflating fails (the
// stream is corrupt or inflates to more than *complen bytes) or memory runs
// out.
bool vq_uncompress(unsigned char *packet, size_t len, size_t *complen);

#endif  // VQ_COMPRESS_H
