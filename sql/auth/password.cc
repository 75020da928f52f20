// The native password token: a SHA-1 challenge-response that proves
// knowledge of the password without sending it.
#include <string.h>

#include <openssl/evp.h>

#include "nuvra.h"

namespace {

void sha1(const unsigned char *data, size_t len, unsigned char *out) {
  unsigned int out_len = 0;
  EVP_Digest(data, len, out, &out_len, EVP_sha1(), nullptr);
}

}  // namespace

// to = SHA1(message[0..20) + SHA1(SHA1(password))) XOR SHA1(password).
// `to` receives 20 bytes; `message` must hold 20 bytes.
void scramble(char *to, const char *message, const char *password) {
  unsigned char stage1[NUVRA_SCRAMBLE_LENGTH];
  unsigned char stage2[NUVRA_SCRAMBLE_LENGTH];
  unsigned char buf[2 * NUVRA_SCRAMBLE_LENGTH];
  sha1(reinterpret_cast<const unsigned char *>(password), strlen(password), stage1);
  sha1(stage1, sizeof(stage1), stage2);
  memcpy(buf, message, NUVRA_SCRAMBLE_LENGTH);
  memcpy(buf + NUVRA_SCRAMBLE_LENGTH, stage2, NUVRA_SCRAMBLE_LENGTH);
  unsigned char *out = reinterpret_cast<unsigned char *>(to);
  sha1(buf, sizeof(buf), out);
  for (int i = 0; i < NUVRA_SCRAMBLE_LENGTH; i++) out[i] ^= stage1[i];
  explicit_bzero(stage1, sizeof(stage1));
  explicit_bzero(stage2, sizeof(stage2));
  explicit_bzero(buf, sizeof(buf));
}
