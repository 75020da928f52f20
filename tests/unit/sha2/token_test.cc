// The SHA-256 digest object, the caching method's fast-path token and the
// password mask.  Expected tokens were computed independently (the test
// server's own implementation of the server side).
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "auth/sha2_client_methods.h"
#include "auth/sha2_password.h"

namespace {

std::string hex(const unsigned char *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string nonce_1_to_20() {
  std::string s;
  for (int i = 1; i <= 20; i++) s += static_cast<char>(i);
  return s;
}

struct TokenCase {
  const char *password;
  std::string nonce;
  const char *expect_hex;
};

TEST(FastPathToken, MatchesServerSide) {
  const TokenCase cases[] = {
      {"secret", nonce_1_to_20(),
       "746ebe205d56a0707acb3e796e834e0dd7b1d61743b26bd5202c7a623230c7c9"},
      // The empty password still hashes (the methods never send it, but the
      // computation must not fail on it).
      {"", nonce_1_to_20(), "953da8adf9f072cd4042ca3a629b192a5975c453eeebefa4f774dfd370e1e0c5"},
      {"p\xc3\xa4ss w0rd", "ABCDEFGHIJKLMNOPQRST",
       "d389e3b3906a396404b7d4ba90808adf608f636a0f95b18bc9b1662247d781a6"},
  };
  for (const TokenCase &c : cases) {
    char out[32];
    ASSERT_FALSE(generate_sha256_scramble(out, sizeof(out), c.password, strlen(c.password),
                                          c.nonce.data(), c.nonce.size()))
        << c.password;
    EXPECT_EQ(hex(reinterpret_cast<unsigned char *>(out), 32), c.expect_hex) << c.password;
  }
}

TEST(FastPathToken, RefusesOutputOfOtherLength) {
  std::string nonce = nonce_1_to_20();
  char out[33];
  EXPECT_TRUE(generate_sha256_scramble(out, 31, "pw", 2, nonce.data(), nonce.size()));
  EXPECT_TRUE(generate_sha256_scramble(out, 33, "pw", 2, nonce.data(), nonce.size()));
  sha2_password::Generate_scramble unknown("pw", nonce, sha2_password::Digest_info::DIGEST_LAST);
  EXPECT_TRUE(unknown.scramble(reinterpret_cast<unsigned char *>(out), 32));
}

TEST(FastPathToken, RepeatableOnOneObject) {
  // The digest object is restarted between the three steps and afterwards.
  sha2_password::Generate_scramble g("secret", nonce_1_to_20());
  unsigned char a[32], b[32];
  ASSERT_FALSE(g.scramble(a, 32));
  ASSERT_FALSE(g.scramble(b, 32));
  EXPECT_EQ(hex(a, 32), hex(b, 32));
}

TEST(Sha256Digest, Contract) {
  sha2_password::SHA256_digest d;
  ASSERT_TRUE(d.all_ok());
  unsigned char out[32];
  EXPECT_TRUE(d.update_digest(nullptr, 3));
  ASSERT_FALSE(d.update_digest("a", 1));
  ASSERT_FALSE(d.update_digest("bc", 2));
  EXPECT_TRUE(d.retrieve_digest(out, 31));
  EXPECT_TRUE(d.retrieve_digest(nullptr, 32));
  ASSERT_FALSE(d.retrieve_digest(out, 32));
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  d.scrub();
  ASSERT_FALSE(d.update_digest("abc", 3));
  ASSERT_FALSE(d.retrieve_digest(out, 32));
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(XorString, CoversTheTerminatingZero) {
  std::string nonce = nonce_1_to_20();
  // A password longer than the nonce: the pattern repeats.
  std::string pw(25, 'a');
  std::string buf = pw + '\0';
  xor_string(buf.data(), static_cast<int>(pw.size()), nonce.data(), 20);
  for (size_t i = 0; i < pw.size(); i++)
    EXPECT_EQ(buf[i], static_cast<char>('a' ^ nonce[i % 20])) << i;
  // The zero byte becomes the nonce byte at its position.
  EXPECT_EQ(buf[25], nonce[25 % 20]);
  // Masking twice gives the password back.
  xor_string(buf.data(), static_cast<int>(pw.size()), nonce.data(), 20);
  EXPECT_EQ(buf, pw + '\0');
}

}  // namespace
