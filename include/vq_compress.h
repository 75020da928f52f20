// Packet compression helpers for the zlib format: deflating at the default
// level (6), with the rule that small or incompressible data goes raw, and
// inflating of whole streams of known size. Memory comes from malloc and
// goes back with free.
#ifndef VQ_COMPRESS_H
#define VQ_COMPRESS_H

#include <stddef.h>

// Payloads shorter than this are never deflated.
#define MIN_COMPRESS_LENGTH 50

// Deflates `*len` bytes of `packet` in place when that pays off.
//  - below MIN_COMPRESS_LENGTH: false, *complen = 0, bytes untouched;
//  - deflated strictly shorter: false, the deflated bytes replace the data,
//    *len = their count, *complen = the raw length;
//  - not shorter, or deflating/memory failure: true, *complen = 0, bytes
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

// What deflating and inflating keep from one call to the next (the
// encoder's and decoder's tables, a buffer for deflated input), so that
// small packets do not pay for setting them up and large ones not for a
// fresh buffer. One per connection, used by one thread at a time.
struct vq_codec;
// A new one (its parts are made when first needed), or null when memory
// runs out. Release with vq_codec_free.
struct vq_codec *vq_codec_new(void);
// Null is ignored.
void vq_codec_free(struct vq_codec *codec);
// A buffer of at least `size` bytes that the codec owns, for deflated bytes
// waiting to be inflated elsewhere. Null when memory runs out. Valid until
// the next call or vq_codec_free.
unsigned char *vq_codec_input(struct vq_codec *codec, size_t size);

// Deflates `len` bytes at `packet` into `to`, which has room for `room`
// bytes and must not overlap `packet`, with `codec` (or, when that is null,
// what is made for this call). Returns the deflated length, or 0 when that
// would exceed `room` or memory runs out. Give room = len - 1 to accept
// only a strictly shorter result.
size_t vq_compress_into(struct vq_codec *codec, unsigned char *to, size_t room,
                        const unsigned char *packet, size_t len);

// Inflates the zlib stream of `len` bytes at `packet` into `to`, which has
// room for *complen bytes (not 0) and must not overlap `packet`, with
// `codec` (or, when that is null, what is made for this call). *complen
// becomes the real inflated length. Bytes after the end of the stream are
// ignored. Returns false on success, true when the stream is corrupt or
// truncated, inflates to more than *complen bytes, or memory runs out
// (`to` then holds anything).
bool vq_uncompress_into(struct vq_codec *codec, unsigned char *to, size_t *complen,
                        const unsigned char *packet, size_t len);

#endif  // VQ_COMPRESS_H
