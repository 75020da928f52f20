// Logging in with the two SHA-256 password methods against the protocol test
// server: every transport (TLS, Unix socket, plain TCP with a key file, with
// the server's key, with no key), right and wrong passwords, the caching
// method's fast path, and method switches to and from them.
#include <filesystem>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../client/test_server.h"
#include "errmsg.h"
#include "nuvra.h"

namespace {

// Every case uses an account of its own: a full login puts an account into
// the server's cache, which changes what the next login of it does.
const char *kCatalog = R"json({
  "accounts": [
    {"user": "root", "password": ""},
    {"user": "nat", "password": "native pw", "method": "nuvra_native_password"},
    {"user": "c_tls", "password": "c tls pw", "method": "caching_sha2_password"},
    {"user": "c_tls_wrong", "password": "right", "method": "caching_sha2_password"},
    {"user": "c_sock", "password": "c sock pw", "method": "caching_sha2_password"},
    {"user": "c_sock_wrong", "password": "right", "method": "caching_sha2_password"},
    {"user": "c_file", "password": "c file pw", "method": "caching_sha2_password"},
    {"user": "c_file_wrong", "password": "right", "method": "caching_sha2_password"},
    {"user": "c_server", "password": "c server pw", "method": "caching_sha2_password"},
    {"user": "c_nokey", "password": "c nokey pw", "method": "caching_sha2_password"},
    {"user": "c_badfile", "password": "c bad pw", "method": "caching_sha2_password"},
    {"user": "c_missing", "password": "c missing pw", "method": "caching_sha2_password"},
    {"user": "c_cached", "password": "c cached pw", "method": "caching_sha2_password", "cached": true},
    {"user": "c_cached_wrong", "password": "right", "method": "caching_sha2_password", "cached": true},
    {"user": "c_empty", "password": "", "method": "caching_sha2_password"},
    {"user": "c_len213", "password": "PW213", "method": "caching_sha2_password"},
    {"user": "c_len214", "password": "PW214", "method": "caching_sha2_password"},
    {"user": "c_seq", "password": "c seq pw", "method": "caching_sha2_password"},
    {"user": "c_once", "password": "c once pw", "method": "caching_sha2_password"},
    {"user": "c_after", "password": "c after pw", "method": "caching_sha2_password"},
    {"user": "s_tls", "password": "s tls pw", "method": "sha256_password"},
    {"user": "s_tls_wrong", "password": "right", "method": "sha256_password"},
    {"user": "s_sock", "password": "s sock pw", "method": "sha256_password"},
    {"user": "s_file", "password": "s file pw", "method": "sha256_password"},
    {"user": "s_file_wrong", "password": "right", "method": "sha256_password"},
    {"user": "s_server", "password": "s server pw", "method": "sha256_password"},
    {"user": "s_nokey", "password": "s nokey pw", "method": "sha256_password"},
    {"user": "s_badfile", "password": "s bad pw", "method": "sha256_password"},
    {"user": "s_empty", "password": "", "method": "sha256_password"}
  ],
  "databases": [{"name": "db", "tables": []}]
})json";

std::string long_password(size_t n) { return std::string(n, 'x'); }

// Replaces the two tags with passwords of 213 and 214 letters, the same strings the login cases
// send. Each tag is searched for anew because a replacement shifts the text behind it. Both must
// occur in the catalog, since replace throws on the position npos.
std::string with_long_passwords(const char *catalog) {
  std::string s = catalog;
  for (auto [tag, n] : {std::pair<const char *, size_t>{"PW213", 213}, {"PW214", 214}}) {
    size_t at = s.find(tag);
    s.replace(at, strlen(tag), long_password(n));
  }
  return s;
}

enum class Transport { kTcp, kTls, kSocket, kSocketTls };
// kServer lets the client ask the server for its key. kBadFileAndServer combines that permission
// with an unusable file, to reach the fallback.
enum class Key { kNone, kFile, kServer, kBadFile, kMissingFile, kBadFileAndServer };

