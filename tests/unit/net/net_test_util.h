// Helpers for the packet-layer tests: a NET over one end of a socket pair,
// a raw peer on the other end, and an independent encoder of the wire
// formats to compare against.
#ifndef NET_TEST_UTIL_H
#define NET_TEST_UTIL_H

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nuvra_com.h"
#include "violite.h"

namespace nettest {

using Bytes = std::vector<unsigned char>;
constexpr size_t kMax = 0xffffff;

// Deterministic bytes that deflate moderately well (short repeats with
// drift), so compressed tests exercise real inflating.
inline Bytes text_like(size_t n, unsigned seed = 1) {
  Bytes v(n);
  uint32_t x = seed * 2654435761u;
  for (size_t i = 0; i < n; ++i) {
    if ((i & 15) == 0) x = x * 1103515245u + 12345u;
    v[i] = static_cast<unsigned char>('a' + ((x >> 16) + i % 7) % 26);
  }
  return v;
}

// Deterministic bytes that do not deflate.
inline Bytes random_bytes(size_t n, unsigned seed = 7) {
  Bytes v(n);
  uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v[i] = static_cast<unsigned char>(x >> 24);
  }
  return v;
}

inline void put3(Bytes &out, size_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v >> 16));
}

inline size_t get3(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

// Ordinary framing of one logical payload starting at sequence *seq.
inline void frame(Bytes &out, const Bytes &payload, unsigned *seq) {
  size_t off = 0;
  for (;;) {
    size_t n = std::min(payload.size() - off, kMax);
    put3(out, n);
    out.push_back(static_cast<unsigned char>((*seq)++));
    out.insert(out.end(), payload.begin() + off, payload.begin() + off + n);
    off += n;
    if (n < kMax) break;
  }
}

// One compressed packet carrying `chunk` of the ordinary stream, deflated
// when `deflate` is set.
inline void comp_frame(Bytes &out, const unsigned char *chunk, size_t n, unsigned seq,
                       bool deflate) {
  if (deflate) {
    uLongf dl = compressBound(n);
    Bytes d(dl);
    EXPECT_EQ(compress(d.data(), &dl, chunk, n), Z_OK);
    put3(out, dl);
    out.push_back(static_cast<unsigned char>(seq));
    put3(out, n);
    out.insert(out.end(), d.begin(), d.begin() + dl);
  } else {
    put3(out, n);
    out.push_back(static_cast<unsigned char>(seq));
    put3(out, 0);
    out.insert(out.end(), chunk, chunk + n);
  }
}

// Unwraps a stream of compressed packets: checks the outer sequence
// numbers from `first_seq` on and returns the inflated ordinary stream.
// `chunk_sizes` receives the inflated size of each compressed packet.
inline Bytes unwrap(const Bytes &wire, unsigned first_seq, std::vector<size_t> *chunk_sizes) {
  Bytes stream;
  size_t off = 0;
  unsigned seq = first_seq;
  while (off < wire.size()) {
    EXPECT_GE(wire.size() - off, 7u);
    if (wire.size() - off < 7) break;
    size_t len = get3(&wire[off]);
    EXPECT_EQ(wire[off + 3], static_cast<unsigned char>(seq)) << "outer sequence";
    ++seq;
    size_t raw = get3(&wire[off + 4]);
    off += 7;
    EXPECT_LE(off + len, wire.size());
    if (raw == 0) {
      stream.insert(stream.end(), wire.begin() + off, wire.begin() + off + len);
      if (chunk_sizes) chunk_sizes->push_back(len);
    } else {
      EXPECT_LT(len, raw) << "deflated data must be shorter than the raw data";
      Bytes d(raw);
      uLongf dl = raw;
      EXPECT_EQ(uncompress(d.data(), &dl, &wire[off], len), Z_OK);
      EXPECT_EQ(dl, raw);
      stream.insert(stream.end(), d.begin(), d.end());
      if (chunk_sizes) chunk_sizes->push_back(raw);
    }
    off += len;
  }
  return stream;
}

inline bool send_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads until the peer closes.
inline Bytes recv_all(int fd) {
  Bytes out;
  unsigned char buf[65536];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

inline bool readable_now(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A NET over one end of a Unix-domain socket pair; `peer` is the raw other
// end. Large transfers need the peer served from another thread.
class NetPeer : public ::testing::Test {
 protected:
  void SetUp() override { open_channel(); }
  // Drops the channel and the peer and starts over with fresh ones, for
  // the next case of a table (nothing of the last case is left to read).
  void reopen_channel() {
    net_end(&net);
    close_vio();
    close_peer();
    open_channel();
  }
  void open_channel() {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    vio = vio_new(fds[0], VIO_TYPE_SOCKET, VIO_FLAG_LOCALHOST | VIO_FLAG_BUFFERED_READ);
    ASSERT_NE(vio, nullptr);
    ASSERT_FALSE(vq_net_init(&net, vio));
    peer = fds[1];
  }
  void TearDown() override {
    if (helper.joinable()) {
      close_vio();  // unblocks a helper still talking to us
      helper.join();
    }
    net_end(&net);
    close_vio();
    close_peer();
  }
  void close_peer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  void close_vio() {
    if (vio) vio_delete(vio);
    vio = nullptr;
    net.vio = nullptr;
  }
  // Sends `wire` from the peer in the background, then closes the peer if
  // asked, so that the NET side can read any amount.
  void peer_sends(Bytes wire, bool then_close = false) {
    helper = std::thread([this, wire = std::move(wire), then_close] {
      send_all(peer, wire.data(), wire.size());
      if (then_close) shutdown(peer, SHUT_WR);
    });
  }
  // Collects everything the peer receives in the background until the NET
  // side closes; call finish_receiving() to get it.
  void peer_receives() {
    helper = std::thread([this] { received = recv_all(peer); });
  }
  Bytes finish_receiving() {
    close_vio();
    helper.join();
    return received;
  }

  NET net{};
  Vio *vio = nullptr;
  int peer = -1;
  std::thread helper;
  Bytes received;
};

}  // namespace nettest

#endif  // NET_TEST_UTIL_H
