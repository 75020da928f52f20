// Packet framing: round trips, the bytes on the wire, and every failure the
// reader and writer report.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include <cstring>
#include <string>
#include <thread>

#include "net_test_util.h"

namespace nettest {
namespace {

// Two packet channels talking to each other over a socket pair.
class NetPair : public ::testing::Test {
 protected:
  // Both channels come out of vq_net_init with packet number 0, so the first packet written on one
  // is the one the other expects. A failed assertion here makes gtest skip the test body, so the
  // tests can use net and vio unchecked.
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    for (int i = 0; i < 2; ++i) {
      vio[i] = vio_new(fds[i], VIO_TYPE_SOCKET, VIO_FLAG_LOCALHOST | VIO_FLAG_BUFFERED_READ);
      ASSERT_NE(vio[i], nullptr);
      ASSERT_FALSE(vq_net_init(&net[i], vio[i]));
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      net_end(&net[i]);
      vio_delete(vio[i]);
    }
  }
  // Both ends must change together, before any packet moves: a compressed packet has a 7-byte
  // header where an ordinary one has 4, so ends that disagree would misread each other's lengths.
  void set_compress(bool on) { net[0].compress = net[1].compress = on; }

  // Writes each payload as one packet from net[0] in a thread (flushing
  // once at the end) and reads them back on net[1].
  void round_trip(const std::vector<Bytes> &payloads) {
    // A plain bool is enough: only the writer thread touches it until join(), and the check comes
    // after.
    bool write_failed = false;
    // Writing needs its own thread because the larger payloads exceed what a socket pair holds; a
    // single thread would block in the write and never get to the reads.
    std::thread writer([&] {
      for (const Bytes &p : payloads) write_failed |= vq_net_write(&net[0], p.data(), p.size());
      write_failed |= net_flush(&net[0]);
    });
    for (size_t i = 0; i < payloads.size(); ++i) {
      unsigned long len = vq_net_read(&net[1]);
      ASSERT_NE(len, NET_PACKET_ERROR) << "packet " << i << " errno " << net[1].last_errno;
      ASSERT_EQ(len, payloads[i].size()) << "packet " << i;
      // The data pointer of an empty vector may be null, which memcmp must not be given even for
      // length 0.
      if (len > 0) {
        EXPECT_EQ(memcmp(net[1].read_pos, payloads[i].data(), len), 0) << "packet " << i;
      }
      EXPECT_EQ(net[1].read_pos[len], 0) << "payload must be followed by a zero byte";
    }
    writer.join();
    EXPECT_FALSE(write_failed);
    EXPECT_EQ(net[0].pkt_nr, net[1].pkt_nr) << "both sides agree on the next number";
  }

  // Index 0 is the writing end and index 1 the reading end throughout the tests on this fixture.
  NET net[2]{};
  Vio *vio[2] = {nullptr, nullptr};
};

// One round trip to run. The name becomes the suffix of the gtest test name, so it must be unique
// and alphanumeric; this is why the compressed cases carry their own names.
struct SizeCase {
  const char *name;
  size_t size;
  bool compress;
};

class RoundTrip : public NetPair, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RoundTrip, PayloadComesBackIntact) {
  set_compress(GetParam().compress);
  // Followed by a small packet, which must not be disturbed by the big one.
  round_trip({text_like(GetParam().size, 3), text_like(10, 4)});
}