// One row of the login table. The name becomes part of the test's name, and the password is what
// the client sends, which in the wrong-password rows differs from the account's.
struct LoginCase {
  const char *name;
  const char *user;
  std::string password;
  Transport transport;
  Key key;
  unsigned int expect_errno;  // 0: logged in
  const char *expect_error;   // exact text, or null
  const char *expect_warning; // a line part printed on standard error, or null
};

// One server shared by the Sha2Login tests, started by the first Get() and stopped at program
// exit. Its cache of accounts therefore lasts from one test to the next.
class Sha2Server {
 public:
  static Sha2Server &Get() {
    static Sha2Server s;
    return s;
  }
  bool ok() const { return ok_; }
  TestServer &server() { return server_; }
  std::string key_dir() const { return key_dir_; }

 private:
  // ok_ stays false if the directory or the server fails, and SetUp reports it. bad.pem goes into
  // the directory the server gets for its keys, so SetKey finds both kinds of file in one place.
  Sha2Server() {
    char tmpl[] = "/tmp/nuvra_sha2_keys_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    key_dir_ = tmpl;
    std::ofstream(key_dir_ + "/bad.pem") << "this is not a key\n";
    ok_ = server_.Start(with_long_passwords(kCatalog), {"--tls", "--key-dir", key_dir_});
  }
  ~Sha2Server() {
    // The server stops before its key directory goes away. The error_code form of remove_all
    // reports file system errors without throwing out of the destructor.
    server_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(key_dir_, ec);
  }
  TestServer server_;
  std::string key_dir_;
  bool ok_ = false;
};

class Sha2Login : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Sha2Server::Get().ok()) << "test server did not start";
    ASSERT_NE(nuvra_init(&h_), nullptr);
    initialized_ = true;
  }
  void TearDown() override {
    if (initialized_) nuvra_close(&h_);
  }

  // Must run before Connect, since the login uses these options. Nothing here creates missing.pem.
  // The permission to fetch the key is written even when false, so that no case depends on a
  // default.
  void SetKey(Key key) {
    std::string dir = Sha2Server::Get().key_dir();
    std::string path;
    switch (key) {
      case Key::kNone:
      case Key::kServer:
        break;
      case Key::kFile:
        path = dir + "/public_key.pem";
        break;
      case Key::kBadFile:
      case Key::kBadFileAndServer:
        path = dir + "/bad.pem";
        break;
      case Key::kMissingFile:
        path = dir + "/missing.pem";
        break;
    }
    if (!path.empty()) nuvra_options(&h_, NUVRA_SERVER_PUBLIC_KEY, path.c_str());
    bool get = key == Key::kServer || key == Key::kBadFileAndServer;
    nuvra_options(&h_, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &get);
  }

  bool Connect(Transport t, const char *user, const char *password) {
    TestServer &s = Sha2Server::Get().server();
    bool tls = t == Transport::kTls || t == Transport::kSocketTls;
    unsigned int mode = tls ? SSL_MODE_REQUIRED : SSL_MODE_DISABLED;
    nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
    if (t == Transport::kSocket || t == Transport::kSocketTls)
      return nuvra_real_connect(&h_, "localhost", user, password, nullptr, 0,
                                s.socket_path().c_str(), 0) != nullptr;
    return nuvra_real_connect(&h_, "127.0.0.1", user, password, nullptr, s.port(), nullptr,
                              0) != nullptr;
  }

  // The connection works after the login.
  void ExpectUsable() {
    ASSERT_EQ(nuvra_query(&h_, "SELECT @@version"), 0) << nuvra_error(&h_);
    // The result is fetched and freed, which leaves the connection ready for another command.
    NUVRA_RES *res = nuvra_store_result(&h_);
    ASSERT_NE(res, nullptr);
    nuvra_free_result(res);
  }

  NUVRA h_;
  bool initialized_ = false;  // TearDown closes only a handle SetUp made
};

