// Deflating and inflating of packet payloads in the zlib format, with
// libdeflate: each compressed packet is one whole zlib stream whose
// inflated size the header announces, which is exactly what a whole-buffer
// codec is for, and it is markedly faster than zlib's streaming one (which
// also sets up and tears down its state for every packet). The bytes are
// ordinary zlib streams that any peer reads.

#include "vq_compress.h"

#include <libdeflate.h>

#include <cstdlib>
#include <cstring>

namespace {

// zlib's default level, and libdeflate's.
constexpr int kLevel = 6;

}  // namespace

struct vq_codec {
  libdeflate_compressor *compressor;
  libdeflate_decompressor *decompressor;
  unsigned char *input;
  size_t input_size;
};

vq_codec *vq_codec_new(void) {
  return static_cast<vq_codec *>(calloc(1, sizeof(vq_codec)));
}

void vq_codec_free(vq_codec *codec) {
  if (codec == nullptr) return;
  libdeflate_free_compressor(codec->compressor);
  libdeflate_free_decompressor(codec->decompressor);
  free(codec->input);
  free(codec);
}

unsigned char *vq_codec_input(vq_codec *codec, size_t size) {
  if (size > codec->input_size) {
    // The old bytes are not needed: no realloc, which would copy them.
    free(codec->input);
    codec->input = static_cast<unsigned char *>(malloc(size));
    codec->input_size = codec->input ? size : 0;
  }
  return codec->input;
}

size_t vq_compress_into(vq_codec *codec, unsigned char *to, size_t room,
                        const unsigned char *packet, size_t len) {
  libdeflate_compressor *own = nullptr;
  libdeflate_compressor *c;
  if (codec == nullptr) {
    c = own = libdeflate_alloc_compressor(kLevel);
  } else {
    if (codec->compressor == nullptr) codec->compressor = libdeflate_alloc_compressor(kLevel);
    c = codec->compressor;
  }
  size_t out = (c && room > 0) ? libdeflate_zlib_compress(c, packet, len, to, room) : 0;
  libdeflate_free_compressor(own);
  return out;
}

bool vq_uncompress_into(vq_codec *codec, unsigned char *to, size_t *complen,
                        const unsigned char *packet, size_t len) {
  libdeflate_decompressor *own = nullptr;
  libdeflate_decompressor *d;
  if (codec == nullptr) {
    d = own = libdeflate_alloc_decompressor();
  } else {
    if (codec->decompressor == nullptr) codec->decompressor = libdeflate_alloc_decompressor();
    d = codec->decompressor;
  }
  if (d == nullptr) return true;
  size_t out_len = 0;
  libdeflate_result rc = libdeflate_zlib_decompress(d, packet, len, to, *complen, &out_len);
  libdeflate_free_decompressor(own);
  if (rc != LIBDEFLATE_SUCCESS) return true;
  *complen = out_len;
  return false;
}

unsigned char *vq_compress_alloc(const unsigned char *packet, size_t *len,
                                 size_t *complen) {
  *complen = 0;
  if (*len < 2) return nullptr;  // nothing is strictly shorter
  unsigned char *out = static_cast<unsigned char *>(malloc(*len - 1));
  if (out == nullptr) return nullptr;
  size_t deflated = vq_compress_into(nullptr, out, *len - 1, packet, *len);
  if (deflated == 0) {
    free(out);
    return nullptr;
  }
  *complen = *len;
  *len = deflated;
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
