// TLS connections through the client handle against the protocol test
// server: the upgrade in every mode, certificate and host-name checks, the
// negotiated protocol and cipher, data and time-outs over the TLS VIO.
#include <openssl/ssl.h>

#include <string>

#include "errmsg.h"
#include "nuvra.h"
#include "tls_fixture.h"
#include "violite.h"

namespace {

class TlsConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = tls_server();
    ASSERT_NE(server_, nullptr) << "test server did not start";
    ASSERT_NE(nuvra_init(&h_), nullptr);
    initialized_ = true;
    log_offset_ = server_->Log().size();
  }
  void TearDown() override {
    if (initialized_) nuvra_close(&h_);
  }

  void Mode(unsigned int mode) { nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode); }
  void Opt(enum nuvra_option o, const std::string &v) { nuvra_options(&h_, o, v.c_str()); }

  bool Connect(const char *host = "127.0.0.1", unsigned long flags = 0) {
    return nuvra_real_connect(&h_, host, "root", "", "db", server_->port(), nullptr,
                              flags) != nullptr;
  }

  std::string Error() { return std::to_string(nuvra_errno(&h_)) + " " + nuvra_error(&h_); }
  // The server's log lines written since the test began.
  std::string Log() { return server_->Log().substr(log_offset_); }
  SSL *Session() { return static_cast<SSL *>(h_.net.vio->ssl_arg); }

  TlsServer *server_ = nullptr;
  NUVRA h_;
  bool initialized_ = false;
  size_t log_offset_ = 0;
};

struct ModeCase {
  const char *name;
  unsigned int mode;
  const char *ca;  // key-directory file, or null
  const char *host;
  bool tls;
};

class TlsModeTest : public TlsConnectTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(TlsModeTest, Connects) {
  const ModeCase &c = GetParam();
  Mode(c.mode);
  if (c.ca) Opt(NUVRA_OPT_SSL_CA, server_->Key(c.ca));
  ASSERT_TRUE(Connect(c.host)) << Error();
  EXPECT_EQ(h_.net.vio->type, c.tls ? VIO_TYPE_SSL : VIO_TYPE_TCPIP);
  if (c.tls) {
    ASSERT_NE(nuvra_get_ssl_cipher(&h_), nullptr);
    // TLS 1.3 is never offered.
    EXPECT_EQ(SSL_version(Session()), TLS1_2_VERSION);
  } else {
    EXPECT_EQ(nuvra_get_ssl_cipher(&h_), nullptr);
  }
  EXPECT_NE(Log().find(c.tls ? "\"tls\": true" : "\"tls\": false"), std::string::npos) << Log();
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  EXPECT_EQ(nuvra_num_rows(res), 2U);
  nuvra_free_result(res);
}

const ModeCase kModeCases[] = {
    {"disabled", SSL_MODE_DISABLED, nullptr, "127.0.0.1", false},
    {"preferred", SSL_MODE_PREFERRED, nullptr, "127.0.0.1", true},
    {"required", SSL_MODE_REQUIRED, nullptr, "127.0.0.1", true},
    {"verify_ca", SSL_MODE_VERIFY_CA, "ca.pem", "127.0.0.1", true},
    {"verify_identity_by_address", SSL_MODE_VERIFY_IDENTITY, "ca.pem", "127.0.0.1", true},
};

INSTANTIATE_TEST_SUITE_P(Modes, TlsModeTest, ::testing::ValuesIn(kModeCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
  const char *name;
  unsigned int mode;
  const char *ca;
  const char *crl;
  const char *host;
  const char *message;
};

class TlsRefusalTest : public TlsConnectTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TlsRefusalTest, Refused) {
  const RefusalCase &c = GetParam();
  Mode(c.mode);
  if (c.ca) Opt(NUVRA_OPT_SSL_CA, server_->Key(c.ca));
  if (c.crl) Opt(NUVRA_OPT_SSL_CRL, server_->Key(c.crl));
  ASSERT_FALSE(Connect(c.host));
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SSL_CONNECTION_ERROR));
  EXPECT_EQ(std::string(nuvra_error(&h_)), std::string("SSL connection error: ") + c.message);
  EXPECT_EQ(Log().find("\"event\": \"login\""), std::string::npos) << Log();
}

