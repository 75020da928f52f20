/*
 * Checks how a comma-separated list of TLS versions becomes the OpenSSL bits that exclude the
 * versions left out, and which texts belong to the error codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "violite.h"

namespace {

constexpr long kNoV1 = 0x04000000L, kNoV1_1 = 0x10000000L, kNoV1_2 = 0x08000000L;

TEST(ProcessTlsVersion, VersionListsGiveExclusionBits) {
  // TLSv1.3 adds nothing next to a known version; a list without any known version gives -1.
  struct Case {
    const char *list;
    long bits;
  } cases[] = {
      {"tlsv1.2", kNoV1 | kNoV1_1},
      {"TLSv1.2,TLSv1.3", kNoV1 | kNoV1_1},
      {"TLSv1,TLSv1.1", kNoV1_2},
      {"tlsv1,tlsv1.1,tlsv1.2", 0},
      {"TLSv1.3", -1},
      {" TLSv1.2", -1},  // names with spaces are not recognised
      {"", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(process_tls_version(c.list), c.bits) << c.list;
  EXPECT_EQ(process_tls_version(nullptr), 0);
  // 257 characters are refused and 256 accepted; the empty entries between the trailing commas do
  // no harm.
  std::string long_list(257, ',');
  long_list.replace(0, 7, "TLSv1.2");
  EXPECT_EQ(process_tls_version(long_list.c_str()), -1);
  long_list.pop_back();
  EXPECT_EQ(process_tls_version(long_list.c_str()), kNoV1 | kNoV1_1);
}

TEST(SslErrorTexts, EveryCodeHasItsText) {
  EXPECT_STREQ(sslGetErrString(SSL_INITERR_NOERROR), "No error");
  EXPECT_STREQ(sslGetErrString(SSL_INITERR_BAD_PATHS), "SSL_CTX_set_default_verify_paths failed");
  EXPECT_STREQ(sslGetErrString(SSL_TLS_VERSION_INVALID), "TLS version is invalid");
}

}  // namespace
