// The handshake against peers that misbehave at the socket level: one that
// never answers and one that hangs up. A failed handshake must leave the VIO
// a usable plain socket VIO in its old blocking mode.
#include <arpa/inet.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "violite.h"

namespace {

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ssl_start();
    // As the client library does: a write to a closed peer must fail, not kill.
    signal(SIGPIPE, SIG_IGN);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener_, 4), 0);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len), 0);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    vio_ = vio_new(fd, VIO_TYPE_TCPIP, 0);
    ASSERT_NE(vio_, nullptr);
    ASSERT_FALSE(vio_socket_connect(vio_, reinterpret_cast<sockaddr *>(&addr), len, -1));
    fd_ = new_VioSSLConnectorFd(nullptr, nullptr, nullptr, nullptr, nullptr, &error_,
                                nullptr, nullptr, 0);
    ASSERT_NE(fd_, nullptr);
  }

  void TearDown() override {
    if (vio_) vio_->viodelete(vio_);
    if (peer_ >= 0) close(peer_);
    if (listener_ >= 0) close(listener_);
    free_vio_ssl_connector_fd(fd_);
  }

  void ExpectStillPlain() {
    EXPECT_EQ(vio_->type, VIO_TYPE_TCPIP);
    EXPECT_EQ(vio_->ssl_arg, nullptr);
    EXPECT_EQ(vio_->read, vio_read);
    EXPECT_EQ(fcntl(vio_fd(vio_), F_GETFL) & O_NONBLOCK, 0);
  }

  int listener_ = -1;
  int peer_ = -1;
  Vio *vio_ = nullptr;
  struct st_VioSSLFd *fd_ = nullptr;
  enum enum_ssl_init_error error_ = SSL_INITERR_NOERROR;
};

TEST_F(HandshakeTest, SilentPeerTimesOut) {
  ASSERT_EQ(vio_timeout(vio_, 0, 1), 0);
  ASSERT_EQ(vio_timeout(vio_, 1, 1), 0);
  unsigned long ssl_error = 0;
  EXPECT_TRUE(sslconnect(fd_, vio_, 1, &ssl_error));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_EQ(ssl_error, static_cast<unsigned long>(SSL_ERROR_WANT_READ));
  ExpectStillPlain();
}

TEST_F(HandshakeTest, PeerHangingUpFailsTheHandshake) {
  peer_ = accept(listener_, nullptr, nullptr);
  ASSERT_GE(peer_, 0);
  close(peer_);
  peer_ = -1;
  unsigned long ssl_error = 0;
  EXPECT_TRUE(sslconnect(fd_, vio_, 0, &ssl_error));
  EXPECT_NE(ssl_error, 0UL);
  ExpectStillPlain();
}

TEST_F(HandshakeTest, MissingContextIsRefused) {
  unsigned long ssl_error = 1;
  EXPECT_TRUE(sslconnect(nullptr, vio_, 0, &ssl_error));
  EXPECT_EQ(ssl_error, 0UL);
  ExpectStillPlain();
}

}  // namespace