// The client's own refusal when it has neither a secure connection nor a key to encrypt the
// password with. It differs from the server's 1045 for a wrong password.
const char *kCachingNeedsSecure =
    "Authentication plugin 'caching_sha2_password' reported error: Authentication requires "
    "secure connection.";
const char *kSha256NeedsSecure =
    "Authentication plugin 'sha256_password' reported error: Authentication requires "
    "secure connection.";

class Sha2LoginCases : public Sha2Login, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Sha2LoginCases, Login) {
  const LoginCase &c = GetParam();
  SetKey(c.key);
  ::testing::internal::CaptureStderr();
  bool ok = Connect(c.transport, c.user, c.password.c_str());
  // Taken before any assertion can leave the test, because the framework allows one open capture
  // of standard error at a time.
  std::string err = ::testing::internal::GetCapturedStderr();
  if (c.expect_errno == 0) {
    ASSERT_TRUE(ok) << nuvra_errno(&h_) << " " << nuvra_error(&h_);
    ExpectUsable();
    bool tls = c.transport == Transport::kTls || c.transport == Transport::kSocketTls;
    // A cipher must be present exactly when the transport uses TLS, so a silent change of
    // transport fails here.
    EXPECT_EQ(nuvra_get_ssl_cipher(&h_) != nullptr, tls);
  } else {
    ASSERT_FALSE(ok);
    EXPECT_EQ(nuvra_errno(&h_), c.expect_errno) << nuvra_error(&h_);
    if (c.expect_error) {
      EXPECT_STREQ(nuvra_error(&h_), c.expect_error);
    }
  }
  // A row without an expected warning demands empty output, so a stray message fails even a login
  // that works.
  if (c.expect_warning)
    EXPECT_NE(err.find(c.expect_warning), std::string::npos) << err;
  else
    EXPECT_EQ(err, "");
  // Neither the password nor key material shows up in what the client says.
  if (!c.password.empty()) {
    // Skipped for an empty password, since a search for an empty string succeeds at position 0.
    EXPECT_EQ(std::string(nuvra_error(&h_)).find(c.password), std::string::npos);
    EXPECT_EQ(err.find(c.password), std::string::npos);
  }
  EXPECT_EQ(err.find("BEGIN PUBLIC KEY"), std::string::npos);
}

