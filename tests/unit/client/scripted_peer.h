// A scripted peer for the client tests: a one-connection server on a
// loopback TCP socket that plays a fixed conversation byte by byte, so that
// the tests can check exactly what the client sends and how it takes
// replies that the protocol test server never produces.
#ifndef TESTS_UNIT_CLIENT_SCRIPTED_PEER_H
#define TESTS_UNIT_CLIENT_SCRIPTED_PEER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "errmsg.h"
#include "nuvra.h"

void scramble(char *to, const char *message, const char *password);

namespace scripted_peer {

using Bytes = std::string;

constexpr unsigned long kCaps = 0x1 | CAP_LONG_COLUMN_FLAGS | CAP_CONNECT_WITH_DB |
                                CAP_NEW_PROTOCOL | 0x2000 | 0x8000 | CAP_MULTI_RESULTS |
                                0x40000 | CAP_PLUGIN_AUTH | CAP_CONNECT_ATTRS |
                                CAP_LENENC_AUTH_DATA;
const Bytes kChallenge = "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"
                         "\x0b\x0c\x0d\x0e\x0f\x10\x11\x12\x13\x14";

// One side of a connection: packets with sequence numbers.
struct Wire {
  int fd = -1;
  unsigned char seq = 0;

  bool ReadFull(char *buf, size_t n) {
    while (n) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      ssize_t r = read(fd, buf, n);
      if (r <= 0) return false;
      buf += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  Bytes Read() {
    unsigned char hdr[4];
    if (!ReadFull(reinterpret_cast<char *>(hdr), 4)) return Bytes("\xff\xff", 2);
    size_t len = hdr[0] | (hdr[1] << 8) | (hdr[2] << 16);
    seq = static_cast<unsigned char>(hdr[3] + 1);
    Bytes b(len, '\0');
    if (len && !ReadFull(b.data(), len)) return Bytes("\xff\xff", 2);
    return b;
  }
  void Send(const Bytes &payload) {
    Bytes pkt;
    pkt += static_cast<char>(payload.size() & 0xff);
    pkt += static_cast<char>((payload.size() >> 8) & 0xff);
    pkt += static_cast<char>((payload.size() >> 16) & 0xff);
    pkt += static_cast<char>(seq++);
    pkt += payload;
    if (write(fd, pkt.data(), pkt.size()) < 0) {
    }
  }
};

inline Bytes u16(unsigned v) { return Bytes{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
inline Bytes lenenc(const Bytes &s) { return Bytes(1, static_cast<char>(s.size())) + s; }

inline Bytes Greeting(unsigned long caps, const char *plugin, int scramble_len_byte = 21,
               size_t cut = 0) {
  Bytes g;
  g += '\x0a';
  g += std::string("8.0.36-peer") + '\0';
  g += Bytes("\x2a\x00\x00\x00", 4);
  g += kChallenge.substr(0, 8);
  g += '\0';
  g += u16(caps & 0xffff);
  g += '\x21';
  g += u16(SRV_AUTOCOMMIT);
  g += u16((caps >> 16) & 0xffff);
  g += static_cast<char>(scramble_len_byte);
  g += Bytes(10, '\0');
  g += kChallenge.substr(8) + '\0';
  if (plugin) g += std::string(plugin) + '\0';
  if (cut) g.resize(g.size() - cut);
  return g;
}

inline Bytes Ok(unsigned status = SRV_AUTOCOMMIT) {
  return Bytes("\x00\x00\x00", 3) + u16(status) + u16(0);
}

inline Bytes ColumnDef(const std::string &name, unsigned type = NUVRA_TYPE_VAR_STRING) {
  Bytes c = lenenc("def") + lenenc("db") + lenenc("t") + lenenc("t") + lenenc(name) +
            lenenc(name) + '\x0c';
  c += u16(33) + Bytes("\x14\x00\x00\x00", 4) + static_cast<char>(type) + u16(0) + '\0' +
       Bytes(2, '\0');
  return c;
}

inline Bytes OldEof() { return Bytes("\xfe\x00\x00", 3) + u16(SRV_AUTOCOMMIT); }

// A one-connection peer on 127.0.0.1 running `script` in its own thread.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(Wire &)> script) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
    listen(listen_fd_, 1);
    socklen_t len = sizeof(addr);
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script] {
      struct pollfd p = {listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      Wire w;
      w.fd = accept(listen_fd_, nullptr, nullptr);
      if (w.fd < 0) return;
      script(w);
      // Let the client see the end of the conversation.
      shutdown(w.fd, SHUT_RDWR);
      close(w.fd);
    });
  }
  ~ScriptedPeer() {
    thread_.join();
    close(listen_fd_);
  }
  unsigned int port() const { return port_; }

 private:
  int listen_fd_;
  unsigned int port_;
  std::thread thread_;
};

// Logs in with the native method; `after` then plays the replies.
inline std::function<void(Wire &)> LoginThen(std::function<void(Wire &)> after,
                                      unsigned long caps = kCaps) {
  return [after, caps](Wire &w) {
    w.Send(Greeting(caps, "nuvra_native_password"));
    w.Read();
    w.Send(Ok());
    after(w);
  };
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nuvra_init(&h_), nullptr); }
  void TearDown() override { nuvra_close(&h_); }
  // Closes the connection (the peer then sees COM_QUIT and ends) and
  // starts a fresh handle.
  void Reset() {
    nuvra_close(&h_);
    ASSERT_NE(nuvra_init(&h_), nullptr);
  }
  bool Connect(const ScriptedPeer &peer, const char *password = "") {
    return nuvra_real_connect(&h_, "127.0.0.1", "u", password, nullptr, peer.port(),
                              nullptr, 0) != nullptr;
  }
  NUVRA h_;
};


}  // namespace scripted_peer

#endif  // TESTS_UNIT_CLIENT_SCRIPTED_PEER_H
