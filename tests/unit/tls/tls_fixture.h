// One protocol test server offering TLS, shared by the TLS tests: it writes
// its CA, certificate and key into a key directory the tests read.
#ifndef TESTS_UNIT_TLS_TLS_FIXTURE_H
#define TESTS_UNIT_TLS_TLS_FIXTURE_H

#include <filesystem>
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "../client/test_server.h"

inline const char *kTlsCatalog = R"json({
  "databases": [
    {"name": "db", "tables": [
      {"name": "t", "columns": ["`id` int(11) NOT NULL", "`v` varchar(20) DEFAULT NULL"],
       "rows": [[1, "one"], [2, null]]},
      {"name": "big", "columns": ["`id` int(11) NOT NULL", "`b` longblob"],
       "rows": [[1, {"text": "0123456789abcdef", "repeat": 262144}], [2, "tail"]]}
    ]}
  ],
  "faults": [
    {"on": "query", "match": "^SELECT 'slow'", "kind": "delay", "seconds": 3}
  ]
})json";

// Points the TLS library's system trust store (SSL_CERT_FILE) at a file of
// the test's for the scope's life, also when an assertion ends the test.
class ScopedSystemTrustStore {
 public:
  explicit ScopedSystemTrustStore(const std::string &file) {
    if (const char *v = getenv("SSL_CERT_FILE")) {
      saved_ = v;
      had_ = true;
    }
    Set(file);
  }
  ~ScopedSystemTrustStore() {
    if (had_)
      setenv("SSL_CERT_FILE", saved_.c_str(), 1);
    else
      unsetenv("SSL_CERT_FILE");
  }
  void Set(const std::string &file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }

 private:
  std::string saved_;
  bool had_ = false;
};

class TlsServer {
 public:
  ~TlsServer() {
    server_.Stop();
    if (!key_dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(key_dir_, ec);
    }
  }

  bool Start() {
    char tmpl[] = "/tmp/nuvra_tls_test_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    key_dir_ = tmpl;
    return server_.Start(kTlsCatalog, {"--tls", "--key-dir", key_dir_});
  }

  unsigned int port() const { return server_.port(); }
  std::string Log() const { return server_.Log(); }
  // A file the server wrote into its key directory.
  std::string Key(const char *name) const { return key_dir_ + "/" + name; }

 private:
  TestServer server_;
  std::string key_dir_;
};

// The server is started by the first test that needs it and stopped when
// the program ends.
inline TlsServer *g_tls_server = nullptr;
inline bool g_tls_server_tried = false;

inline TlsServer *tls_server() {
  if (!g_tls_server_tried) {
    g_tls_server_tried = true;
    g_tls_server = new TlsServer;
    if (!g_tls_server->Start()) {
      delete g_tls_server;
      g_tls_server = nullptr;
    }
  }
  return g_tls_server;
}

class TlsServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete g_tls_server;
    g_tls_server = nullptr;
  }
};

inline ::testing::Environment *const tls_server_env =
    ::testing::AddGlobalTestEnvironment(new TlsServerEnvironment);

#endif  // TESTS_UNIT_TLS_TLS_FIXTURE_H
