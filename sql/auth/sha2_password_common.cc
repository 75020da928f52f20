// SHA-256 digests and the caching method's fast-path token.
#include "auth/sha2_password.h"

#include <string.h>

#include <openssl/evp.h>

namespace sha2_password {

// Sets ok_ only when the context was allocated and also accepted SHA-256; the other methods test
// that flag instead of the pointer. An existing context is overwritten without being freed, so
// scrub() calls deinit() first.
void SHA256_digest::init() {
  ctx_ = EVP_MD_CTX_new();
  ok_ = ctx_ != nullptr && EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) == 1;
}

void SHA256_digest::deinit() {
  if (ctx_) EVP_MD_CTX_free(ctx_);
  ctx_ = nullptr;
  ok_ = false;
}

bool SHA256_digest::update_digest(const void *data, unsigned int length) {
  if (!ok_ || data == nullptr) return true;
  return EVP_DigestUpdate(ctx_, data, length) != 1;
}

bool SHA256_digest::retrieve_digest(unsigned char *digest, unsigned int length) {
  // EVP_DigestFinal_ex writes the full 32 bytes whatever the buffer's size, so any other length is
  // refused before the call.
  if (!ok_ || digest == nullptr || length != CACHING_SHA2_DIGEST_LENGTH) return true;
  bool failed = EVP_DigestFinal_ex(ctx_, digest, nullptr) != 1;
  EVP_MD_CTX_reset(ctx_);
  return failed;
}

void SHA256_digest::scrub() {
  deinit();
  init();
}

Generate_scramble::Generate_scramble(const std::string &source, const std::string &rnd,
                                     Digest_info digest_type)
    : src_(source), rnd_(rnd), digest_type_(digest_type) {
  // Any other digest type leaves the generator null and the length 0, which scramble() reports as
  // failure.
  if (digest_type_ == Digest_info::SHA256_DIGEST) {
    digest_generator_ = new SHA256_digest;
    digest_length_ = CACHING_SHA2_DIGEST_LENGTH;
  }
}

Generate_scramble::~Generate_scramble() {
  delete digest_generator_;
  // The copy of the password goes before its memory does.
  if (!src_.empty()) explicit_bzero(src_.data(), src_.size());
}

// Computes d1 = SHA256(password), d2 = SHA256(d1) and d3 = SHA256(d2 + nonce), then outputs d3 XOR
// d1. A server holding d2 can rebuild d3, XOR it with the token to get d1, and check that
// SHA256(d1) equals d2.
bool Generate_scramble::scramble(unsigned char *out, unsigned int out_length) {
  if (digest_type_ != Digest_info::SHA256_DIGEST || digest_generator_ == nullptr ||
      out == nullptr || out_length != digest_length_)
    return true;
  unsigned char d1[CACHING_SHA2_DIGEST_LENGTH];
  unsigned char d2[CACHING_SHA2_DIGEST_LENGTH];
  unsigned char d3[CACHING_SHA2_DIGEST_LENGTH];
  Generate_digest *g = digest_generator_;
  // An empty password is still hashed: update_digest refuses only null data.
  bool failed =
      g->update_digest(src_.data(), static_cast<unsigned int>(src_.size())) ||
      g->retrieve_digest(d1, sizeof(d1));
  if (!failed) {
    g->scrub();
    failed = g->update_digest(d1, sizeof(d1)) || g->retrieve_digest(d2, sizeof(d2));
  }
  if (!failed) {
    g->scrub();
    failed = g->update_digest(d2, sizeof(d2)) ||
             g->update_digest(rnd_.data(), static_cast<unsigned int>(rnd_.size())) ||
             g->retrieve_digest(d3, sizeof(d3));
  }
  // Runs after a failure too, so the next call starts with a new context.
  g->scrub();
  // On failure `out` is left untouched.
  if (!failed)
    for (unsigned int i = 0; i < out_length; i++) out[i] = d3[i] ^ d1[i];
  // d1 alone is enough to compute a token for any nonce, so the digests are wiped on success and
  // failure alike.
  explicit_bzero(d1, sizeof(d1));
  explicit_bzero(d2, sizeof(d2));
  explicit_bzero(d3, sizeof(d3));
  return failed;
}

}  // namespace sha2_password

bool generate_sha256_scramble(char *scramble, size_t scramble_size,
                              const char *src, size_t src_size, const char *rnd,
                              size_t rnd_size) {
  std::string source(src, src_size);
  sha2_password::Generate_scramble gen(source, std::string(rnd, rnd_size),
                                       sha2_password::Digest_info::SHA256_DIGEST);
  // `gen` holds its own copy by now and wipes it in its destructor.
  explicit_bzero(source.data(), source.size());
  return gen.scramble(reinterpret_cast<unsigned char *>(scramble),
                      static_cast<unsigned int>(scramble_size));
}
