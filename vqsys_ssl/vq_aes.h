#ifndef VQSYS_SSL_VQ_AES_H
#define VQSYS_SSL_VQ_AES_H

// AES encryption and decryption through the crypto library, with the key
// derived from a key of any length by XOR folding.

#include <stdint.h>

// The block-cipher modes, with key sizes of 128, 192 and 256 bits in turn.
enum vq_aes_opmode {
  vq_aes_128_ecb,
  vq_aes_192_ecb,
  vq_aes_256_ecb,
  vq_aes_128_cbc,
  vq_aes_192_cbc,
  vq_aes_256_cbc,
  vq_aes_128_cfb1,
  vq_aes_192_cfb1,
  vq_aes_256_cfb1,
  vq_aes_128_cfb8,
  vq_aes_192_cfb8,
  vq_aes_256_cfb8,
  vq_aes_128_cfb128,
  vq_aes_192_cfb128,
  vq_aes_256_cfb128,
  vq_aes_128_ofb,
  vq_aes_192_ofb,
  vq_aes_256_ofb
};

// The AES block size; also the length of an initialisation vector.
constexpr unsigned int VQ_AES_BLOCK_SIZE = 16;

// Key size of `mode` in bytes (16, 24 or 32), or 0 for an unknown mode.
unsigned int vq_aes_key_size(enum vq_aes_opmode mode);

// Fills rkey[0..vq_aes_key_size(mode)) from key[0..key_length): zeros, then
// key byte i XOR-ed into rkey byte (i mod key size) for every i. Nothing is
// written for an unknown mode.
void vq_aes_create_key(const unsigned char *key, uint32_t key_length,
                       unsigned char *rkey, enum vq_aes_opmode mode);

// Decrypts source[0..source_length) into dest, which must hold
// source_length + VQ_AES_BLOCK_SIZE bytes (the crypto library may use the
// room; the plaintext itself is never longer than the ciphertext).
// `iv` (VQ_AES_BLOCK_SIZE bytes) is needed by every mode but ECB and is
// ignored there; `padding` asks for PKCS#7 padding to be checked and removed.
// Returns the plaintext length, or -1: unknown mode, missing vector, or any
// failure of the crypto library (whose error queue is then cleared).
int vq_aes_decrypt(const unsigned char *source, uint32_t source_length,
                   unsigned char *dest, const unsigned char *key,
                   uint32_t key_length, enum vq_aes_opmode mode,
                   const unsigned char *iv, bool padding = true);

// Encrypts source[0..source_length) into dest, which must hold
// source_length + VQ_AES_BLOCK_SIZE bytes. With `padding` the block modes
// (ECB, CBC) add PKCS#7 padding, so their ciphertext is the length rounded up
// to the next whole block (a whole block more for a block multiple); without
// it the length must be a block multiple. The stream modes give as many bytes
// as they get. Key folding, `iv` and the failure rules are those of
// vq_aes_decrypt. Returns the ciphertext length, or -1.
int vq_aes_encrypt(const unsigned char *source, uint32_t source_length,
                   unsigned char *dest, const unsigned char *key,
                   uint32_t key_length, enum vq_aes_opmode mode,
                   const unsigned char *iv, bool padding = true);

#endif  // VQSYS_SSL_VQ_AES_H
