// Runs the project's Python protocol test server as a child process for the
// client-library tests: a catalog in, a TCP port and a Unix socket out, the
// command log readable afterwards.
#ifndef TESTS_UNIT_CLIENT_TEST_SERVER_H
#define TESTS_UNIT_CLIENT_TEST_SERVER_H

#include <filesystem>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class TestServer {
 public:
  TestServer() = default;
  TestServer(const TestServer &) = delete;
  TestServer &operator=(const TestServer &) = delete;
  ~TestServer() { Stop(); }

  // Starts the server on the catalog (JSON text) with extra arguments.
  // Returns false when it did not come up within a minute.
  bool Start(const std::string &catalog_json,
             const std::vector<std::string> &extra = {}) {
    char tmpl[] = "/tmp/nuvra_client_test_XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::string catalog = dir_ + "/catalog.json";
    std::ofstream(catalog) << catalog_json;
    socket_ = dir_ + "/server.sock";
    log_ = dir_ + "/commands.jsonl";
    std::string port_file = dir_ + "/port";
    std::string script = std::string(NUVRA_SOURCE_DIR) + "/tests/server/nuvra_server.py";
    std::vector<std::string> args = {NUVRA_PYTHON, script,      "--catalog",   catalog,
                                     "--port",    "0",         "--port-file", port_file,
                                     "--socket",  socket_,     "--log",       log_,
                                     "--idle-timeout", "120"};
    args.insert(args.end(), extra.begin(), extra.end());
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      std::vector<char *> argv;
      for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      // Keep the test output clean: the server's own chatter goes to a file.
      std::string out = dir_ + "/server.out";
      if (!freopen(out.c_str(), "w", stdout) || !freopen(out.c_str(), "a", stderr)) _exit(126);
      execv(NUVRA_PYTHON, argv.data());
      _exit(127);
    }
    // Generating the TLS keys takes a while on a loaded machine (a CI run
    // starts many servers at once), so the wait is generous.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(port_file);
      int port = 0;
      if (in >> port && port > 0) {
        struct stat st;
        if (stat(socket_.c_str(), &st) == 0) {
          port_ = static_cast<unsigned int>(port);
          return true;
        }
      }
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      for (int i = 0; i < 200; i++) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
      }
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  unsigned int port() const { return port_; }
  const std::string &socket_path() const { return socket_; }

  // The command log so far (one JSON object per line).
  std::string Log() const {
    std::ifstream in(log_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  pid_t pid_ = -1;
  unsigned int port_ = 0;
  std::string dir_, socket_, log_;
};

#endif  // TESTS_UNIT_CLIENT_TEST_SERVER_H