// The sizes sit around the two edges of the layer: 8192, the initial buffer size, and kMax =
// 16777215, where a payload starts to be split. 40 MiB is 41943040 bytes, which takes three
// pieces: two of kMax and one of 8388610.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RoundTrip,
    ::testing::Values(SizeCase{"Empty", 0, false}, SizeCase{"OneByte", 1, false},
                      SizeCase{"BufferSized", 8192, false},
                      SizeCase{"MaxMinusOne", kMax - 1, false}, SizeCase{"Max", kMax, false},
                      SizeCase{"MaxPlusOne", kMax + 1, false},
                      SizeCase{"FortyMiB", 40u << 20, false},
                      SizeCase{"EmptyCompressed", 0, true}, SizeCase{"OneByteCompressed", 1, true},
                      SizeCase{"BufferSizedCompressed", 8192, true},
                      SizeCase{"MaxMinusOneCompressed", kMax - 1, true},
                      SizeCase{"MaxCompressed", kMax, true},
                      SizeCase{"FortyMiBCompressed", 40u << 20, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(NetPair, ManySmallPacketsShareTheBufferAndKeepTheirOrder) {
  std::vector<Bytes> payloads;
  // The sizes run through 0 to 999 out of order: i = 27 gives 999, i = 28 gives 36. Seeding with i
  // gives each payload its own content, so a swapped or merged packet shows up.
  for (unsigned i = 0; i < 300; ++i) payloads.push_back(text_like(i * 37 % 1000, i));
  round_trip(payloads);
  // The number on the wire is a single byte, but the counter is not cut to one: after 300 packets
  // it must read 300, not 300 - 256 = 44.
  EXPECT_EQ(net[1].pkt_nr, 300u);
}

TEST_F(NetPair, ManySmallPacketsCompressed) {
  set_compress(true);
  std::vector<Bytes> payloads;
  // Random bytes do not deflate, so this covers compressed channels whose data gains nothing from
  // compression, while the compressed round trips above use text that does shrink.
  for (unsigned i = 0; i < 300; ++i) payloads.push_back(random_bytes(i * 37 % 1000, i));
  round_trip(payloads);
}

// No net_flush() follows the command, so the reader gets its packet only because net_write_command
// sends what it buffers.
TEST_F(NetPair, CommandRoundTrip) {
  const unsigned char head[] = {1, 2, 3};
  Bytes data = text_like(100000);
  std::thread writer([&] {
    net_clear(&net[0], true);
    EXPECT_FALSE(net_write_command(&net[0], COM_QUERY, head, sizeof head, data.data(), data.size()));
  });
  // The read comes before the join, as the writer may be blocked until this side drains the
  // socket.
  unsigned long len = vq_net_read(&net[1]);
  writer.join();
  // The command byte counts as payload: 1 + 3 + 100000 = 100004. The data therefore starts at
  // offset 4, after the command byte and the three head bytes.
  ASSERT_EQ(len, 1 + sizeof head + data.size());
  EXPECT_EQ(net[1].read_pos[0], COM_QUERY);
  EXPECT_EQ(memcmp(net[1].read_pos + 1, head, sizeof head), 0);
  EXPECT_EQ(memcmp(net[1].read_pos + 4, data.data(), data.size()), 0);
}

// ---------------------------------------------------------------------------
// The bytes on the wire.

class NetWire : public NetPeer {
 protected:
  // What the peer receives for `payload` written as one packet.
  Bytes wire_of(const Bytes &payload) {
    // The receiver must be running before the write, or a payload larger than the socket's buffer
    // would block for good. finish_receiving() closes the Vio to end the stream, so each channel
    // serves for one call; call reopen_channel() before the next.
    peer_receives();
    EXPECT_FALSE(vq_net_write(&net, payload.data(), payload.size()));
    EXPECT_FALSE(net_flush(&net));
    return finish_receiving();
  }
  Bytes wire_of_command(unsigned char cmd, const Bytes &head, const Bytes &data) {
    peer_receives();
    EXPECT_FALSE(net_write_command(&net, cmd, head.data(), head.size(), data.data(), data.size()));
    return finish_receiving();
  }
};

// A piece shorter than kMax ends the payload, so a payload that is an exact multiple of kMax needs
// an empty packet to mark its end. For kMax + 1 the wire is 4 + 16777215 + 4 + 1 bytes.
TEST_F(NetWire, SplittingAtTheMaximumLength) {
  struct Case {
    size_t size;
    std::vector<size_t> packet_lengths;
  } cases[] = {
      {0, {0}},
      {1, {1}},
      {kMax - 1, {kMax - 1}},
      {kMax, {kMax, 0}},          // a full packet, then an empty one
      {kMax + 1, {kMax, 1}},
      {2 * kMax, {kMax, kMax, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    net_clear(&net, true);
    Bytes payload = random_bytes(c.size);
    Bytes wire = wire_of(payload);
    Bytes expected;
    unsigned seq = 0;
    frame(expected, payload, &seq);
    // This has to stop the test on a mismatch, since the loop below indexes into the wire bytes.
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected);
    size_t off = 0;
    // Walks the headers against the hand-written lengths, so that the expectation does not rest on
    // frame() alone, which applies the same splitting rule as the code under test.
    for (size_t i = 0; i < c.packet_lengths.size(); ++i) {
      ASSERT_LE(off + 4, wire.size());
      EXPECT_EQ(get3(&wire[off]), c.packet_lengths[i]);
      EXPECT_EQ(wire[off + 3], i);
      off += 4 + c.packet_lengths[i];
    }
    EXPECT_EQ(off, wire.size());
    // The counter advances once per piece, the empty closing one included: 2 * kMax leaves it at
    // 3.
    EXPECT_EQ(net.pkt_nr, c.packet_lengths.size());
    // wire_of() has closed the Vio, so the next case needs a new channel.
    reopen_channel();
  }
}

// The command byte, head and data are split as one payload, so the edge lies at 1 + head + data =
// kMax. With a head of 10, data of kMax - 11 reaches it exactly, and one byte more goes into a
// second packet.
TEST_F(NetWire, CommandPacketLayout) {
  struct Case {
    size_t head, data;
    std::vector<size_t> packet_lengths;
  } cases[] = {
      {0, 0, {1}},
      {3, 5, {9}},
      {10, kMax - 12, {kMax - 1}},
      {10, kMax - 11, {kMax, 0}},  // exactly the maximum: ends with an empty packet
      {10, kMax - 10, {kMax, 1}},
      {0, 2 * kMax, {kMax, kMax, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.head << "+" << c.data);
    Bytes head = text_like(c.head, 5), data = random_bytes(c.data, 6);
    // The stale 5 gives net_clear something to undo: the expected frames below are numbered from
    // 0.
    net.pkt_nr = 5;  // the caller resets the numbers; the layer starts where told
    net_clear(&net, true);
    Bytes wire = wire_of_command(COM_QUERY, head, data);
    // The braces matter: they make a vector holding the one command byte, where parentheses would
    // make COM_QUERY zero bytes.
    Bytes payload{COM_QUERY};
    payload.insert(payload.end(), head.begin(), head.end());
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes expected;
    unsigned seq = 0;
    frame(expected, payload, &seq);
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected);
    size_t off = 0;
    for (size_t len : c.packet_lengths) {
      ASSERT_LE(off + 4, wire.size());
      EXPECT_EQ(get3(&wire[off]), len);
      off += 4 + len;
    }
    EXPECT_EQ(off, wire.size());
    reopen_channel();
  }
}

// Both surviving packets are equal in content, so the numbering tells whether the clear worked:
// they must carry 0 and 1, which holds only if the clear also took back the number used by the
// dropped packet.
TEST_F(NetWire, WritesAreBufferedUntilFlushAndClearDiscardsThem) {
  Bytes p = text_like(100);
  ASSERT_FALSE(vq_net_write(&net, p.data(), p.size()));
  EXPECT_FALSE(readable_now(peer)) << "nothing is sent before the flush";
  net_clear(&net, true);
  EXPECT_EQ(net.pkt_nr, 0u);
  ASSERT_FALSE(vq_net_write(&net, p.data(), p.size()));
  Bytes wire = wire_of(p);  // a second packet, flushed
  Bytes expected;
  unsigned seq = 0;
  frame(expected, p, &seq);
  frame(expected, p, &seq);
  EXPECT_TRUE(wire == expected) << "the cleared packet must not be sent";
}

// Without a Vio the write calls report success although nothing is sent, while a read reports an
// error, as there is no packet it could return.
TEST(NetNoVio, WritesDoNothing) {
  NET net{};
  ASSERT_FALSE(vq_net_init(&net, nullptr));
  const unsigned char b[] = {1, 2, 3};
  EXPECT_FALSE(vq_net_write(&net, b, sizeof b));
  EXPECT_FALSE(net_write_command(&net, COM_PING, nullptr, 0, nullptr, 0));
  EXPECT_FALSE(net_flush(&net));
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  net_end(&net);
}

TEST(NetInit, StartsCleanWithTheDefaults) {
  NET net;
  // Filling the struct with a nonzero pattern makes each check below prove that vq_net_init sets
  // the field itself; a zeroed NET would pass most of them by accident.
  memset(&net, 0xa5, sizeof net);
  ASSERT_FALSE(vq_net_init(&net, nullptr));
  EXPECT_EQ(net.max_packet, 8192u);
  EXPECT_GE(net.max_packet_size, 8192u);
  EXPECT_EQ(net.buff_end, net.buff + net.max_packet);
  EXPECT_EQ(net.write_pos, net.buff);
  EXPECT_EQ(net.read_pos, net.buff);
  EXPECT_EQ(net.pkt_nr, 0u);
  EXPECT_EQ(net.compress_pkt_nr, 0u);
  EXPECT_FALSE(net.compress);
  EXPECT_EQ(net.error, 0);
  EXPECT_EQ(net.last_errno, 0u);
  EXPECT_EQ(net.last_error[0], '\0');
  EXPECT_EQ(net.where_b, 0u);
  EXPECT_EQ(net.remain_in_buf, 0u);
  EXPECT_EQ(net.retry_count, 1u);
  net_end(&net);
  net_end(&net);  // harmless
}

TEST(NetRealloc, RoundsUpAndRefusesTheLimit) {
  NET net{};
  ASSERT_FALSE(vq_net_init(&net, nullptr));
  // A low limit lets the refusal be reached with a small request.
  net.max_packet_size = 100000;
  ASSERT_FALSE(net_realloc(&net, 10000));
  // 12288 is 3 * 4096, the next multiple of 4096 above 10000.
  EXPECT_EQ(net.max_packet, 12288u);
  EXPECT_EQ(net.buff_end, net.buff + 12288);
  // The limit is exclusive: a request equal to max_packet_size is refused already. The error value
  // is 1 here, against the 2 that the failed reads and writes below leave.
  EXPECT_TRUE(net_realloc(&net, 100000));
  EXPECT_EQ(net.error, 1);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_PACKET_TOO_LARGE));
  EXPECT_EQ(net.max_packet, 12288u) << "a refused growth keeps the buffer";
  net_end(&net);
}

// ---------------------------------------------------------------------------
// Reading failures.

class NetRead : public NetPeer {
 protected:
  // Takes seq by value, so frame() advances a local copy and the caller's number stays as it is.
  // The content depends on the length alone; a length of kMax or more gives several pieces.
  Bytes packet(size_t len, unsigned seq) {
    Bytes out;
    Bytes p = random_bytes(len);
    frame(out, p, &seq);
    return out;
  }
};

// The returned NET_PACKET_ERROR is the only sign of this failure: neither error nor last_errno is
// set, so a caller that looks only at those would miss it.
TEST_F(NetRead, WrongSequenceNumberFailsWithoutCode) {
  net.pkt_nr = 1;  // as after sending a command
  Bytes w = packet(5, 2);
  ASSERT_TRUE(send_all(peer, w.data(), w.size()));
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.error, 0);
  EXPECT_EQ(net.last_errno, 0u);
}

