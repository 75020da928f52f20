// Packet compression helpers for the zlib format: deflating at zlib's
// default level, with the rule that small or incompressible data goes raw,
// and inflating of whole streams of known size. Memory comes from malloc
// and goes back with free.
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

// What inflating needs besides the data (decoding tables), kept from one
// call to the next so that small packets do not pay for setting it up. One
// per connection, used by one thread at a time.
struct vq_inflater;
// A new one, or null when memory runs out. Release with vq_inflater_free.
struct vq_inflater *vq_inflater_new(void);
// Null is ignored.
void vq_inflater_free(struct vq_inflater *inflater);
// A buffer of at least `size` bytes that the inflater owns, for deflated
// bytes waiting to be inflated elsewhere (kept, and grown, from call to
// call, so that large packets do not cost a fresh allocation each). Null
// when memory runs out. Valid until the next call or vq_inflater_free.
unsigned char *vq_inflater_input(struct vq_inflater *inflater, size_t size);

// Inflates the zlib stream of `len` bytes at `packet` into `to`, which has
// room for *complen bytes (not 0) and must not overlap `packet`, with
// `inflater` (or, when that is null, one made for this call). *complen
// becomes the real inflated length. Bytes after the end of the stream are
// ignored. Returns false on success, true when the stream is corrupt or
// truncated, inflates to more than *complen bytes, or memory runs out
// (`to` then holds anything).
bool vq_uncompress_into(struct vq_inflater *inflater, unsigned char *to, size_t *complen,
                        const unsigned char *packet, size_t len);

#endif  // VQ_COMPRESS_H