const RefusalCase kRefusalCases[] = {
    // The server's certificate is no CA.
    {"verify_ca_wrong_anchor", SSL_MODE_VERIFY_CA, "server-cert.pem", nullptr, "127.0.0.1",
     "error:0A000086:SSL routines::certificate verify failed"},
    // 127.1 is the same address spelt otherwise; the certificate lists neither.
    {"verify_identity_unlisted_name", SSL_MODE_VERIFY_IDENTITY, "ca.pem", nullptr, "127.1",
     "Failed to verify the server certificate via X509 certificate matching functions"},
    // Revocation checking is on: with no list from the CA the chain fails.
    {"crl_check_without_list_for_ca", SSL_MODE_VERIFY_CA, "ca.pem", "ca.pem", "127.0.0.1",
     "error:0A000086:SSL routines::certificate verify failed"},
    {"required_with_unreadable_crl", SSL_MODE_REQUIRED, nullptr, "missing.pem", "127.0.0.1",
     "SSL_CTX_set_default_verify_paths failed"},
};

INSTANTIATE_TEST_SUITE_P(Refusals, TlsRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TlsConnectTest, VerifyIdentityByDnsName) {
  Mode(SSL_MODE_VERIFY_IDENTITY);
  Opt(NUVRA_OPT_SSL_CA, server_->Key("ca.pem"));
  unsigned int tcp = NUVRA_PROTOCOL_TCP;
  nuvra_options(&h_, NUVRA_OPT_PROTOCOL, &tcp);
  ASSERT_TRUE(Connect("localhost")) << Error();
  EXPECT_EQ(h_.net.vio->type, VIO_TYPE_SSL);
}

// The identity check without a CA of the handle's own verifies the chain
// against the system's trust store (SSL_CERT_FILE names it here), so the
// store is still loaded for it; a store without the server's CA fails.
TEST_F(TlsConnectTest, IdentityCheckWithoutCaUsesTheSystemTrustStore) {
  ScopedSystemTrustStore store(server_->Key("ca.pem"));
  struct Case {
    std::string store;
    bool connects;
  } cases[] = {{server_->Key("ca.pem"), true}, {server_->Key("server-key.pem"), false}};
  for (const Case &c : cases) {
    store.Set(c.store);
    NUVRA h;
    ASSERT_NE(nuvra_init(&h), nullptr);
    unsigned int mode = SSL_MODE_REQUIRED;
    bool verify = true;
    nuvra_options(&h, NUVRA_OPT_SSL_MODE, &mode);
    nuvra_options(&h, NUVRA_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    bool ok = nuvra_real_connect(&h, "127.0.0.1", "root", "", "db", server_->port(), nullptr,
                                 0) != nullptr;
    EXPECT_EQ(ok, c.connects) << c.store << ": " << nuvra_error(&h);
    if (!ok) {
      EXPECT_STREQ(nuvra_error(&h), "SSL connection error: Failed to verify the server certificate");
    }
    nuvra_close(&h);
  }
}

TEST_F(TlsConnectTest, HandleRetriesAfterAFailedHandshake) {
  Mode(SSL_MODE_VERIFY_CA);
  Opt(NUVRA_OPT_SSL_CA, server_->Key("server-cert.pem"));
  // The settings, and with them the connector, outlive the failed attempt.
  ASSERT_FALSE(Connect("127.0.0.1", CAP_REMEMBER_OPTIONS));
  EXPECT_EQ(h_.net.vio, nullptr);
  ASSERT_NE(h_.connector_fd, nullptr);
  // The connector of the failed attempt is replaced, not leaked.
  Opt(NUVRA_OPT_SSL_CA, server_->Key("ca.pem"));
  ASSERT_TRUE(Connect("127.0.0.1", CAP_REMEMBER_OPTIONS)) << Error();
  EXPECT_NE(nuvra_get_ssl_cipher(&h_), nullptr);
}

TEST_F(TlsConnectTest, ChosenCipherIsNegotiated) {
  Mode(SSL_MODE_REQUIRED);
  Opt(NUVRA_OPT_SSL_CIPHER, "ECDHE-RSA-AES256-GCM-SHA384");
  ASSERT_TRUE(Connect()) << Error();
  EXPECT_STREQ(nuvra_get_ssl_cipher(&h_), "ECDHE-RSA-AES256-GCM-SHA384");
}

TEST_F(TlsConnectTest, VersionListLimitsTheProtocol) {
  Mode(SSL_MODE_REQUIRED);
  // Only TLS 1.1 offered: the server will not speak it, and nothing goes
  // out in clear instead.
  Opt(NUVRA_OPT_TLS_VERSION, "TLSv1.1");
  ASSERT_FALSE(Connect());
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SSL_CONNECTION_ERROR));
  EXPECT_EQ(std::string(nuvra_error(&h_)).rfind("SSL connection error: error:", 0), 0U)
      << Error();
  EXPECT_EQ(Log().find("\"event\": \"login\""), std::string::npos);
}

