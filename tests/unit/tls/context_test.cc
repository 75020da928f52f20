// Client TLS context creation: protocol versions, cipher list, trust
// anchors, revocation lists and the client's own certificate, with the error
// codes and messages of each failure.
#include <filesystem>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tls_fixture.h"
#include "violite.h"

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing input shows up
// later, when the text is used.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssl_start();
    server_ = tls_server();
    ASSERT_NE(server_, nullptr) << "test server did not start";
    // mkdtemp() replaces the six X's in place, so the template has to be a writable array, and
    // dir_ takes its copy only after the call.
    char tmpl[] = "/tmp/nuvra_tls_ctx_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    free_vio_ssl_connector_fd(fd_);
    // The error_code overload keeps remove_all() from throwing out of TearDown(), which also runs
    // when SetUp() stopped at an assertion.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Builds a context; fd_ holds the result.
  struct st_VioSSLFd *Make(const char *key, const char *cert, const char *ca,
                           const char *capath, const char *cipher, const char *crl,
                           const char *crlpath, long flags) {
    // Releasing the previous context lets a test call Make() repeatedly; pointers taken from the
    // earlier one are dead afterwards. On a test's first call fd_ is still null.
    free_vio_ssl_connector_fd(fd_);
    // Reset before each attempt, so that a code left by an earlier call cannot satisfy the next
    // check.
    error_ = SSL_INITERR_LASTERR;
    fd_ = new_VioSSLConnectorFd(key, cert, ca, capath, cipher, &error_, crl, crlpath, flags);
    return fd_;
  }

  // Lists the names in the context's order of preference. fd_ must not be null, so the Make()
  // before it has to have succeeded. The stack belongs to the context and is not freed here; the
  // names are copied.
  std::vector<std::string> Ciphers() {
    std::vector<std::string> names;
    STACK_OF(SSL_CIPHER) *sk = SSL_CTX_get_ciphers(fd_->ssl_context);
    for (int i = 0; i < sk_SSL_CIPHER_num(sk); i++)
      names.push_back(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(sk, i)));
    return names;
  }

  // The server's certificate and key in one file.
  std::string CombinedPem() {
    std::string path = dir_ + "/combined.pem";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned. A PEM reader skips blocks of other kinds, which lets one file serve as
    // both certificate and key.
    std::ofstream(path) << ReadFile(server_->Key("server-cert.pem"))
                        << ReadFile(server_->Key("server-key.pem"));
    return path;
  }

  // A fresh EC key: it fits no certificate the server wrote.
  std::string ForeignKey() {
    // Returns the path, or an empty string if the key could not be made or written, which the
    // caller has to check. The null cipher and password arguments store the key unencrypted, so
    // loading it needs no passphrase.
    std::string path = dir_ + "/foreign-key.pem";
    EVP_PKEY *pkey = EVP_EC_gen("P-256");
    FILE *f = fopen(path.c_str(), "w");
    bool ok = pkey && f && PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    if (f) fclose(f);
    EVP_PKEY_free(pkey);
    return ok ? path : "";
  }

  // Borrowed from tls_server(), which hands the same server to every test; the fixture does not
  // delete it.
  TlsServer *server_ = nullptr;
  std::string dir_;
  // Owned by the fixture: Make() replaces it and TearDown() releases it. Null after a failed
  // Make().
  struct st_VioSSLFd *fd_ = nullptr;
  enum enum_ssl_init_error error_ = SSL_INITERR_LASTERR;
};

TEST_F(ContextTest, ErrorTexts) {
  EXPECT_STREQ(sslGetErrString(SSL_INITERR_NOERROR), "No error");
  EXPECT_STREQ(sslGetErrString(SSL_INITERR_NOMATCH),
               "Private key does not match the certificate public key");
  EXPECT_STREQ(sslGetErrString(SSL_TLS_VERSION_INVALID), "TLS version is invalid");
  EXPECT_STREQ(sslGetErrString(SSL_INITERR_LASTERR), "");
}

