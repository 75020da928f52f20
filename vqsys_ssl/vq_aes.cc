// AES encryption and decryption on the crypto library's ciphers.

#include "vq_aes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Encrypts or decrypts a whole buffer in one call through OpenSSL's EVP interface. The two public
// functions differ only in a direction flag and meet in aes_crypt, which picks the cipher, folds
// the caller's key to the cipher's key size, then runs init, padding, update and final in that
// order. The mode number decides both the cipher and the key size, so the two mappings must stay
// in step. No state is kept between calls.
const EVP_CIPHER *aes_cipher(enum vq_aes_opmode mode) {
  switch (mode) {
    case vq_aes_128_ecb: return EVP_aes_128_ecb();
    case vq_aes_192_ecb: return EVP_aes_192_ecb();
    case vq_aes_256_ecb: return EVP_aes_256_ecb();
    case vq_aes_128_cbc: return EVP_aes_128_cbc();
    case vq_aes_192_cbc: return EVP_aes_192_cbc();
    case vq_aes_256_cbc: return EVP_aes_256_cbc();
    case vq_aes_128_cfb1: return EVP_aes_128_cfb1();
    case vq_aes_192_cfb1: return EVP_aes_192_cfb1();
    case vq_aes_256_cfb1: return EVP_aes_256_cfb1();
    case vq_aes_128_cfb8: return EVP_aes_128_cfb8();
    case vq_aes_192_cfb8: return EVP_aes_192_cfb8();
    case vq_aes_256_cfb8: return EVP_aes_256_cfb8();
    case vq_aes_128_cfb128: return EVP_aes_128_cfb128();
    case vq_aes_192_cfb128: return EVP_aes_192_cfb128();
    case vq_aes_256_cfb128: return EVP_aes_256_cfb128();
    case vq_aes_128_ofb: return EVP_aes_128_ofb();
    case vq_aes_192_ofb: return EVP_aes_192_ofb();
    case vq_aes_256_ofb: return EVP_aes_256_ofb();
  }
  // Reached for a number that is not in the enum; aes_crypt turns the null into -1.
  return nullptr;
}

bool is_ecb(enum vq_aes_opmode mode) {
  return mode == vq_aes_128_ecb || mode == vq_aes_192_ecb || mode == vq_aes_256_ecb;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

unsigned int vq_aes_key_size(enum vq_aes_opmode mode) {
  // Checked before the table lookup, because a negative mode would give a negative remainder and
  // so a negative index.
  if (static_cast<int>(mode) < vq_aes_128_ecb || static_cast<int>(mode) > vq_aes_256_ofb)
    return 0;
  // Works because the enum repeats 128, 192, 256 in each family: vq_aes_192_cbc is 4, 4 % 3 = 1,
  // so 24 bytes. A mode inserted out of that rhythm would shift the sizes of those after it.
  static const unsigned int sizes[] = {16, 24, 32};
  return sizes[static_cast<int>(mode) % 3];
}

void vq_aes_create_key(const unsigned char *key, uint32_t key_length,
                       unsigned char *rkey, enum vq_aes_opmode mode) {
  unsigned int size = vq_aes_key_size(mode);
  if (!size) return;
  std::memset(rkey, 0, size);
  // With size 16, key byte 16 lands on rkey byte 0 again, while a 5-byte key leaves bytes 5 to 15
  // zero.
  for (uint32_t i = 0; i < key_length; i++) rkey[i % size] ^= key[i];
}

namespace {

// Runs one whole encryption (encrypt true) or decryption through the crypto
// library; both directions share the key folding and the failure rules.
int aes_crypt(bool encrypt, const unsigned char *source, uint32_t source_length,
              unsigned char *dest, const unsigned char *key, uint32_t key_length,
              enum vq_aes_opmode mode, const unsigned char *iv, bool padding) {
  const EVP_CIPHER *cipher = aes_cipher(mode);
  // The length is cast to int below and the result can be one block longer, so the limit keeps
  // both within int.
  if (!cipher || (!is_ecb(mode) && !iv) || source_length > INT_MAX - VQ_AES_BLOCK_SIZE)
    return -1;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return -1;
  // Room for the largest key; smaller modes fill and use the first 16 or 24 bytes.
  unsigned char rkey[32];
  vq_aes_create_key(key, key_length, rkey, mode);
  int update_len = 0, final_len = 0;
  // The chain stops at the first failing call. Padding is set after init, on a context that has
  // its cipher.
  bool ok = EVP_CipherInit_ex(ctx.get(), cipher, nullptr, rkey, is_ecb(mode) ? nullptr : iv,
                              encrypt ? 1 : 0) &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0) &&
            EVP_CipherUpdate(ctx.get(), dest, &update_len, source,
                             static_cast<int>(source_length)) &&
            EVP_CipherFinal_ex(ctx.get(), dest + update_len, &final_len);
  // Done before the result is examined, so the folded key is wiped on failure too.
  OPENSSL_cleanse(rkey, sizeof(rkey));
  if (!ok) {
    // Entries left in the thread's error queue could be mistaken for the failure of a later
    // OpenSSL call.
    ERR_clear_error();
    return -1;
  }
  // Encrypting 20 bytes in CBC with padding gives 16 from update and 16 from final, so 32.
  return update_len + final_len;
}

}  // namespace

int vq_aes_encrypt(const unsigned char *source, uint32_t source_length,
                   unsigned char *dest, const unsigned char *key,
                   uint32_t key_length, enum vq_aes_opmode mode,
                   const unsigned char *iv, bool padding) {
  return aes_crypt(true, source, source_length, dest, key, key_length, mode, iv, padding);
}

int vq_aes_decrypt(const unsigned char *source, uint32_t source_length,
                   unsigned char *dest, const unsigned char *key,
                   uint32_t key_length, enum vq_aes_opmode mode,
                   const unsigned char *iv, bool padding) {
  return aes_crypt(false, source, source_length, dest, key, key_length, mode, iv, padding);
}