TEST_F(NetRead, WrongSequenceInTheSecondPieceOfASplitPacket) {
  Bytes w;
  unsigned seq = 0;
  frame(w, random_bytes(kMax + 10), &seq);
  // The first piece takes 4 + kMax bytes, and the number is the fourth byte of the header after
  // it. frame() put a 1 there.
  w[4 + kMax + 3] = 7;  // the second header's number
  peer_sends(w);
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.last_errno, 0u);
}

// The end of the stream must give the same error wherever it falls: before any byte, after two of
// the four header bytes, after 3 of 100 promised payload bytes, or in a later piece.
TEST_F(NetRead, PeerFailuresGiveReadError) {
  struct Case {
    const char *name;
    Bytes sent;  // then the peer closes
  } cases[] = {
      {"closed at once", {}},
      {"inside the header", {5, 0}},
      {"inside the payload", {100, 0, 0, 0, 'a', 'b', 'c'}},
      {"inside the second piece", {}},
  };
  unsigned seq = 0;
  Bytes big;
  frame(big, random_bytes(kMax + 100), &seq);
  // Cuts the second piece short: its header announces 100 bytes, and 50 of them are sent.
  big.resize(4 + kMax + 4 + 50);
  cases[3].sent = big;
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown() rather than reopen_channel(), because it also joins the helper of the previous
    // case. peer_sends() assigns a new thread to helper, and assigning over one that is still
    // joinable terminates the process.
    TearDown();
    SetUp();
    peer_sends(c.sent, /*then_close=*/true);
    EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
    EXPECT_EQ(net.error, 2);
    EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_READ));
    EXPECT_EQ(net.reading_or_writing, 0);
  }
}

