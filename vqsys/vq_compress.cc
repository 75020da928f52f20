// Deflating and inflating of packet payloads in the zlib format.
//
// Inflating uses libdeflate: each compressed packet is one whole zlib
// stream whose inflated size the header announces, which is exactly what a
// whole-buffer decompressor is for, and it is markedly faster than zlib's
// streaming inflate. Deflating stays with zlib's compress() at its default
// level (see vq_compress_alloc). Either way the bytes are ordinary zlib
// streams that any peer can read.

#include "vq_compress.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

unsigned char *vq_compress_alloc(const unsigned char *packet, size_t *len,
                                 size_t *complen) {
  // Room for zlib's worst case on incompressible input; anything that needs
  // more would not be shorter anyway.
  uLongf out_len = static_cast<uLongf>(*len * 120 / 100 + 12);
  unsigned char *out = static_cast<unsigned char *>(malloc(out_len));
  *complen = 0;
  if (out == nullptr) return nullptr;
  if (compress(out, &out_len, packet, static_cast<uLong>(*len)) != Z_OK ||
      out_len >= *len) {
    free(out);
    return nullptr;
  }
  *complen = *len;
  *len = out_len;
  return out;
}

bool vq_compress(unsigned char *packet, size_t *len, size_t *complen) {
  if (*len < MIN_COMPRESS_LENGTH) {
    *complen = 0;
    return false;
  }
  unsigned char *deflated = vq_compress_alloc(packet, len, complen);
  if (deflated == nullptr) return true;  // *complen is 0: send raw
  memcpy(packet, deflated, *len);
  free(deflated);
  return false;
}

struct vq_inflater {
  libdeflate_decompressor *decompressor;
  unsigned char *input;
  size_t input_size;
};

vq_inflater *vq_inflater_new(void) {
  vq_inflater *inflater = static_cast<vq_inflater *>(calloc(1, sizeof(vq_inflater)));
  if (inflater == nullptr) return nullptr;
  inflater->decompressor = libdeflate_alloc_decompressor();
  if (inflater->decompressor == nullptr) {
    free(inflater);
    return nullptr;
  }
  return inflater;
}

void vq_inflater_free(vq_inflater *inflater) {
  if (inflater == nullptr) return;
  libdeflate_free_decompressor(inflater->decompressor);
  free(inflater->input);
  free(inflater);
}

unsigned char *vq_inflater_input(vq_inflater *inflater, size_t size) {
  if (size > inflater->input_size) {
    // The old bytes are not needed: no realloc, which would copy them.
    free(inflater->input);
    inflater->input = static_cast<unsigned char *>(malloc(size));
    inflater->input_size = inflater->input ? size : 0;
  }
  return inflater->input;
}

bool vq_uncompress_into(vq_inflater *inflater, unsigned char *to, size_t *complen,
                        const unsigned char *packet, size_t len) {
  vq_inflater *own = inflater ? nullptr : vq_inflater_new();
  if (inflater == nullptr && own == nullptr) return true;
  size_t out_len = 0;
  libdeflate_result rc = libdeflate_zlib_decompress(
      (inflater ? inflater : own)->decompressor, packet, len, to, *complen, &out_len);
  vq_inflater_free(own);
  if (rc != LIBDEFLATE_SUCCESS) return true;
  *complen = out_len;
  return false;
}

bool vq_uncompress(unsigned char *packet, size_t len, size_t *complen) {
  if (*complen == 0) {
    *complen = len;
    return false;
  }
  // The whole-buffer inflater cannot work in place.
  unsigned char *out = static_cast<unsigned char *>(malloc(*complen));
  if (out == nullptr) return true;
  bool failed = vq_uncompress_into(nullptr, out, complen, packet, len);
  if (!failed) memcpy(packet, out, *complen);
  free(out);
  return failed;
}
