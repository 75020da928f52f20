/*
 * Runs the VIO layer over real kernel sockets, with the test itself acting as the peer through
 * plain system calls. VioPair wraps one end of a connected Unix-domain pair, VioTcp connects over
 * loopback to a listener of its own, and the remaining tests build their sockets by hand. Received
 * bytes can wait in two places, the VIO's read-ahead buffer and the kernel's socket buffer;
 * has_data() looks at the first and readable_now() at the second. The tests close the peer's
 * descriptors themselves and leave a VIO's descriptor to the VIO.
 */
#include "violite.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// i * 31 alone repeats every 256 bytes; adding i >> 8 shifts each block by one, so data misplaced
// by a whole block does not compare equal. Byte 0 is 0, while byte 256 is 7936 + 1, which is 1
// after the cast.
std::vector<unsigned char> pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
  return v;
}

// send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into a
// failed assertion and not a SIGPIPE. That assertion leaves only this function; the calling test
// goes on.
void write_all(int fd, const std::vector<unsigned char> &data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    off += static_cast<size_t>(n);
  }
}

// The zero timeout makes poll() answer at once. End of file counts as readable too, so the result
// speaks of data only while the peer is open.
bool readable_now(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

// A VIO over one end of a Unix-domain socket pair; the test plays the peer
// on the other end.
class VioPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    vio_ = vio_new(fds[0], VIO_TYPE_SOCKET, VIO_FLAG_LOCALHOST | VIO_FLAG_BUFFERED_READ);
    ASSERT_NE(vio_, nullptr);
    peer_ = fds[1];
  }
  void TearDown() override {
    vio_delete(vio_);
    close_peer();
  }
  // Setting peer_ to -1 lets TearDown() call this again after a test did; closing the same number
  // twice could hit a descriptor opened since.
  void close_peer() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }
  Vio *vio_ = nullptr;
  int peer_ = -1;
};

TEST_F(VioPair, SmallReadFillsReadAheadBufferAndServesTheRestFromIt) {
  auto data = pattern(4096);
  write_all(peer_, data);
  std::vector<unsigned char> got(4096);

  // One byte below the size at which reads bypass the buffer. All 4096 bytes are fetched, 2047 are
  // handed out and 2049 stay buffered.
  ASSERT_EQ(vio_->read(vio_, got.data(), 2047), 2047);
  EXPECT_TRUE(vio_->has_data(vio_));
  EXPECT_FALSE(readable_now(vio_fd(vio_))) << "everything should be in the read-ahead buffer";

  // The peer is gone, yet the buffered bytes still come out; a request
  // larger than what is buffered gets only the buffered bytes.
  close_peer();
  ASSERT_EQ(vio_->read(vio_, got.data() + 2047, 3000), 2049);
  EXPECT_FALSE(vio_->has_data(vio_));
  EXPECT_EQ(got, data);
  EXPECT_EQ(vio_->read(vio_, got.data(), 10), 0);  // then end of file
}

TEST_F(VioPair, LargeReadGoesStraightToTheSocket) {
  auto data = pattern(4096);
  write_all(peer_, data);
  std::vector<unsigned char> got(2048);
  // 2048 is the smallest request that skips the buffer: exactly that much is taken, and the other
  // 2048 bytes remain in the kernel.
  ASSERT_EQ(vio_->read(vio_, got.data(), 2048), 2048);
  EXPECT_FALSE(vio_->has_data(vio_));
  EXPECT_TRUE(readable_now(vio_fd(vio_)));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

TEST_F(VioPair, BytesTakenInPlaceEndWithAZeroUntilTheNextRead) {
  const std::vector<unsigned char> data = {'a', 'b', 'c', 'd', 'e', 'f'};
  write_all(peer_, data);
  ASSERT_EQ(vio_fill_buffer(vio_, 6), 6);
  // The bytes are not copied: p points into the read buffer, and the zero that ends "abc" lies
  // over the unread 'd'.
  unsigned char *p = vio_take_buffered(vio_, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(p)), "abc");

  // The covered byte is back for the next read, whichever it is.
  size_t count = 0;
  unsigned char *rest = vio_buffered(vio_, &count);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(rest, p + 3);
  EXPECT_EQ(rest[0], 'd');
  p = vio_take_buffered(vio_, 1);
  // Taking 'd' now puts the zero over 'e'; the read below must still deliver 'e'.
  EXPECT_EQ(p[1], 0);
  unsigned char got[2];
  ASSERT_EQ(vio_->read(vio_, got, 2), 2);
  EXPECT_EQ(got[0], 'e');
  EXPECT_EQ(got[1], 'f');
  EXPECT_FALSE(vio_->has_data(vio_));
}

