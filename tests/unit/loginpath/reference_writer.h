#ifndef TESTS_UNIT_LOGINPATH_REFERENCE_WRITER_H
#define TESTS_UNIT_LOGINPATH_REFERENCE_WRITER_H

// A login-path file writer kept apart from the code under test: key folding
// and encryption are done here directly on the crypto library, so that the
// project's reader and writer are both judged against it.

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::string;

// `key` XOR-folded into `size` bytes.
inline Bytes Fold(const Bytes &key, size_t size = 16) {
  Bytes out(size, '\0');
  for (size_t i = 0; i < key.size(); i++) out[i % size] ^= key[i];
  return out;
}

// `plain` encrypted with `cipher` under `key` (already of the cipher's
// size); "" when the crypto library refuses.
inline Bytes Encrypt(const EVP_CIPHER *cipher, const Bytes &key, const Bytes &plain,
                     const unsigned char *iv = nullptr, bool padding = true) {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(plain.size() + 32, '\0');
  int n = 0, m = 0;
  bool ok =
      EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                         iv) &&
      EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) &&
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                        reinterpret_cast<const unsigned char *>(plain.data()),
                        static_cast<int>(plain.size())) &&
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return "";
  out.resize(static_cast<size_t>(n + m));
  return out;
}

inline Bytes Le32(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return Bytes{static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
               static_cast<char>((u >> 16) & 0xff), static_cast<char>(u >> 24)};
}

inline const Bytes kFileKey = "\x11\x22\x33\x44login file key\x55\x66";  // 20 bytes

// A record holding `line` encrypted under `file_key`.
inline Bytes Record(const Bytes &line, const Bytes &file_key = kFileKey) {
  Bytes c = Encrypt(EVP_aes_128_ecb(), Fold(file_key), line);
  return Le32(static_cast<int32_t>(c.size())) + c;
}

// A whole file: the unused word, the key, a record per line, then `tail`.
inline Bytes LoginFile(const std::vector<Bytes> &lines, const Bytes &tail = "",
                       const Bytes &file_key = kFileKey,
                       const Bytes &unused = Bytes("\x01\x00\x00\x00", 4)) {
  Bytes f = unused + file_key;
  for (const Bytes &l : lines) f += Record(l, file_key);
  return f + tail;
}

#endif  // TESTS_UNIT_LOGINPATH_REFERENCE_WRITER_H
