// The encryption direction of the AES routines, judged by the crypto
// library itself: the same key folded by hand, the same cipher run
// directly, and the bytes compared.

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../loginpath/reference_writer.h"
#include "vq_aes.h"

namespace {

const unsigned char *U(const Bytes &b) { return reinterpret_cast<const unsigned char *>(b.data()); }

struct Crypted {
  int result;
  Bytes out;
};

// vq_aes_encrypt, with the output cut to its length.
Crypted Ours(const Bytes &plain, const Bytes &key, vq_aes_opmode mode, const unsigned char *iv,
             bool padding) {
  Bytes out(plain.size() + VQ_AES_BLOCK_SIZE, '\x5a');
  int n = vq_aes_encrypt(U(plain), static_cast<uint32_t>(plain.size()),
                         reinterpret_cast<unsigned char *>(out.data()), U(key),
                         static_cast<uint32_t>(key.size()), mode, iv, padding);
  if (n >= 0) out.resize(static_cast<size_t>(n));
  return {n, out};
}

const Bytes kKey20 = kFileKey;
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

TEST(VqAesEncrypt, MatchesTheCryptoLibraryInEveryModeFamily) {
  struct Mode {
    vq_aes_opmode mode;
    const EVP_CIPHER *cipher;
    size_t key_size;
  } modes[] = {
      {vq_aes_128_ecb, EVP_aes_128_ecb(), 16},     {vq_aes_192_ecb, EVP_aes_192_ecb(), 24},
      {vq_aes_256_ecb, EVP_aes_256_ecb(), 32},     {vq_aes_128_cbc, EVP_aes_128_cbc(), 16},
      {vq_aes_256_cbc, EVP_aes_256_cbc(), 32},     {vq_aes_192_cfb1, EVP_aes_192_cfb1(), 24},
      {vq_aes_128_cfb8, EVP_aes_128_cfb8(), 16},   {vq_aes_256_cfb128, EVP_aes_256_cfb128(), 32},
      {vq_aes_128_ofb, EVP_aes_128_ofb(), 16},
  };
  // Texts shorter than a block, one block exactly, and longer than a block;
  // keys shorter than, equal to and longer than the mode's key size.
  const Bytes texts[] = {"", "user=a\n", Bytes(16, 'b'), "password=\"se # cret\"\n\xc3\xa9"};
  const Bytes keys[] = {kKey20, "short", Bytes(40, '\x7f') + "tail"};
  for (const Mode &m : modes) {
    for (const Bytes &key : keys) {
      for (const Bytes &text : texts) {
        SCOPED_TRACE(testing::Message() << "mode " << m.mode << " key " << key.size()
                                        << " text " << text.size());
        Bytes want = Encrypt(m.cipher, Fold(key, m.key_size), text, kIv, true);
        Crypted got = Ours(text, key, m.mode, kIv, true);
        ASSERT_EQ(got.result, static_cast<int>(want.size()));
        EXPECT_EQ(got.out, want);

        // And it decrypts back with the same key.
        Bytes back(got.out.size() + VQ_AES_BLOCK_SIZE, '\0');
        int n = vq_aes_decrypt(U(got.out), static_cast<uint32_t>(got.out.size()),
                               reinterpret_cast<unsigned char *>(back.data()), U(key),
                               static_cast<uint32_t>(key.size()), m.mode, kIv, true);
        ASSERT_EQ(n, static_cast<int>(text.size()));
        EXPECT_EQ(back.substr(0, text.size()), text);
      }
    }
  }
}

TEST(VqAesEncrypt, PaddingMakesWholeBlocksAndItsAbsenceNeedsThem) {
  // PKCS#7: a block multiple gets a whole block of padding.
  EXPECT_EQ(Ours("", kKey20, vq_aes_128_ecb, nullptr, true).result, 16);
  EXPECT_EQ(Ours(Bytes(15, 'x'), kKey20, vq_aes_128_ecb, nullptr, true).result, 16);
  EXPECT_EQ(Ours(Bytes(16, 'x'), kKey20, vq_aes_128_ecb, nullptr, true).result, 32);
  EXPECT_EQ(Ours(Bytes(4079, 'x'), kKey20, vq_aes_128_ecb, nullptr, true).result, 4080);

  Crypted whole = Ours(Bytes(32, 'x'), kKey20, vq_aes_128_cbc, kIv, false);
  EXPECT_EQ(whole.result, 32);
  EXPECT_EQ(whole.out,
            Encrypt(EVP_aes_128_cbc(), Fold(kKey20, 16), Bytes(32, 'x'), kIv, false));
  EXPECT_EQ(Ours(Bytes(17, 'x'), kKey20, vq_aes_128_ecb, nullptr, false).result, -1)
      << "no padding and not whole blocks";
  // The stream modes need no whole blocks either way.
  EXPECT_EQ(Ours(Bytes(17, 'x'), kKey20, vq_aes_128_ofb, kIv, false).result, 17);
}

TEST(VqAesEncrypt, FailuresAnswerMinusOne) {
  EXPECT_EQ(Ours("text", kKey20, vq_aes_128_cbc, nullptr, true).result, -1)
      << "a vector is needed";
  EXPECT_EQ(Ours("text", kKey20, vq_aes_192_ofb, nullptr, true).result, -1);
  EXPECT_EQ(Ours("text", kKey20, static_cast<vq_aes_opmode>(18), nullptr, true).result, -1)
      << "unknown mode";
  // ECB ignores a vector it is given.
  Crypted with_iv = Ours("text", kKey20, vq_aes_128_ecb, kIv, true);
  EXPECT_EQ(with_iv.out, Ours("text", kKey20, vq_aes_128_ecb, nullptr, true).out);
}

}  // namespace
