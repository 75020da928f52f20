// Shared fixture of the client tests that talk to the protocol test server.
#ifndef TESTS_UNIT_CLIENT_CLIENT_FIXTURE_H
#define TESTS_UNIT_CLIENT_CLIENT_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errmsg.h"
#include "nuvra.h"
#include "test_server.h"

// Accounts for every login path, a table with NULLs and empty strings, a
// table with a several-MiB value, one with a row above 16 MiB, and an
// injected server error.
inline const char *kClientCatalog = R"json({
  "version": "8.0.36-nuvra",
  "accounts": [
    {"user": "root", "password": ""},
    {"user": "alice", "password": "secret"},
    {"user": "bob", "password": "clear pw", "method": "nuvra_clear_password"},
    {"user": "carol", "password": "pw3", "switch": true},
    {"user": "dave", "password": "pw4", "method": "nuvra_native_password"}
  ],
  "errors": [
    {"match": "^BOOM", "errno": 1146, "sqlstate": "42S02", "message": "Table 'db.nope' doesn't exist"}
  ],
  "databases": [
    {"name": "db", "tables": [
      {"name": "t", "columns": ["`id` int(11) NOT NULL", "`v` varchar(20) DEFAULT NULL", "`w` varchar(20) DEFAULT NULL"],
       "rows": [[1, "one", ""], [2, null, "x"], [3, "", null]]},
      {"name": "big", "columns": ["`id` int(11) NOT NULL", "`b` longblob"],
       "rows": [[1, {"text": "0123456789abcdef", "repeat": 262144}], [2, "tail"]]},
      {"name": "huge", "columns": ["`id` int(11) NOT NULL", "`b` longblob"],
       "rows": [[7, {"text": "ab", "repeat": 8650752}]]},
      {"name": "hugefirst", "columns": ["`b` longblob", "`id` int(11) NOT NULL"],
       "rows": [[{"text": "ab", "repeat": 8650752}, 8]]}
    ]},
    {"name": "other", "tables": []}
  ]
})json";

// The server on the plain catalog is shared by the tests that do not need
// their own (it serves every connection with its own session state).
inline TestServer *shared_server = nullptr;

class SharedServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    delete shared_server;
    shared_server = nullptr;
  }
};

inline ::testing::Environment *const shared_server_env =
    ::testing::AddGlobalTestEnvironment(new SharedServerEnvironment);

// What a test sees of a server: its address and its log from the test's
// start on.
class ServerView {
 public:
  void Use(TestServer *s) {
    server_ = s;
    offset_ = s->Log().size();
  }
  unsigned int port() const { return server_->port(); }
  const std::string &socket_path() const { return server_->socket_path(); }
  std::string Log() const { return server_->Log().substr(offset_); }
  void Stop() { server_ = nullptr; }

 private:
  TestServer *server_ = nullptr;
  size_t offset_ = 0;
};

class ServerTest : public ::testing::Test {
 protected:
  // Starts a server on kClientCatalog merged with `overlay` (JSON object
  // text, may be empty) and extra server arguments; without either the
  // shared server is used.
  void StartServer(const std::string &overlay = "",
                   const std::vector<std::string> &extra = {}) {
    if (overlay.empty() && extra.empty()) {
      if (!shared_server) {
        shared_server = new TestServer;
        if (!shared_server->Start(kClientCatalog)) {
          delete shared_server;
          shared_server = nullptr;
        }
      }
      ASSERT_NE(shared_server, nullptr) << "test server did not start";
      server_.Use(shared_server);
      return;
    }
    std::vector<std::string> args = extra;
    if (!overlay.empty()) {
      args.push_back("--catalog-json");
      args.push_back(overlay);
    }
    ASSERT_TRUE(own_server_.Start(kClientCatalog, args)) << "test server did not start";
    server_.Use(&own_server_);
  }

  void SetUp() override {
    ASSERT_NE(nuvra_init(&h_), nullptr);
    initialized_ = true;
  }

  void TearDown() override {
    if (initialized_) nuvra_close(&h_);
    server_.Stop();
    own_server_.Stop();
  }

  // Connects over TCP to the server; true on success.
  bool ConnectTcp(const char *user = "root", const char *password = "",
                  const char *db = nullptr) {
    return nuvra_real_connect(&h_, "127.0.0.1", user, password, db, server_.port(),
                              nullptr, 0) != nullptr;
  }

  bool ConnectSocket(const char *user = "root", const char *password = "",
                     const char *db = nullptr) {
    return nuvra_real_connect(&h_, "localhost", user, password, db, 0,
                              server_.socket_path().c_str(), 0) != nullptr;
  }

  std::string Error() {
    return std::to_string(nuvra_errno(&h_)) + " " + nuvra_sqlstate(&h_) + " " +
           nuvra_error(&h_);
  }

  TestServer own_server_;
  ServerView server_;
  NUVRA h_;
  bool initialized_ = false;
};

#endif  // TESTS_UNIT_CLIENT_CLIENT_FIXTURE_H