TEST_F(VioPair, FillingMovesWhatIsLeftDownAndKeepsItWhenThePeerCloses) {
  // Fill the buffer to its last byte, leave three bytes unread, and ask for
  // more than fits behind them.
  auto data = pattern(VIO_READ_BUFFER_SIZE + 100);
  // Sent from a second thread because this much data may not fit the socket buffer, and a blocked
  // send would then keep the test from reading.
  std::thread sender([&] { write_all(peer_, data); });
  ASSERT_EQ(vio_fill_buffer(vio_, VIO_READ_BUFFER_SIZE), VIO_READ_BUFFER_SIZE);
  vio_take_buffered(vio_, VIO_READ_BUFFER_SIZE - 3);
  // The 3 unread bytes sit at the very end of the buffer, so they must move to its start before
  // the other 100 fit behind them. The result counts old and new bytes together.
  ASSERT_EQ(vio_fill_buffer(vio_, 103), 103);
  sender.join();
  size_t count = 0;
  unsigned char *p = vio_buffered(vio_, &count);
  ASSERT_EQ(count, 103u);
  EXPECT_EQ(p, reinterpret_cast<unsigned char *>(vio_->read_buffer));
  EXPECT_TRUE(std::equal(p, p + 103, data.end() - 103));

  // Asking for more than will come: end of file, with nothing lost.
  close_peer();
  // The 0 means that 200 bytes could not be reached, not that the buffer is empty: the 103 bytes
  // are still there.
  EXPECT_EQ(vio_fill_buffer(vio_, 200), 0);
  vio_buffered(vio_, &count);
  EXPECT_EQ(count, 103u);
}