TEST_F(TlsConnectTest, LargeValueWithTimeoutsSet) {
  // With time-outs the socket is non-blocking and every record wait goes
  // through poll.
  unsigned int t = 30;
  nuvra_options(&h_, NUVRA_OPT_READ_TIMEOUT, &t);
  nuvra_options(&h_, NUVRA_OPT_WRITE_TIMEOUT, &t);
  Mode(SSL_MODE_REQUIRED);
  ASSERT_TRUE(Connect()) << Error();
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM big"), 0) << Error();
  NUVRA_RES *res = nuvra_store_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  unsigned long *len = nuvra_fetch_lengths(res);
  std::string expect;
  for (int i = 0; i < 262144; i++) expect += "0123456789abcdef";
  ASSERT_EQ(len[1], expect.size());
  EXPECT_TRUE(std::string(row[1], len[1]) == expect);
  row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row[1], len[1] = nuvra_fetch_lengths(res)[1]), "tail");
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);
  nuvra_free_result(res);
  // The session is still good for another command.
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  nuvra_free_result(nuvra_store_result(&h_));
}

int g_session_reads = 0;

ssize_t counting_session_read(Vio *vio, unsigned char *buf, size_t size) {
  ++g_session_reads;
  return vio_ssl_read(vio, buf, size);
}

TEST_F(TlsConnectTest, ReadsGoThroughTheReadAheadBuffer) {
  // A reply of several packets sent at once arrives in one TLS record: it
  // must cost one read of the session, not one per header and body, and
  // the rows must be used where they lie.
  Mode(SSL_MODE_REQUIRED);
  ASSERT_TRUE(Connect()) << Error();
  Vio *vio = h_.net.vio;
  ASSERT_EQ(vio->type, VIO_TYPE_SSL);
  ASSERT_NE(vio->read_buffer, nullptr);
  EXPECT_EQ(vio->read, vio_read_buff);
  vio->read_unbuffered = counting_session_read;
  g_session_reads = 0;

  // The header, two column definitions, two rows and the end: 6 packets.
  ASSERT_EQ(nuvra_query(&h_, "SELECT * FROM t"), 0) << Error();
  NUVRA_RES *res = nuvra_use_result(&h_);
  ASSERT_NE(res, nullptr) << Error();
  NUVRA_ROW row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row[0]), "1");
  EXPECT_EQ(std::string(row[1]), "one");
  const char *buf = vio->read_buffer;
  EXPECT_TRUE(row[1] >= buf && row[1] < buf + VIO_READ_BUFFER_SIZE);
  row = nuvra_fetch_row(res);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(std::string(row[0]), "2");
  EXPECT_EQ(row[1], nullptr);
  EXPECT_EQ(nuvra_fetch_row(res), nullptr);
  EXPECT_EQ(nuvra_errno(&h_), 0u) << Error();
  nuvra_free_result(res);
  EXPECT_LE(g_session_reads, 2);
  EXPECT_GE(g_session_reads, 1);
}

TEST_F(TlsConnectTest, ReadTimeoutEndsAStalledQuery) {
  unsigned int t = 1;
  nuvra_options(&h_, NUVRA_OPT_READ_TIMEOUT, &t);
  Mode(SSL_MODE_REQUIRED);
  ASSERT_TRUE(Connect()) << Error();
  // The server holds its reply back longer than the read time-out.
  EXPECT_NE(nuvra_query(&h_, "SELECT 'slow'"), 0);
  EXPECT_EQ(nuvra_errno(&h_), static_cast<unsigned int>(CR_SERVER_LOST)) << Error();
}

}  // namespace
