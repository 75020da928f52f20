// The client library against a server that sends the input: the greeting,
// the authentication exchange (method switches, the SHA-256 methods and
// their public-key requests), OK, error and end packets, result sets read
// buffered or row by row, several results per statement and session-state
// blocks.  The client connects over a Unix-domain socket to a peer thread
// of this program, which writes the input, shuts its sending side and
// reads whatever the client sends until the client closes.
//
// Input: byte 0 holds the client's settings (bit 0: compression; bit 1:
// rows read one at a time; bit 2: a password; bit 3: the clear-text method
// allowed; bit 4: ask the server for its public key; bit 5: a database at
// login; bit 6: several statements per query; bit 7: caching_sha2_password
// as the method to start with), the rest is the server's side of the
// conversation.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "nuvra.h"

namespace {

// The server side: one connection per input.
class peer_thread {
 public:
  explicit peer_thread(const std::string &path) {
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (listen_fd_ < 0 || path.size() >= sizeof(addr.sun_path)) abort();
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
        listen(listen_fd_, 4) != 0)
      abort();
    thread_ = std::thread([this] { run(); });
    thread_.detach();
  }

  // Serves data to the next connection while the caller runs the client;
  // returns when the conversation is over.
  template <typename Client>
  void converse(const uint8_t *data, size_t size, Client &&client) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      data_ = data;
      size_ = size;
      client_done_ = false;
      busy_ = true;
    }
    wake_.notify_all();
    client();
    client_done_ = true;
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait(guard, [this] { return !busy_; });
  }

 private:
  void run() {
    for (;;) {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [this] { return busy_; });
      guard.unlock();
      serve();
      guard.lock();
      busy_ = false;
      wake_.notify_all();
    }
  }

  void serve() {
    // The client may give up before it connects: stop waiting then.
    pollfd p = {listen_fd_, POLLIN, 0};
    while (poll(&p, 1, 10) == 0)
      if (client_done_) return;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    for (size_t done = 0; done < size_;) {
      ssize_t n = send(fd, data_ + done, size_ - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    char sink[4096];
    while (read(fd, sink, sizeof(sink)) > 0) {
    }
    close(fd);
  }

  int listen_fd_ = -1;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  bool busy_ = false;
  std::atomic<bool> client_done_{false};
};

peer_thread *peer;
std::string *socket_path;
std::string *plugin_dir;

void read_results(NUVRA *h, bool unbuffered) {
  do {
    NUVRA_RES *res = unbuffered ? nuvra_use_result(h) : nuvra_store_result(h);
    if (!res) continue;
    const unsigned int columns = nuvra_num_fields(res);
    NUVRA_FIELD *fields = nuvra_fetch_fields(res);
    for (unsigned int i = 0; i < columns; i++) {
      // Names may hold zero bytes; each is a terminated copy of its length.
      fuzz::touch(fields[i].name, fields[i].name_length);
      FUZZ_CHECK(fields[i].name[fields[i].name_length] == '\0', "column %u name unterminated", i);
    }
    while (NUVRA_ROW row = nuvra_fetch_row(res)) {
      unsigned long *lengths = nuvra_fetch_lengths(res);
      for (unsigned int i = 0; i < columns; i++) {
        if (row[i])
          fuzz::touch(row[i], lengths[i] + 1);  // with its terminating zero
        else
          FUZZ_CHECK(lengths[i] == 0, "NULL value of length %lu", lengths[i]);
      }
    }
    if (!unbuffered) {
      nuvra_data_seek(res, 0);
      nuvra_fetch_row(res);
    }
    nuvra_free_result(res);
  } while (nuvra_next_result(h) == 0);
}

void run_client(uint8_t settings) {
  NUVRA h;
  if (!nuvra_init(&h)) return;
  const unsigned int timeout = 5;
  const unsigned int ssl_mode = SSL_MODE_DISABLED;
  const bool yes = true;
  nuvra_options(&h, NUVRA_OPT_CONNECT_TIMEOUT, &timeout);
  nuvra_options(&h, NUVRA_OPT_READ_TIMEOUT, &timeout);
  nuvra_options(&h, NUVRA_OPT_WRITE_TIMEOUT, &timeout);
  nuvra_options(&h, NUVRA_OPT_SSL_MODE, &ssl_mode);
  nuvra_options(&h, NUVRA_SET_CHARSET_NAME, "utf8mb4");
  nuvra_options(&h, NUVRA_PLUGIN_DIR, plugin_dir->c_str());
  if (settings & 1) nuvra_options(&h, NUVRA_OPT_COMPRESS, nullptr);
  if (settings & 8) nuvra_options(&h, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &yes);
  if (settings & 16) nuvra_options(&h, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &yes);
  if (settings & 128) nuvra_options(&h, NUVRA_DEFAULT_AUTH, "caching_sha2_password");
  const unsigned long flags = settings & 64 ? CAP_MULTI_STATEMENTS : 0;
  if (nuvra_real_connect(&h, "localhost", "root", settings & 4 ? "secret" : "",
                         settings & 32 ? "shop" : nullptr, 0, socket_path->c_str(), flags)) {
    for (int i = 0; i < 3; i++) {
      if (nuvra_query(&h, "SELECT 1; SELECT 2") != 0) break;
      read_results(&h, settings & 2);
    }
    fuzz::read_session_state(&h);
    char escaped[2 * 6 + 1];
    nuvra_real_escape_string(&h, escaped, "It's\\\xe6", 6);
    nuvra_select_db(&h, "other");
  }
  // For writing seeds: how far the conversation got.
  if (getenv("NUVRA_FUZZ_DEBUG"))
    fprintf(stderr, "client: error %u: %s\n", nuvra_errno(&h), nuvra_error(&h));
  nuvra_close(&h);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzz::scratch_dir();
  socket_path = new std::string(dir + "/peer.sock");
  plugin_dir = new std::string(dir);  // holds no plug-ins
  peer = new peer_thread(*socket_path);
  vq_error_handler_hook = [](const char *, myf) {};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const uint8_t settings = data[0];
  peer->converse(data + 1, size - 1, [settings] { run_client(settings); });
  return 0;
}