// An empty handler is needed because the default action of SIGUSR1 ends the process; with a
// handler the signal merely interrupts the blocking call.
void ignore_signal(int) {}

TEST_F(NetRead, InterruptedReadsAreRetried) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = ignore_signal;  // no SA_RESTART
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  // Taken here, outside the lambda, so that the signals go to the thread that reads and not to the
  // helper.
  pthread_t reader = pthread_self();
  Bytes w = packet(5000, 0);
  // Lets the helper stop signalling once the read has returned, even if it returned early with an
  // error.
  std::atomic<bool> done{false};
  helper = std::thread([&] {
    // About 200 ms of signals while nothing has been sent hits the wait for the header. The ten
    // bytes sent next are the 4-byte header and 6 payload bytes, so the second round hits the wait
    // for the payload.
    for (int i = 0; i < 4 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_kill(reader, SIGUSR1);
    }
    send_all(peer, w.data(), 10);  // a partial header and payload, then more signals
    for (int i = 0; i < 4 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pthread_kill(reader, SIGUSR1);
    }
    send_all(peer, w.data() + 10, w.size() - 10);
  });
  unsigned long len = vq_net_read(&net);
  done = true;
  helper.join();
  // Only after the join: a signal still to come would otherwise meet the old disposition, which by
  // default kills the process.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(len, 5000u);
  EXPECT_EQ(net.error, 0);
}

