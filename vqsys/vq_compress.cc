// zlib deflating and inflating of packet payloads.

#include "vq_compress.h"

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

bool vq_uncompress(unsigned char *packet, size_t len, size_t *complen) {
  if (*complen == 0) {
    *complen = len;
    return false;
  }
  unsigned char *out = static_cast<unsigned char *>(malloc(*complen));
  if (out == nullptr) return true;
  uLongf out_len = static_cast<uLongf>(*complen);
  int rc = uncompress(out, &out_len, packet, static_cast<uLong>(len));
  if (rc != Z_OK) {
    free(out);
    return true;
  }
  memcpy(packet, out, out_len);
  *complen = out_len;
  free(out);
  return false;
}