TEST_F(VioPair, UnbufferedVioNeverHoldsData) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Vio *plain = vio_new(fds[0], VIO_TYPE_SOCKET, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->read_buffer, nullptr);
  errno = 0;
  // Without VIO_FLAG_BUFFERED_READ there is no buffer to fill, so the call is refused with EINVAL
  // before any data is involved.
  EXPECT_EQ(vio_fill_buffer(plain, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  write_all(fds[1], pattern(100));
  unsigned char buf[10];
  EXPECT_EQ(plain->read(plain, buf, sizeof buf), 10);
  EXPECT_FALSE(plain->has_data(plain));
  EXPECT_TRUE(readable_now(fds[0]));
  vio_delete(plain);
  close(fds[1]);
}

TEST_F(VioPair, ReadTimesOutWithEtimedout) {
  // The second argument picks the direction, 0 for reading and 1 for writing; the third is in
  // seconds.
  ASSERT_EQ(vio_timeout(vio_, 0, 1), 0);
  unsigned char buf[16];
  errno = 0;
  EXPECT_EQ(vio_->read(vio_, buf, sizeof buf), -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(vio_->was_timeout(vio_));
  EXPECT_FALSE(vio_->should_retry(vio_));
}

void ignore_signal(int) {}

TEST_F(VioPair, InterruptedReadAsksForARetry) {
  struct sigaction sa = {}, old = {};
  // A handler is needed at all because SIGUSR1 would otherwise end the process.
  sa.sa_handler = ignore_signal;  // no SA_RESTART: the blocked call must fail
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  std::atomic<bool> done{false};
  // The signal is aimed at the thread that reads; sent to the process, it could be delivered to
  // the other thread and leave the read blocked.
  pthread_t reader = pthread_self();
  std::thread interrupter([&] {
    // Signal until the read gives up; data is the fallback so the test
    // cannot hang.
    for (int i = 0; i < 40 && !done; ++i) {
      // A signal that arrives before the read blocks is lost on it, so it is repeated, up to 40
      // times 50 ms or about two seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!done) pthread_kill(reader, SIGUSR1);
    }
    if (!done) write_all(peer_, pattern(1));
  });
  unsigned char buf[4];
  ssize_t n = vio_->read(vio_, buf, sizeof buf);
  int err = errno;
  done = true;
  interrupter.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(err, EINTR);
  // join() and sigaction() may have changed errno, so the read's own value is put back before the
  // two queries.
  errno = err;
  EXPECT_TRUE(vio_->should_retry(vio_));
  EXPECT_FALSE(vio_->was_timeout(vio_));
}

TEST_F(VioPair, ReadWithTimeoutStillReturnsDataThatArrives) {
  ASSERT_EQ(vio_timeout(vio_, 0, 1), 0);
  write_all(peer_, pattern(5));
  unsigned char buf[16];
  // Five bytes answer a request for 16: the read returns what has arrived and does not wait for
  // the buffer to fill.
  EXPECT_EQ(vio_->read(vio_, buf, sizeof buf), 5);
  // The socket itself stays blocking; only the calls are non-blocking.
  EXPECT_EQ(fcntl(vio_fd(vio_), F_GETFL) & O_NONBLOCK, 0);
}

TEST_F(VioPair, WriteTimesOutWhenThePeerDoesNotRead) {
  int small = 4096;
  // A small send buffer fills sooner. The loop accepts partial writes and goes on until one fails;
  // its limit of 1000 chunks keeps it finite should none do so.
  setsockopt(vio_fd(vio_), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(vio_timeout(vio_, 1, 1), 0);
  std::vector<unsigned char> chunk(65536, 'x');
  ssize_t n = 0;
  for (int i = 0; i < 1000 && n >= 0; ++i) n = vio_->write(vio_, chunk.data(), chunk.size());
  ASSERT_EQ(n, -1);
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(vio_->was_timeout(vio_));
}

// Timeouts are kept as int milliseconds. 2147483 s gives 2147483000, just below INT_MAX
// (2147483647); 2147484 s would exceed it and becomes -1, the same "no limit" that a new VIO
// starts with.
TEST(VioTimeout, SecondsBecomeMillisecondsAndHugeValuesMeanNoLimit) {
  struct Case {
    unsigned int seconds;
    int ms;
  } cases[] = {{0, 0}, {1, 1000}, {2147483, 2147483000}, {2147484, -1}, {31536000, -1}, {UINT_MAX, -1}};
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Vio *vio = vio_new(fds[0], VIO_TYPE_SOCKET, 0);
  EXPECT_EQ(vio->read_timeout, -1);
  EXPECT_EQ(vio->write_timeout, -1);
  for (const Case &c : cases) {
    vio_timeout(vio, 0, c.seconds);
    vio_timeout(vio, 1, c.seconds);
    EXPECT_EQ(vio->read_timeout, c.ms) << c.seconds;
    EXPECT_EQ(vio->write_timeout, c.ms) << c.seconds;
  }
  vio_delete(vio);
  close(fds[1]);
}

TEST_F(VioPair, PeerCloseReadsAsEndOfFileAndWriteFailsWithoutSignal) {
  close_peer();
  unsigned char buf[8] = {0};
  EXPECT_EQ(vio_->read(vio_, buf, sizeof buf), 0);
  errno = 0;
  // An ordinary write to a closed peer raises SIGPIPE, which would end the test program; here it
  // has to come back as EPIPE.
  EXPECT_EQ(vio_->write(vio_, buf, sizeof buf), -1);
  EXPECT_EQ(errno, EPIPE);
}

TEST_F(VioPair, ShutdownTwiceSecondOnlyMarksInactive) {
  // Kept because vio_fd() gives -1 after the shutdown, and the old number is needed to see that
  // the descriptor is closed.
  int fd = vio_fd(vio_);
  EXPECT_EQ(vio_->vioshutdown(vio_), 0);
  EXPECT_TRUE(vio_->inactive);
  EXPECT_EQ(vio_fd(vio_), -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "descriptor must be closed";
  EXPECT_EQ(vio_->vioshutdown(vio_), 0);
  EXPECT_TRUE(vio_->inactive);
  EXPECT_FALSE(vio_->is_connected(vio_));
}

TEST_F(VioPair, IsConnectedUntilThePeerClosesAndItsDataIsRead) {
  EXPECT_TRUE(vio_->is_connected(vio_));
  write_all(peer_, pattern(3));
  close_peer();
  EXPECT_TRUE(vio_->is_connected(vio_)) << "unread data still counts as connected";
  unsigned char buf[3];
  ASSERT_EQ(vio_read(vio_, buf, 3), 3);
  EXPECT_FALSE(vio_->is_connected(vio_));
}

TEST_F(VioPair, SocketOptions) {
  EXPECT_EQ(vio_->fastsend(vio_), -1) << "no-delay does not exist on Unix-domain sockets";
  EXPECT_EQ(vio_->viokeepalive(vio_, true), 0);
  int on = 0;
  socklen_t len = sizeof on;
  // The setting is read back from the kernel, so a call that returns 0 without reaching the socket
  // would be noticed.
  ASSERT_EQ(getsockopt(vio_fd(vio_), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(vio_->viokeepalive(vio_, false), 0);
  ASSERT_EQ(getsockopt(vio_fd(vio_), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 0);
}

TEST_F(VioPair, ResetKeepsTimeoutsAndClosesTheOldSocket) {
  // Two different values, so that swapped timeouts would show after the reset.
  vio_timeout(vio_, 0, 3);
  vio_timeout(vio_, 1, 4);
  write_all(peer_, pattern(10));
  unsigned char buf[2];
  ASSERT_EQ(vio_->read(vio_, buf, 2), 2);  // leaves 8 bytes buffered
  int old_fd = vio_fd(vio_);

  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // False means success. The flags lack VIO_FLAG_LOCALHOST, so localhost is cleared, while the
  // timeouts carry over as 3000 and 4000 ms. From here on fds[0] belongs to the VIO.
  ASSERT_FALSE(vio_reset(vio_, VIO_TYPE_TCPIP, fds[0], nullptr, VIO_FLAG_BUFFERED_READ));
  EXPECT_EQ(fcntl(old_fd, F_GETFD), -1) << "old descriptor must be closed";
  EXPECT_EQ(vio_fd(vio_), fds[0]);
  EXPECT_EQ(vio_->type, VIO_TYPE_TCPIP);
  EXPECT_FALSE(vio_->localhost);
  EXPECT_FALSE(vio_->inactive);
  EXPECT_EQ(vio_->read_timeout, 3000);
  EXPECT_EQ(vio_->write_timeout, 4000);
  EXPECT_FALSE(vio_->has_data(vio_)) << "buffered bytes of the old socket are gone";

  write_all(fds[1], pattern(4));
  unsigned char got[4];
  EXPECT_EQ(vio_->read(vio_, got, 4), 4);
  close(fds[1]);
}

TEST(VioNames, DescriptionAndTypeNames) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Vio *s = vio_new(fds[0], VIO_TYPE_SOCKET, 0);
  // Also a Unix-domain socket: the description follows the type given to vio_new(), not the real
  // kind of socket.
  Vio *t = vio_new(fds[1], VIO_TYPE_TCPIP, 0);
  EXPECT_EQ(std::string(vio_description(s)), "socket (" + std::to_string(fds[0]) + ")");
  EXPECT_EQ(std::string(vio_description(t)), "TCP/IP (" + std::to_string(fds[1]) + ")");
  vio_delete(s);
  vio_delete(t);

  const char *expected[] = {"", "TCP/IP", "Socket", "Named Pipe", "SSL/TLS",
                            "Shared Memory", "Internal", "Plugin", ""};
  // The array index is the enum value; 0 and 8 have no name and give an empty string, not null.
  for (int i = 0; i <= 8; ++i)
    EXPECT_STREQ(vio_type_name(static_cast<enum_vio_type>(i)), expected[i]) << i;
  vio_delete(nullptr);  // ignored
}

// TCP over the loopback interface, with a listener made by the test.
class VioTcp : public ::testing::Test {
 protected:
  // Binds but does not listen, since each test needs its own queue length or none. The port is
  // left at 0 for the kernel to choose, and getsockname() then puts the real one into addr_.
  void SetUp() override {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    memset(&addr_, 0, sizeof addr_);
    addr_.sin_family = AF_INET;
    addr_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&addr_), sizeof addr_), 0);
    socklen_t len = sizeof addr_;
    ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr *>(&addr_), &len), 0);
  }
  void TearDown() override {
    for (Vio *v : vios_) vio_delete(v);
    close(listener_);
  }
  // The client stays in vios_ and is deleted by TearDown(), so tests must not delete it
  // themselves.
  Vio *new_client() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    Vio *v = vio_new(fd, VIO_TYPE_TCPIP, VIO_FLAG_BUFFERED_READ);
    vios_.push_back(v);
    return v;
  }
  sockaddr *addr() { return reinterpret_cast<sockaddr *>(&addr_); }

  int listener_ = -1;
  sockaddr_in addr_;
  std::vector<Vio *> vios_;
};