TEST_F(NetRead, TimeoutGivesReadTimeout) {
  vq_net_set_read_timeout(&net, 1);
  EXPECT_EQ(net.read_timeout, 1u);
  // The NET keeps the timeout in seconds and the Vio in milliseconds, so 1 becomes 1000. The peer
  // stays open and silent, so the read below ends by timeout and not by end of stream.
  EXPECT_EQ(vio->read_timeout, 1000);
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.error, 2);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_READ_TIMEOUT));
}

// The limit applies to the joined payload and is exclusive. In the last case the limit is 20971520
// and the total 22020095: the first piece of 16777215 is still below it, so the refusal must come
// from adding up the pieces.
TEST_F(NetRead, PacketReachingTheLimitIsRefused) {
  struct Case {
    size_t limit, size;
    bool ok;
  } cases[] = {
      {16384, 16383, true},
      {16384, 16384, false},
      {16384, 100000, false},
      {20u << 20, kMax + 100, true},
      {20u << 20, kMax + (5u << 20), false},  // only the second piece crosses it
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.size);
    // After a refusal the helper may still be blocked sending the rest. TearDown() closes the Vio
    // first, which makes that send fail, and then joins.
    TearDown();
    SetUp();
    net.max_packet_size = c.limit;
    Bytes w;
    unsigned seq = 0;
    Bytes payload = random_bytes(c.size);
    frame(w, payload, &seq);
    peer_sends(w);
    unsigned long len = vq_net_read(&net);
    if (c.ok) {
      ASSERT_EQ(len, c.size);
      EXPECT_EQ(memcmp(net.read_pos, payload.data(), len), 0);
    } else {
      EXPECT_EQ(len, NET_PACKET_ERROR);
      EXPECT_EQ(net.error, 1);
      EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_PACKET_TOO_LARGE));
    }
  }
}