// An empty password needs no key even over plain TCP, and neither does an account the server has
// cached. For the length limit, a 2048-bit key gives 256 bytes, of which OAEP with a 20-byte hash
// uses 2 * 20 + 2 = 42, leaving 214.
const LoginCase kCases[] = {
    // caching_sha2_password
    {"caching_tls", "c_tls", "c tls pw", Transport::kTls, Key::kNone, 0, nullptr, nullptr},
    {"caching_tls_wrong", "c_tls_wrong", "bad-secret-9", Transport::kTls, Key::kNone, 1045, nullptr,
     nullptr},
    {"caching_socket_clear", "c_sock", "c sock pw", Transport::kSocket, Key::kNone, 0, nullptr,
     nullptr},
    {"caching_socket_wrong", "c_sock_wrong", "bad-secret-9", Transport::kSocket, Key::kNone, 1045,
     nullptr, nullptr},
    {"caching_tcp_key_file", "c_file", "c file pw", Transport::kTcp, Key::kFile, 0, nullptr,
     nullptr},
    {"caching_tcp_key_file_wrong", "c_file_wrong", "bad-secret-9", Transport::kTcp, Key::kFile, 1045,
     nullptr, nullptr},
    {"caching_tcp_server_key", "c_server", "c server pw", Transport::kTcp, Key::kServer, 0,
     nullptr, nullptr},
    {"caching_tcp_no_key", "c_nokey", "c nokey pw", Transport::kTcp, Key::kNone,
     CR_AUTH_PLUGIN_ERR, kCachingNeedsSecure, nullptr},
    {"caching_tcp_bad_key_file_falls_back", "c_badfile", "c bad pw", Transport::kTcp,
     Key::kBadFileAndServer, 0, nullptr, "[Warning] Public key is not in PEM format: '"},
    {"caching_tcp_missing_key_file", "c_missing", "c missing pw", Transport::kTcp,
     Key::kMissingFile, CR_AUTH_PLUGIN_ERR, kCachingNeedsSecure,
     "[Warning] Can't locate server public key '"},
    {"caching_fast_path", "c_cached", "c cached pw", Transport::kTcp, Key::kNone, 0, nullptr,
     nullptr},
    {"caching_fast_path_wrong", "c_cached_wrong", "bad-secret-9", Transport::kTcp, Key::kNone, 1045,
     nullptr, nullptr},
    {"caching_empty_password", "c_empty", "", Transport::kTcp, Key::kNone, 0, nullptr, nullptr},
    // With the 2048-bit key, 213 characters (214 bytes with the zero) are
    // the most OAEP can carry.
    {"caching_longest_password", "c_len213", long_password(213), Transport::kTcp, Key::kFile, 0,
     nullptr, nullptr},
    {"caching_password_too_long_for_key", "c_len214", long_password(214), Transport::kTcp,
     Key::kFile, CR_UNKNOWN_ERROR, nullptr, nullptr},
    // sha256_password
    {"sha256_tls", "s_tls", "s tls pw", Transport::kTls, Key::kNone, 0, nullptr, nullptr},
    {"sha256_tls_wrong", "s_tls_wrong", "bad-secret-9", Transport::kTls, Key::kNone, 1045, nullptr,
     nullptr},
    // The Unix socket does not count as secure for this method: encrypted.
    {"sha256_socket_key_file", "s_sock", "s sock pw", Transport::kSocket, Key::kFile, 0, nullptr,
     nullptr},
    {"sha256_tcp_key_file", "s_file", "s file pw", Transport::kTcp, Key::kFile, 0, nullptr,
     nullptr},
    {"sha256_tcp_key_file_wrong", "s_file_wrong", "bad-secret-9", Transport::kTcp, Key::kFile, 1045,
     nullptr, nullptr},
    {"sha256_tcp_server_key", "s_server", "s server pw", Transport::kTcp, Key::kServer, 0,
     nullptr, nullptr},
    {"sha256_tcp_no_key", "s_nokey", "s nokey pw", Transport::kTcp, Key::kNone,
     CR_AUTH_PLUGIN_ERR, kSha256NeedsSecure, nullptr},
    {"sha256_tcp_bad_key_file_falls_back", "s_badfile", "s bad pw", Transport::kTcp,
     Key::kBadFileAndServer, 0, nullptr, "[Warning] Public key is not in PEM format: '"},
    {"sha256_empty_password", "s_empty", "", Transport::kTcp, Key::kNone, 0, nullptr, nullptr},
};

// The row's name becomes the test's suffix, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, Sha2LoginCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LoginCase> &i) {
                           return std::string(i.param.name);
                         });

TEST_F(Sha2Login, FastPathAfterFirstFullLogin) {
  // The first login over the socket is a full one; afterwards the server
  // knows the account and plain TCP without any key works through the fast
  // path, which a wrong password does not pass.
  ASSERT_TRUE(Connect(Transport::kSocket, "c_seq", "c seq pw")) << nuvra_error(&h_);
  // A closed and newly initialized handle has none of the earlier options, so the next login gets
  // by on what the server remembers.
  nuvra_close(&h_);
  ASSERT_NE(nuvra_init(&h_), nullptr);
  ASSERT_TRUE(Connect(Transport::kTcp, "c_seq", "c seq pw")) << nuvra_error(&h_);
  ExpectUsable();
  nuvra_close(&h_);
  ASSERT_NE(nuvra_init(&h_), nullptr);
  EXPECT_FALSE(Connect(Transport::kTcp, "c_seq", "bad-secret-9"));
  // A wrong password on the fast path ends in the server's 1045, while an account missing from the
  // cache would end in the demand for a secure connection.
  EXPECT_EQ(nuvra_errno(&h_), 1045u);
}