TEST_F(VioTcp, ConnectWithTimeoutThenTalk) {
  ASSERT_EQ(listen(listener_, 4), 0);
  Vio *v = new_client();
  // The timeout is in milliseconds here, and false means connected. No accept() is needed first,
  // as the kernel completes connections to a listening socket on its own.
  ASSERT_FALSE(vio_socket_connect(v, addr(), sizeof addr_, 1000));
  EXPECT_EQ(fcntl(vio_fd(v), F_GETFL) & O_NONBLOCK, 0) << "blocking again after connect";
  EXPECT_EQ(v->fastsend(v), 0);
  EXPECT_EQ(v->viokeepalive(v, true), 0);

  int server = accept(listener_, nullptr, nullptr);
  ASSERT_GE(server, 0);
  auto data = pattern(100);
  ASSERT_EQ(v->write(v, data.data(), data.size()), 100);
  std::vector<unsigned char> got(100);
  ASSERT_EQ(recv(server, got.data(), 100, MSG_WAITALL), 100);
  EXPECT_EQ(got, data);

  char host[64];
  uint16_t port = 0;
  ASSERT_FALSE(v->peer_addr(v, host, &port, sizeof host));
  EXPECT_STREQ(host, "127.0.0.1");
  EXPECT_EQ(port, ntohs(addr_.sin_port));
  close(server);
}