// Whether `p` points into the VIO's read-ahead buffer.
bool in_read_ahead(const Vio *vio, const unsigned char *p) {
  // The range is half open: a pointer just past the last buffer byte does not count as inside.
  const unsigned char *b = reinterpret_cast<const unsigned char *>(vio->read_buffer);
  return p >= b && p < b + VIO_READ_BUFFER_SIZE;
}

TEST_F(NetRead, PayloadsAreUsedWhereTheyLie) {
  // The row path relies on getting the payload in place, not a copy: in the
  // read-ahead buffer when the packet lies wholly in it, else in the NET
  // buffer, where it was read to.
  Bytes w = packet(3000, 0);
  Bytes more = packet(10, 1);
  w.insert(w.end(), more.begin(), more.end());
  // With its 4-byte header this packet is 4 bytes larger than the read-ahead buffer, so it can
  // never lie wholly in it and must end up in the NET buffer.
  Bytes large = packet(VIO_READ_BUFFER_SIZE, 2);
  w.insert(w.end(), large.begin(), large.end());
  peer_sends(w);
  ASSERT_EQ(vq_net_read(&net), 3000u);
  EXPECT_TRUE(in_read_ahead(vio, net.read_pos));
  EXPECT_EQ(memcmp(net.read_pos, w.data() + 4, 3000), 0);
  ASSERT_EQ(vq_net_read(&net), 10u);
  EXPECT_TRUE(in_read_ahead(vio, net.read_pos));
  EXPECT_EQ(net.max_packet, 8192u) << "no growth for packets that fit";
  ASSERT_EQ(vq_net_read(&net), static_cast<unsigned long>(VIO_READ_BUFFER_SIZE));
  EXPECT_EQ(net.read_pos, net.buff);
  EXPECT_EQ(memcmp(net.read_pos, large.data() + 4, VIO_READ_BUFFER_SIZE), 0);
}