// The second login sets no key option, so it could succeed only if the client kept the fetched key
// beyond the first connection. It uses another account because c_once is in the server's cache by
// then and would pass without a key.
TEST_F(Sha2Login, KeyFromServerServesOneLoginOnly) {
  SetKey(Key::kServer);
  ASSERT_TRUE(Connect(Transport::kTcp, "c_once", "c once pw")) << nuvra_error(&h_);
  nuvra_close(&h_);
  ASSERT_NE(nuvra_init(&h_), nullptr);
  EXPECT_FALSE(Connect(Transport::kTcp, "c_after", "c after pw"));
  EXPECT_STREQ(nuvra_error(&h_), kCachingNeedsSecure);
}

TEST_F(Sha2Login, KeyFileOfAnotherServerIsNotReused) {
  // The key of one file is cached, but a connection naming another file
  // reads that one.
  TestServer other;
  char tmpl[] = "/tmp/nuvra_sha2_other_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other_dir = tmpl;
  ASSERT_TRUE(other.Start(R"({"accounts": [{"user": "k", "password": "k pw",
                               "method": "sha256_password"}]})",
                          {"--key-dir", other_dir}));
  // Two rounds give the order first, second, first, second, so each file is also used after the
  // other. With the wrong key the server could not decrypt the password and the login would fail.
  // Both accounts use sha256_password, which has no fast path to hide that.
  for (int i = 0; i < 2; i++) {
    std::string first = Sha2Server::Get().key_dir() + "/public_key.pem";
    nuvra_options(&h_, NUVRA_SERVER_PUBLIC_KEY, first.c_str());
    ASSERT_TRUE(Connect(Transport::kTcp, "s_file", "s file pw")) << nuvra_error(&h_);
    nuvra_close(&h_);
    ASSERT_NE(nuvra_init(&h_), nullptr);
    std::string second = other_dir + "/public_key.pem";
    nuvra_options(&h_, NUVRA_SERVER_PUBLIC_KEY, second.c_str());
    // Connect() talks to the shared server, so this login sets the mode and calls the library
    // itself. With TLS on, no key would be needed and the test would show nothing.
    unsigned int mode = SSL_MODE_DISABLED;
    nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
    ASSERT_NE(nuvra_real_connect(&h_, "127.0.0.1", "k", "k pw", nullptr, other.port(), nullptr, 0),
              nullptr)
        << nuvra_error(&h_);
    nuvra_close(&h_);
    // Leaves a fresh handle for the next round, and after the last one for TearDown to close.
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
  other.Stop();
  std::error_code ec;
  std::filesystem::remove_all(other_dir, ec);
}

