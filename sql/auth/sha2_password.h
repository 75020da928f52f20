// SHA-256 digests and the fast-path token of the caching SHA-256 password
// method.  The token proves knowledge of the password to a server that keeps
// SHA256(SHA256(password)) without sending anything it could replay.
#ifndef SQL_AUTH_SHA2_PASSWORD_H
#define SQL_AUTH_SHA2_PASSWORD_H

#include <stddef.h>

#include <string>

struct evp_md_ctx_st;

namespace sha2_password {

enum class Digest_info { SHA256_DIGEST = 0, DIGEST_LAST };

constexpr unsigned int CACHING_SHA2_DIGEST_LENGTH = 32;

// A digest that is fed in pieces and read once.
class Generate_digest {
 public:
  // false on success.
  virtual bool update_digest(const void *data, unsigned int length) = 0;
  // Writes the digest (exactly `length` bytes, which must be the digest's
  // size) and resets the context; scrub() must follow before the next use.
  // false on success.
  virtual bool retrieve_digest(unsigned char *digest, unsigned int length) = 0;
  // Starts over with a fresh context.
  virtual void scrub() = 0;
  virtual ~Generate_digest() = default;
};

// SHA-256 over the library's EVP interface.  A context that could not be
// created leaves the object invalid: every call then fails.
class SHA256_digest : public Generate_digest {
 public:
  SHA256_digest() { init(); }
  ~SHA256_digest() override { deinit(); }
  SHA256_digest(const SHA256_digest &) = delete;
  SHA256_digest &operator=(const SHA256_digest &) = delete;

  bool update_digest(const void *data, unsigned int length) override;
  bool retrieve_digest(unsigned char *digest, unsigned int length) override;
  void scrub() override;
  bool all_ok() const { return ok_; }

 private:
  void init();
  void deinit();
  evp_md_ctx_st *ctx_ = nullptr;
  bool ok_ = false;
};

// The fast-path token for `source` (the password) under the nonce `rnd`:
// XOR(SHA256(password), SHA256(SHA256(SHA256(password)) + nonce)).
class Generate_scramble {
 public:
  Generate_scramble(const std::string &source, const std::string &rnd,
                    Digest_info digest_type = Digest_info::SHA256_DIGEST);
  ~Generate_scramble();
  Generate_scramble(const Generate_scramble &) = delete;
  Generate_scramble &operator=(const Generate_scramble &) = delete;

  // Writes the token into scramble[0..scramble_length); the length must be
  // the digest length (32).  false on success.
  bool scramble(unsigned char *scramble, unsigned int scramble_length);

 private:
  std::string src_;
  std::string rnd_;
  Digest_info digest_type_;
  Generate_digest *digest_generator_ = nullptr;
  unsigned int digest_length_ = 0;
};

}  // namespace sha2_password

// Writes the 32-byte fast-path token for the password src[0..src_size)
// under the nonce rnd[0..rnd_size) into scramble (scramble_size must be
// 32).  0 on success, 1 on failure.
bool generate_sha256_scramble(char *scramble, size_t scramble_size,
                              const char *src, size_t src_size, const char *rnd,
                              size_t rnd_size);

#endif  // SQL_AUTH_SHA2_PASSWORD_H