TEST_F(NetRead, PacketsAcrossTheEndOfTheReadAheadBuffer) {
  // The read-ahead buffer is filled to its last byte first, so that the
  // packet after the filler meets the buffer's end `before_end` bytes after
  // its start; what is left must be moved down and completed.
  struct Case {
    const char *name;
    size_t before_end;
    size_t size;
    bool in_place;
  } cases[] = {
      {"starts right at the end", 0, 100, true},
      {"one header byte before the end", 1, 100, true},
      {"two header bytes", 2, 100, true},
      {"three header bytes", 3, 100, true},
      {"the whole header, no payload", 4, 100, true},
      {"the payload split", 50, 100, true},
      {"an empty packet's header split", 2, 0, false},
      {"as large as fits in place", 3, VIO_READ_BUFFER_SIZE - 4, true},
      {"larger than the buffer", 10, VIO_READ_BUFFER_SIZE, false},
      {"much larger than the buffer", 1000, 3 * VIO_READ_BUFFER_SIZE + 17, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Header, filler and before_end add up to the buffer size. With before_end 2 the framed filler
    // ends 2 bytes before the end, and those two bytes are the first half of the next header.
    Bytes filler = random_bytes(VIO_READ_BUFFER_SIZE - 4 - c.before_end, 1);
    Bytes payload = random_bytes(c.size, 2), tail = text_like(7);
    Bytes w;
    unsigned seq = 0;
    frame(w, filler, &seq);
    frame(w, payload, &seq);
    frame(w, tail, &seq);
    peer_sends(w);
    // Fills the buffer completely before the first read; without this the position of the buffer's
    // end would depend on how the bytes happened to arrive.
    ASSERT_EQ(vio_fill_buffer(vio, VIO_READ_BUFFER_SIZE), VIO_READ_BUFFER_SIZE);

    ASSERT_EQ(vq_net_read(&net), filler.size());
    EXPECT_TRUE(in_read_ahead(vio, net.read_pos));
    EXPECT_EQ(memcmp(net.read_pos, filler.data(), filler.size()), 0);
    // When before_end is not 0, this position also belongs to the next packet's header, already in
    // the buffer. The reader must put a zero here and still know that header's first byte, which
    // the next read proves by returning the right length.
    EXPECT_EQ(net.read_pos[filler.size()], 0);

    ASSERT_EQ(vq_net_read(&net), payload.size());
    // Only the promise of reading in place is checked; where in_place is false, the content alone
    // counts.
    if (c.in_place) {
      EXPECT_TRUE(in_read_ahead(vio, net.read_pos));
    }
    EXPECT_TRUE(payload.empty() || memcmp(net.read_pos, payload.data(), payload.size()) == 0);
    EXPECT_EQ(net.read_pos[payload.size()], 0);

    // The tail shows that the read before it consumed exactly its own packet, neither leaving
    // bytes behind nor taking too many.
    ASSERT_EQ(vq_net_read(&net), tail.size());
    EXPECT_EQ(memcmp(net.read_pos, tail.data(), tail.size()), 0);
    EXPECT_EQ(net.pkt_nr, 3u);
  }
}

TEST_F(NetRead, SplitPacketEndingInTheReadAheadBufferIsJoined) {
  // The last piece of a split packet, and the next packet, are small and
  // arrive together: the piece must be joined to the others in the NET
  // buffer, the next packet left where it lies.
  Bytes big = random_bytes(2 * kMax + 300), next = text_like(40);
  Bytes w;
  unsigned seq = 0;
  frame(w, big, &seq);
  frame(w, next, &seq);
  peer_sends(w);
  ASSERT_EQ(vq_net_read(&net), big.size());
  EXPECT_EQ(net.read_pos, net.buff);
  EXPECT_EQ(memcmp(net.read_pos, big.data(), big.size()), 0);
  EXPECT_EQ(net.read_pos[big.size()], 0);
  ASSERT_EQ(vq_net_read(&net), next.size());
  EXPECT_TRUE(in_read_ahead(vio, net.read_pos));
  EXPECT_EQ(memcmp(net.read_pos, next.data(), next.size()), 0);
}

// The reader that copies packets out takes held ones itself and leaves the
// rest to vq_net_read: together they must read exactly what vq_net_read
// alone reads, and a held packet is only ever an ordinary, whole one.
TEST_F(NetRead, HeldPacketsAreWholeOrdinaryOnesAndReadAsVqNetReadDoes) {
  // Each payload picks a path: 10, 3000, 40 and 7 bytes can be held, the empty one cannot, 9000
  // exceeds the initial 8192-byte buffer, and 2 * kMax + 300 is split in three.
  const std::vector<Bytes> payloads = {text_like(10, 1), random_bytes(3000, 2), Bytes{},
                                       random_bytes(9000, 5), random_bytes(2 * kMax + 300, 3),
                                       text_like(40, 4), text_like(7, 6)};
  Bytes w;
  unsigned seq = 0;
  for (const Bytes &p : payloads) frame(w, p, &seq);
  peer_sends(w);
  std::vector<bool> held;
  for (const Bytes &want : payloads) {
    // Whatever arrived: a packet partly there is no held one.
    vio_fill_buffer(vio, NET_HEADER_SIZE);
    const unsigned char *payload = nullptr;
    // A length of 0 means that no packet is held, which is why an empty packet cannot be reported
    // this way and has to go through vq_net_read.
    const size_t len = vq_net_held_packet(&net, &payload);
    held.push_back(len != 0);
    if (len != 0) {
      ASSERT_EQ(len, want.size());
      EXPECT_TRUE(in_read_ahead(vio, payload));
      EXPECT_EQ(memcmp(payload, want.data(), len), 0);
      // Looking at a held packet does not consume it. The skip does, and it must also advance the
      // packet number, or the next read would find its packet out of sequence.
      vq_net_skip_held_packet(&net, len);
      continue;
    }
    ASSERT_EQ(vq_net_read(&net), want.size());
    EXPECT_TRUE(want.empty() || memcmp(net.read_pos, want.data(), want.size()) == 0);
  }
  // The split packet took three numbers.
  EXPECT_EQ(net.pkt_nr, static_cast<unsigned>(payloads.size() + 2));
  // The other small packets carry no expectation, because whether they are held depends on how
  // much had arrived at that moment.
  EXPECT_TRUE(held[0]);
  EXPECT_FALSE(held[2]) << "an empty packet is vq_net_read's";
  EXPECT_FALSE(held[3]) << "a packet that grows the buffer is vq_net_read's";
  EXPECT_FALSE(held[4]) << "a split packet is vq_net_read's";
  EXPECT_EQ(net.error, 0);
}

// Each case breaks one condition only: number 2 where 0 is expected, or the right number on a
// channel marked as compressed.
TEST_F(NetRead, HeldPacketIsRefusedOutOfSequenceAndWhenCompressed) {
  struct Case {
    const char *name;
    unsigned seq;
    bool compress;
  } cases[] = {{"out of sequence", 2, false}, {"compressed channel", 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // reopen_channel() does not join the helper, and the thread must be finished before
    // peer_sends() replaces it.
    if (helper.joinable()) helper.join();
    reopen_channel();
    net.compress = c.compress;
    Bytes w = packet(5, c.seq);
    peer_sends(w);
    // Makes sure bytes are waiting, so that the 0 below is not simply the answer for an empty
    // buffer.
    ASSERT_GT(vio_fill_buffer(vio, w.size()), 0);
    const unsigned char *payload = nullptr;
    EXPECT_EQ(vq_net_held_packet(&net, &payload), 0u);
    EXPECT_EQ(net.pkt_nr, 0u) << "a refusal changes nothing";
  }
}

// Length 0 is a valid result, distinct from NET_PACKET_ERROR. The packet still uses up a number,
// and the closing zero byte stands right at read_pos.
TEST_F(NetRead, EmptyPacketReadsAsZero) {
  Bytes w = packet(0, 0);
  ASSERT_TRUE(send_all(peer, w.data(), w.size()));
  EXPECT_EQ(vq_net_read(&net), 0u);
  EXPECT_EQ(net.read_pos[0], 0);
  EXPECT_EQ(net.pkt_nr, 1u);
}

// ---------------------------------------------------------------------------
// Writing failures.

TEST_F(NetRead, WriteToAClosedPeerFailsAndTheFailureSticks) {
  close_peer();
  Bytes p = text_like(100);
  ASSERT_FALSE(vq_net_write(&net, p.data(), p.size()));  // only buffered
  EXPECT_TRUE(net_flush(&net));
  EXPECT_EQ(net.error, 2);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_WRITE));
  EXPECT_EQ(net.reading_or_writing, 0);

  // Reset so that a second attempt would show by setting it again. The error value of 2 stays, and
  // the next command must fail on that alone.
  net.last_errno = 0;
  EXPECT_TRUE(net_write_command(&net, COM_PING, nullptr, 0, nullptr, 0));
  EXPECT_EQ(net.last_errno, 0u) << "a broken channel fails at once, without trying";
}

TEST_F(NetRead, WriteTimeoutWhenThePeerDoesNotRead) {
  // A small send buffer and 8 MiB of data make sure the socket fills up while nobody reads.
  int small = 4096;
  setsockopt(vio_fd(vio), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  vq_net_set_write_timeout(&net, 1);
  Bytes p = text_like(8u << 20);
  // The timeout may strike in either call, as the write already sends what exceeds the buffer; if
  // it fails there, the flush is not tried.
  EXPECT_TRUE(vq_net_write(&net, p.data(), p.size()) || net_flush(&net));
  EXPECT_EQ(net.error, 2);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_WRITE_TIMEOUT));
}

}  // namespace
}  // namespace nettest