// Method switches: the greeting of a second server names
// caching_sha2_password.
class Sha2Switch : public ::testing::Test {
 protected:
  // One server for the suite, with a cache apart from the shared server's. It takes the catalog
  // with the long-password tags still in place, as no test here uses those accounts. A failed
  // start leaves server_ null, which SetUp turns into a test failure.
  static void SetUpTestSuite() {
    server_ = new TestServer;
    if (!server_->Start(kCatalog, {"--tls", "--auth-method", "caching_sha2_password"})) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_, nullptr) << "test server did not start";
    ASSERT_NE(nuvra_init(&h_), nullptr);
    initialized_ = true;
    // The log grows across the suite's tests; remembering its size lets Log() leave out the logins
    // of earlier ones.
    offset_ = server_->Log().size();
  }
  void TearDown() override {
    if (initialized_) nuvra_close(&h_);
  }

  // Over TLS the SHA-256 methods need no key, so these tests set none.
  bool ConnectTls(const char *user, const char *password) {
    unsigned int mode = SSL_MODE_REQUIRED;
    nuvra_options(&h_, NUVRA_OPT_SSL_MODE, &mode);
    return nuvra_real_connect(&h_, "127.0.0.1", user, password, nullptr, server_->port(),
                              nullptr, 0) != nullptr;
  }
  std::string Log() { return server_->Log().substr(offset_); }

  // Whether the server logged a successful login of `user` with `method`,
  // switched or not.
  bool LoggedIn(const std::string &user, const std::string &method, bool switched) {
    // Each login event is widened to its full line, so that user, outcome, method and switch flag
    // must come from the same event. The search goes on from the line's end; for a last line
    // without a newline that is npos, which ends the loop.
    std::string log = Log();
    size_t pos = 0;
    while ((pos = log.find("\"event\": \"login\"", pos)) != std::string::npos) {
      size_t start = log.rfind('\n', pos);
      // The first line has no newline before it and starts at 0; later ones start just behind the
      // newline.
      start = start == std::string::npos ? 0 : start + 1;
      size_t end = log.find('\n', pos);
      std::string line = log.substr(start, end - start);
      pos = end;
      // These patterns depend on the log's exact spelling, with one space after each colon, but
      // not on the order of the fields.
      if (line.find("\"user\": \"" + user + "\"") != std::string::npos &&
          line.find("\"outcome\": \"ok\"") != std::string::npos &&
          line.find("\"method\": \"" + method + "\"") != std::string::npos &&
          line.find(switched ? "\"switched\": true" : "\"switched\": false") !=
              std::string::npos)
        return true;
    }
    return false;
  }

  static TestServer *server_;
  NUVRA h_;
  bool initialized_ = false;  // TearDown closes only a handle SetUp made
  size_t offset_ = 0;
};
TestServer *Sha2Switch::server_ = nullptr;

TEST_F(Sha2Switch, GreetingMethodChosenFirstNeedsNoSwitch) {
  // Sets the method the client starts with. Greeting, client and account agree here, so the login
  // must be logged as not switched.
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "caching_sha2_password");
  ASSERT_TRUE(ConnectTls("c_tls", "c tls pw")) << nuvra_error(&h_);
  EXPECT_TRUE(LoggedIn("c_tls", "caching_sha2_password", false)) << Log();
}

TEST_F(Sha2Switch, FromCachingGreetingToNative) {
  // The native method starts without the greeting's challenge and follows
  // the switch request.
  ASSERT_TRUE(ConnectTls("nat", "native pw")) << nuvra_error(&h_);
  EXPECT_TRUE(LoggedIn("nat", "nuvra_native_password", true)) << Log();
}

TEST_F(Sha2Switch, FromCachingToSha256) {
  // The client starts with the greeting's method but the account has the other one, so the server
  // has to ask for a switch.
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "caching_sha2_password");
  ASSERT_TRUE(ConnectTls("s_tls", "s tls pw")) << nuvra_error(&h_);
  EXPECT_TRUE(LoggedIn("s_tls", "sha256_password", true)) << Log();
}

TEST_F(Sha2Switch, FromCachingToNativeWrongPassword) {
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "caching_sha2_password");
  EXPECT_FALSE(ConnectTls("nat", "bad-secret-9"));
  // 1045 is the server's answer to a wrong password, which tells this failure from an error in the
  // client's own method.
  EXPECT_EQ(nuvra_errno(&h_), 1045u) << nuvra_error(&h_);
}

TEST_F(Sha2Login, FromNativeToCachingOnSocket) {
  // The shared server's greeting names the native method; every SHA-256
  // login above already followed a switch request.  Here the client starts
  // with the caching method itself and is switched to the native one.
  nuvra_options(&h_, NUVRA_DEFAULT_AUTH, "caching_sha2_password");
  ASSERT_TRUE(Connect(Transport::kSocket, "nat", "native pw")) << nuvra_error(&h_);
  ExpectUsable();
}

TEST_F(Sha2Login, TlsOverSocket) {
  // No key is set and the socket alone does not count as secure for this method, so the login
  // rests on TLS.
  ASSERT_TRUE(Connect(Transport::kSocketTls, "s_tls", "s tls pw")) << nuvra_error(&h_);
  EXPECT_NE(nuvra_get_ssl_cipher(&h_), nullptr);
}

}  // namespace
