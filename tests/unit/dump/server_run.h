// A dump run connected to the protocol test server, for the tests of the
// dumpers that send statements: the run's settings are the test's, its
// output is captured, and the server's command log tells what was sent.

#ifndef NUVRA_TESTS_UNIT_DUMP_SERVER_RUN_H
#define NUVRA_TESTS_UNIT_DUMP_SERVER_RUN_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../client/test_server.h"
#include "capture.h"
#include "session.h"
#include "test_run.h"

// The entries (lines) of a command log text, in order.
inline std::vector<std::string> log_entries(const std::string &log) {
  std::vector<std::string> out;
  size_t line = 0;
  while (line < log.size()) {
    size_t end = log.find('\n', line);
    if (end == std::string::npos) end = log.size();
    out.push_back(log.substr(line, end - line));
    line = end + 1;
  }
  return out;
}

// The string value of "key" in one command log entry, its escapes \n and
// \x (any other character x) decoded; empty when the entry has none.
inline std::string logged_field(const std::string &entry, const std::string &key) {
  const std::string quoted = "\"" + key + "\": \"";
  const size_t at = entry.find(quoted);
  std::string text;
  if (at == std::string::npos) return text;
  for (size_t i = at + quoted.size(); i < entry.size() && entry[i] != '"'; i++) {
    if (entry[i] == '\\' && i + 1 < entry.size()) {
      const char c = entry[++i];
      text += c == 'n' ? '\n' : c;
    } else {
      text += entry[i];
    }
  }
  return text;
}

// The statements (COM_QUERY texts) of a command log text, in order.
inline std::vector<std::string> logged_statements(const std::string &log) {
  std::vector<std::string> out;
  for (const std::string &entry : log_entries(log)) {
    if (entry.find("\"command\": \"COM_QUERY\"") == std::string::npos) continue;
    if (entry.find("\"text\": \"") == std::string::npos) continue;
    out.push_back(logged_field(entry, "text"));
  }
  return out;
}

// The commands of a command log text, in order: a statement as its text,
// any other command (but COM_QUIT) as the server matches it, "[COM_NAME]"
// followed by a space and its argument when it has one ("[COM_REFRESH] 2").
inline std::vector<std::string> logged_commands(const std::string &log) {
  std::vector<std::string> out;
  for (const std::string &entry : log_entries(log)) {
    const std::string name = logged_field(entry, "command");
    if (name.empty() || name == "COM_QUIT") continue;
    const std::string text = logged_field(entry, "text");
    if (name == "COM_QUERY")
      out.push_back(text);
    else
      out.push_back("[" + name + "]" + (text.empty() ? "" : " " + text));
  }
  return out;
}

// A server for a whole test suite (SetUpTestSuite), started on the catalog
// JSON text with the extra server arguments; null when it did not come up.
// The suite deletes it in TearDownTestSuite.
inline TestServer *start_suite_server(const std::string &catalog,
                                      const std::vector<std::string> &extra = {}) {
  auto *server = new TestServer;
  if (!server->Start(catalog, extra)) {
    delete server;
    return nullptr;
  }
  return server;
}

// A run over the given settings, connected to the server with db as the
// current database; its output goes to `out`.
class ServerRun {
 public:
  ServerRun(TestServer &server, dump_settings settings, const char *db)
      : server_(server), t(with_port(settings, server.port())) {
    t.run.md_result_file = out.file();
    connected_ = connect_to_db(t.run, "127.0.0.1", "root", "") == 0 &&
                 nuvra_select_db(t.run.nuvra, db) == 0;
    log_offset_ = server_.Log().size();
  }
  ServerRun(const ServerRun &) = delete;
  ServerRun &operator=(const ServerRun &) = delete;

  bool connected() const { return connected_; }
  dump_run &run() { return t.run; }
  // The statements sent since the run was connected.
  std::vector<std::string> statements() const {
    return logged_statements(server_.Log().substr(log_offset_));
  }
  // Every command sent since the run was connected (logged_commands).
  std::vector<std::string> commands() const {
    return logged_commands(server_.Log().substr(log_offset_));
  }

  TestServer &server_;
  CapturedOutput out;
  TestRun t;

 private:
  static dump_settings with_port(dump_settings s, unsigned int port) {
    s.opt_port = port;
    return s;
  }
  bool connected_ = false;
  size_t log_offset_ = 0;
};

// A suite over one test server, started once for the suite on the catalog
// Suite::kCatalog (a JSON text); Connect gives a run on Suite::kDatabase.
// Suite is the test class itself: class T : public ServerSuiteTest<T>.
template <class Suite>
class ServerSuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = start_suite_server(Suite::kCatalog); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(nullptr, server_) << "test server did not start"; }

  // A connected run over settings s.
  std::unique_ptr<ServerRun> Connect(const dump_settings &s) {
    auto r = std::make_unique<ServerRun>(*server_, s, Suite::kDatabase);
    EXPECT_TRUE(r->connected());
    return r;
  }

  static inline TestServer *server_ = nullptr;
};

#endif  // NUVRA_TESTS_UNIT_DUMP_SERVER_RUN_H