TEST_F(ContextTest, DefaultsOfferTls10To12OnlyWithTheDefaultCipherOrder) {
  ASSERT_NE(Make(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(error_, SSL_INITERR_NOERROR);
  // These option bits exclude versions, so a set bit means the version is off. The caller passes
  // flags of 0, yet SSLv3 and TLS 1.3 are excluded all the same.
  uint64_t opts = SSL_CTX_get_options(fd_->ssl_context);
  EXPECT_TRUE(opts & SSL_OP_NO_SSLv3);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_3);
  EXPECT_FALSE(opts & SSL_OP_NO_TLSv1_2);
  EXPECT_FALSE(opts & SSL_OP_NO_TLSv1_1);
  EXPECT_FALSE(opts & SSL_OP_NO_TLSv1);
  std::vector<std::string> names = Ciphers();
  ASSERT_FALSE(names.empty());
  // No TLS 1.3 suites, and the fixed preference order.
  EXPECT_EQ(names.front(), "ECDHE-ECDSA-AES128-GCM-SHA256");
  // rfind() with position 0 can match only at the start, so a result of 0 means the name begins
  // with "TLS_", as in TLS_AES_128_GCM_SHA256.
  for (const std::string &n : names) EXPECT_NE(n.rfind("TLS_", 0), 0U) << n;
  // Without a CA the handshake does not check the chain.
  EXPECT_EQ(SSL_CTX_get_verify_mode(fd_->ssl_context), SSL_VERIFY_NONE);
}

TEST_F(ContextTest, VersionListBitsReachTheContext) {
  ASSERT_NE(Make(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 process_tls_version("tlsv1.2")),
            nullptr);
  // The list names only TLS 1.2, so process_tls_version() returns the bits that exclude 1.0 and
  // 1.1, and these arrive as context options. For "TLSv1.3" alone it returns -1, which has to be
  // refused as an invalid version and not be taken as a mask with every bit set.
  uint64_t opts = SSL_CTX_get_options(fd_->ssl_context);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_1);
  EXPECT_FALSE(opts & SSL_OP_NO_TLSv1_2);
  EXPECT_TRUE(opts & SSL_OP_NO_TLSv1_3);

  EXPECT_EQ(Make(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                 process_tls_version("TLSv1.3")),
            nullptr);
  EXPECT_EQ(error_, SSL_TLS_VERSION_INVALID);
}