TEST_F(VioTcp, ConnectWithoutTimeout) {
  ASSERT_EQ(listen(listener_, 4), 0);
  Vio *v = new_client();
  EXPECT_FALSE(vio_socket_connect(v, addr(), sizeof addr_, -1));
}

TEST_F(VioTcp, ClosedPortIsRefusedWithThePendingError) {
  // Bound but not listening: connecting is refused.
  Vio *v = new_client();
  // Cleared so that only this connect can account for the ECONNREFUSED checked below.
  errno = 0;
  EXPECT_TRUE(vio_socket_connect(v, addr(), sizeof addr_, 1000));
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST_F(VioTcp, ConnectTimesOutWhenTheListenerQueueIsFull) {
  // With a backlog of 0 and nobody accepting, the kernel stops answering
  // new handshakes once the queue is full, so a connect must time out.
  ASSERT_EQ(listen(listener_, 0), 0);
  bool timed_out = false;
  // How many connections fit the queue is up to the kernel, so up to eight are tried. Those that
  // succeed stay open in vios_ and keep their places in it.
  for (int i = 0; i < 8 && !timed_out; ++i) {
    Vio *v = new_client();
    errno = 0;
    if (vio_socket_connect(v, addr(), sizeof addr_, 200)) {
      EXPECT_EQ(errno, ETIMEDOUT);
      timed_out = true;
    }
  }
  EXPECT_TRUE(timed_out);
}

TEST(VioUnix, ConnectToPath) {
  char dir[] = "/tmp/viotestXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/s";
  int l = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa;
  memset(&sa, 0, sizeof sa);
  sa.sun_family = AF_UNIX;
  strcpy(sa.sun_path, path.c_str());
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(l, 4), 0);

  Vio *v = vio_new(socket(AF_UNIX, SOCK_STREAM, 0), VIO_TYPE_SOCKET,
                   VIO_FLAG_LOCALHOST | VIO_FLAG_BUFFERED_READ);
  EXPECT_FALSE(vio_socket_connect(v, reinterpret_cast<sockaddr *>(&sa), sizeof sa, 1000));
  vio_delete(v);

  // A path nobody listens on fails at once.
  close(l);
  // Closing a Unix-domain listener leaves its file behind, and connecting to that would give
  // ECONNREFUSED. Removing it gives the expected ENOENT and empties the directory for rmdir().
  unlink(path.c_str());
  v = vio_new(socket(AF_UNIX, SOCK_STREAM, 0), VIO_TYPE_SOCKET, 0);
  errno = 0;
  EXPECT_TRUE(vio_socket_connect(v, reinterpret_cast<sockaddr *>(&sa), sizeof sa, 1000));
  EXPECT_EQ(errno, ENOENT);
  vio_delete(v);
  rmdir(dir);
}

}  // namespace