TEST_F(ContextTest, UserCipherListFollowsTheBlockedPrefix) {
  ASSERT_NE(Make(nullptr, nullptr, nullptr, nullptr, "AES128-SHA", nullptr, nullptr, 0),
            nullptr);
  // The whole list is compared: a user's list replaces the default ciphers and is not added to
  // them.
  EXPECT_EQ(Ciphers(), std::vector<std::string>{"AES128-SHA"});

  // The prefix wins over a user who asks for a blocked cipher.
  EXPECT_EQ(Make(nullptr, nullptr, nullptr, nullptr, "aNULL", nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(error_, SSL_INITERR_CIPHERS);
  // An unknown name ends like a blocked one: no cipher is left to select, and both report the same
  // code.
  EXPECT_EQ(Make(nullptr, nullptr, nullptr, nullptr, "NO-SUCH-CIPHER", nullptr, nullptr, 0),
            nullptr);
  EXPECT_EQ(error_, SSL_INITERR_CIPHERS);
}

TEST_F(ContextTest, CaSettingsAndFailures) {
  std::string ca = server_->Key("ca.pem");
  ASSERT_NE(Make(nullptr, nullptr, ca.c_str(), nullptr, nullptr, nullptr, nullptr, 0),
            nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(fd_->ssl_context), SSL_VERIFY_PEER);
  // dir_ holds no certificates at this point. OpenSSL searches a CA directory only while it
  // verifies a chain, so an empty one is accepted here, unlike a CA file that cannot be read.
  ASSERT_NE(Make(nullptr, nullptr, nullptr, dir_.c_str(), nullptr, nullptr, nullptr, 0),
            nullptr);
  EXPECT_EQ(SSL_CTX_get_verify_mode(fd_->ssl_context), SSL_VERIFY_PEER);

  std::string missing = dir_ + "/missing.pem";
  struct Bad {
    const char *ca, *crl, *crlpath;
  } bad[] = {
      {missing.c_str(), nullptr, nullptr},  // a named CA must load
      {"", nullptr, nullptr},                // an empty name is no "no CA"
      {nullptr, missing.c_str(), nullptr},   // an unreadable CRL file
      {ca.c_str(), missing.c_str(), nullptr},
  };
  // One code and one text cover CA and CRL failures alike. The last row shows that a good CA does
  // not make up for an unreadable CRL file.
  for (const Bad &b : bad) {
    EXPECT_EQ(Make(nullptr, nullptr, b.ca, nullptr, nullptr, b.crl, b.crlpath, 0), nullptr)
        << (b.ca ? b.ca : "-") << " " << (b.crl ? b.crl : "-");
    EXPECT_EQ(error_, SSL_INITERR_BAD_PATHS);
    EXPECT_STREQ(sslGetErrString(error_), "SSL_CTX_set_default_verify_paths failed");
  }

  ASSERT_NE(Make(nullptr, nullptr, ca.c_str(), nullptr, nullptr, ca.c_str(), nullptr, 0),
            nullptr);
  X509_VERIFY_PARAM *param = X509_STORE_get0_param(SSL_CTX_get_cert_store(fd_->ssl_context));
  // CRL_CHECK alone covers just the peer's own certificate; CRL_CHECK_ALL extends it to the whole
  // chain, so both must be set. The CA file passed as CRL file only has to be readable for this.
  unsigned long want = X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL;
  EXPECT_EQ(X509_VERIFY_PARAM_get_flags(param) & want, want);
}

// The system's trust store stands in for a missing CA only for callers that
// ask for it (those that will read the chain's verification result).
TEST_F(ContextTest, SystemTrustIsLoadedOnlyWhenAskedFor) {
  // Must come before the contexts are made, because OpenSSL looks at SSL_CERT_FILE when it loads
  // its default paths.
  ScopedSystemTrustStore store(server_->Key("ca.pem"));
  auto anchors = [](struct st_VioSSLFd *fd) {
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(fd->ssl_context)));
  };
  enum enum_ssl_init_error error = SSL_INITERR_LASTERR;
  // Built without Make(), so the fixture does not know this context and the test has to free it
  // itself.
  struct st_VioSSLFd *without = new_VioSSLConnectorFd_trust(
      nullptr, nullptr, nullptr, nullptr, nullptr, &error, nullptr, nullptr, 0, false);
  ASSERT_NE(without, nullptr);
  EXPECT_EQ(error, SSL_INITERR_NOERROR);
  EXPECT_EQ(anchors(without), 0);
  free_vio_ssl_connector_fd(without);

  ASSERT_NE(Make(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(anchors(fd_), 1);  // the eager form, as before

  // A CA of the caller's own is loaded either way, and alone.
  std::string ca = server_->Key("ca.pem");
  struct st_VioSSLFd *own = new_VioSSLConnectorFd_trust(
      nullptr, nullptr, ca.c_str(), nullptr, nullptr, &error, nullptr, nullptr, 0, false);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(anchors(own), 1);
  free_vio_ssl_connector_fd(own);
}

TEST_F(ContextTest, OwnCertificateFromEitherFileAlone) {
  std::string combined = CombinedPem();
  std::string cert = server_->Key("server-cert.pem");
  std::string key = server_->Key("server-key.pem");
  // With one of the two names null, the other file has to supply both halves, which is why those
  // rows use the combined file.
  struct Good {
    const char *key, *cert;
  } good[] = {{key.c_str(), cert.c_str()}, {combined.c_str(), nullptr},
              {nullptr, combined.c_str()}};
  for (const Good &g : good) {
    ASSERT_NE(Make(g.key, g.cert, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr)
        << sslGetErrString(error_);
    EXPECT_NE(SSL_CTX_get0_certificate(fd_->ssl_context), nullptr);
    EXPECT_NE(SSL_CTX_get0_privatekey(fd_->ssl_context), nullptr);
  }
}

TEST_F(ContextTest, OwnCertificateFailuresNameTheFile) {
  std::string cert = server_->Key("server-cert.pem");
  std::string key = server_->Key("server-key.pem");
  std::string ca = server_->Key("ca.pem");
  std::string missing = dir_ + "/missing.pem";
  std::string foreign = ForeignKey();
  // Without this check a failed key write would turn the last row into a test of an empty file
  // name.
  ASSERT_FALSE(foreign.empty());
  struct Bad {
    const char *key, *cert;
    enum enum_ssl_init_error error;
    std::string message;
  } bad[] = {
      {key.c_str(), missing.c_str(), SSL_INITERR_CERT,
       "SSL error: Unable to get certificate from '" + missing + "'"},
      // A certificate file alone is also read for the key, which it lacks.
      {nullptr, cert.c_str(), SSL_INITERR_KEY,
       "SSL error: Unable to get private key from '" + cert + "'"},
      {missing.c_str(), cert.c_str(), SSL_INITERR_KEY,
       "SSL error: Unable to get private key from '" + missing + "'"},
      // The key belongs to another certificate.
      {key.c_str(), ca.c_str(), SSL_INITERR_KEY,
       "SSL error: Unable to get private key from '" + key + "'"},
      {foreign.c_str(), cert.c_str(), SSL_INITERR_NOMATCH,
       "SSL error: Private key does not match the certificate public key"},
  };
  // Two rows pair a readable key with a certificate it does not fit, and they end differently: the
  // server's key with the CA certificate gives the key error, the foreign EC key the mismatch
  // error.
  for (const Bad &b : bad) {
    // Capturing starts anew for each row and ends before the checks, so a message from one row
    // cannot satisfy another.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Make(b.key, b.cert, nullptr, nullptr, nullptr, nullptr, nullptr, 0), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_, b.error) << b.message;
    EXPECT_NE(err.find("[ERROR] " + b.message + "\n"), std::string::npos) << err;
    // The key material itself never reaches the message.
    EXPECT_EQ(err.find("PRIVATE KEY"), std::string::npos);
  }
}

}  // namespace
