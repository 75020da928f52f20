// Compressed framing: the deflate helpers, the bytes the writer produces,
// and the reader's unwrapping of arbitrary chunkings of the packet stream.

#include <cstring>
#include <random>
#include <string>

#include "net_test_util.h"
#include "vq_compress.h"

namespace nettest {
namespace {

// The return value alone does not tell whether the bytes were deflated: random input that did not
// shrink returns true, while 49 letters, one short of the threshold, return false. What decides is
// complen, which is 0 for raw bytes and the original length for deflated ones.
TEST(VqCompress, ThresholdAndIncompressibleData) {
  struct Case {
    const char *name;
    Bytes data;
    bool result;
    bool deflated;
  } cases[] = {
      {"49 letters stay raw", Bytes(49, 'a'), false, false},
      {"50 letters are deflated", Bytes(50, 'a'), false, true},
      {"60 random bytes stay raw", random_bytes(60), true, false},
      {"large text is deflated", text_like(100000), false, true},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes buf = c.data;
    // complen starts at a nonsense value so that the raw cases prove it is set to 0 and not merely
    // left alone.
    size_t len = buf.size(), complen = 12345;
    EXPECT_EQ(vq_compress(buf.data(), &len, &complen), c.result);
    if (!c.deflated) {
      EXPECT_EQ(complen, 0u);
      EXPECT_EQ(len, c.data.size());
      EXPECT_TRUE(buf == c.data);
      continue;
    }
    EXPECT_EQ(complen, c.data.size());
    EXPECT_LT(len, c.data.size());
    // The result is a plain zlib stream.
    Bytes back(complen);
    // zlib reads bl as the room in back and writes the inflated length to it, so it must start as
    // complen.
    uLongf bl = complen;
    ASSERT_EQ(uncompress(back.data(), &bl, buf.data(), len), Z_OK);
    EXPECT_TRUE(back == c.data);
    // And the helper inflates it in place.
    size_t out = complen;
    // buf was not shrunk after compressing, so it still has the original size and can hold the
    // inflated bytes again. For the large text the short stream at its start grows back to 100000
    // bytes. A false return means success.
    ASSERT_FALSE(vq_uncompress(buf.data(), len, &out));
    EXPECT_EQ(out, c.data.size());
    EXPECT_EQ(memcmp(buf.data(), c.data.data(), out), 0);
  }
}

// A null result here means "send the original", not a failure to be reported: len still holds 1000
// and complen is 0, so a caller can go on with its own buffer and these two values.
TEST(VqCompress, AllocReturnsNothingWhenNotWorthIt) {
  Bytes r = random_bytes(1000);
  size_t len = r.size(), complen = 99;
  EXPECT_EQ(vq_compress_alloc(r.data(), &len, &complen), nullptr);
  EXPECT_EQ(len, 1000u);
  EXPECT_EQ(complen, 0u);

  Bytes t(1000, 'z');
  len = t.size();
  unsigned char *d = vq_compress_alloc(t.data(), &len, &complen);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(complen, 1000u);
  EXPECT_LT(len, 1000u);
  // The returned block is a separate allocation owned by the caller and released with free; the
  // input buffer stays with its own owner.
  free(d);
}

TEST(VqUncompress, RawAndBrokenInput) {
  Bytes raw = random_bytes(30);
  size_t complen = 0;
  ASSERT_FALSE(vq_uncompress(raw.data(), raw.size(), &complen));
  EXPECT_EQ(complen, 30u) << "uncompressed length 0 means the bytes are raw";

  Bytes garbage = random_bytes(100);
  // The garbage gets the full 1000 bytes of room it announces, so the failure must come from the
  // content and not from a lack of space.
  Bytes room(1000);
  memcpy(room.data(), garbage.data(), garbage.size());
  complen = 1000;
  EXPECT_TRUE(vq_uncompress(room.data(), garbage.size(), &complen));

  // A stream inflating to more than announced is refused, not overrun.
  Bytes text = text_like(5000);
  uLongf dl = compressBound(text.size());
  // Inflation happens in place, and this buffer could hold all 5000 bytes of the text. The refusal
  // below therefore rests on the announced 4000 alone.
  Bytes d(dl + 5000);
  ASSERT_EQ(compress(d.data(), &dl, text.data(), text.size()), Z_OK);
  complen = 4000;
  EXPECT_TRUE(vq_uncompress(d.data(), dl, &complen));
}

// Here complen is both input and output: it goes in as the room at the destination and comes back
// as the real length. In the second case 20100 goes in and 20000 must come out.
TEST(VqUncompress, IntoAnotherBuffer) {
  Bytes text = text_like(20000);
  uLongf dl = compressBound(text.size());
  Bytes d(dl);
  ASSERT_EQ(compress(d.data(), &dl, text.data(), text.size()), Z_OK);
  d.resize(dl);
  Bytes trailing = d;
  trailing.insert(trailing.end(), {1, 2, 3, 4});
  Bytes cut(d.begin(), d.begin() + d.size() / 2);
  Bytes bad_check = d;
  // A zlib stream ends with a checksum of the inflated data, so flipping its last bit leaves the
  // deflated data intact. All the text can be produced before the error shows, and the call must
  // still report failure.
  bad_check.back() ^= 1;  // the stream's checksum
  struct Case {
    const char *name;
    const Bytes &in;
    size_t room;
    bool fails;
  } cases[] = {
      {"exactly announced", d, text.size(), false},
      {"announced larger: the real length counts", d, text.size() + 100, false},
      {"bytes after the stream are ignored", trailing, text.size(), false},
      {"announced smaller", d, text.size() - 1, true},
      {"stream cut in half", cut, text.size(), true},
      {"wrong checksum", bad_check, text.size(), true},
  };
  // Once with what is made per call, then twice through one kept codec,
  // which must stay good after the failures.
  vq_codec *kept = vq_codec_new();
  ASSERT_NE(kept, nullptr);
  // In each pass the three failing cases come last, so one pass through the kept codec would not
  // show that it recovers. The second pass starts with a valid stream right after the wrong
  // checksum.
  for (vq_codec *codec : {static_cast<vq_codec *>(nullptr), kept, kept}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Bytes out(c.room);
      size_t complen = c.room;
      EXPECT_EQ(vq_uncompress_into(codec, out.data(), &complen, c.in.data(), c.in.size()),
                c.fails);
      if (!c.fails) {
        EXPECT_EQ(complen, text.size());
        EXPECT_EQ(memcmp(out.data(), text.data(), text.size()), 0);
      }
    }
  }
  vq_codec_free(kept);
}

// ---------------------------------------------------------------------------
// The compressed writer, checked against an independent unwrapper.

class CompressedWire : public NetPeer {
 protected:
  // The flag is set after the base set-up because initialising a NET leaves compress off. Tests
  // that call TearDown and SetUp in a loop get it set again this way.
  void SetUp() override {
    NetPeer::SetUp();
    net.compress = true;
  }
  // The wire bytes for the payloads written as packets and flushed once.
  Bytes wire_of(const std::vector<Bytes> &payloads) {
    // Receiving starts before the first write, since payloads of several megabytes do not fit in
    // the socket's buffers and the writer would wait for a reader.
    peer_receives();
    for (const Bytes &p : payloads) EXPECT_FALSE(vq_net_write(&net, p.data(), p.size()));
    EXPECT_FALSE(net_flush(&net));
    return finish_receiving();
  }
  // The stream expected inside the compressed packets: one sequence number runs on through all
  // payloads from 0, and a payload split at the maximum uses more than one number.
  Bytes plain_stream(const std::vector<Bytes> &payloads) {
    Bytes out;
    unsigned seq = 0;
    for (const Bytes &p : payloads) frame(out, p, &seq);
    return out;
  }
};

TEST_F(CompressedWire, SmallChunksGoRawAndLargerOnesDeflated) {
  struct Case {
    const char *name;
    Bytes payload;  // the chunk is this plus its 4-byte header
    bool deflated;
  } cases[] = {
      {"49-byte chunk", Bytes(45, 'a'), false},
      {"50-byte chunk of letters", Bytes(46, 'a'), true},
      {"60-byte random chunk", random_bytes(56), false},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh channel, because the checks below expect the outer number 0 on the
    // wire and both counters at 1 afterwards.
    TearDown();
    SetUp();
    Bytes wire = wire_of({c.payload});
    // A compressed packet starts with 7 bytes: three for the length on the wire, one for the outer
    // number, three for the inflated length. An inflated length of 0 marks raw content, as in the
    // 49-byte case: 45 letters plus the 4-byte header.
    ASSERT_GE(wire.size(), 7u);
    EXPECT_EQ(wire[3], 0) << "first compressed packet";
    size_t raw_len = get3(&wire[4]);
    if (c.deflated) {
      EXPECT_EQ(raw_len, c.payload.size() + 4);
      EXPECT_LT(get3(&wire[0]), raw_len);
    } else {
      EXPECT_EQ(raw_len, 0u);
      EXPECT_EQ(get3(&wire[0]), c.payload.size() + 4);
    }
    EXPECT_TRUE(unwrap(wire, 0, nullptr) == plain_stream({c.payload}));
    EXPECT_EQ(net.pkt_nr, 1u) << "after the flush the numbers continue from the outer ones";
    EXPECT_EQ(net.compress_pkt_nr, 1u);
  }
}

TEST_F(CompressedWire, LargePayloadsBecomeChunksOfAtMostTheMaximum) {
  // The middle payload exceeds the maximum by 5 bytes and is split, so the stream holds four
  // ordinary packets. Compressed packets are cut from that stream without regard to where those
  // packets begin.
  std::vector<Bytes> payloads = {text_like(100), random_bytes(kMax + 5), text_like(3u << 20)};
  Bytes wire = wire_of(payloads);
  std::vector<size_t> chunks;
  Bytes stream = unwrap(wire, 0, &chunks);
  EXPECT_TRUE(stream == plain_stream(payloads));
  // The middle payload alone is longer than one chunk may be, so a single chunk would break the
  // limit.
  ASSERT_GE(chunks.size(), 2u);
  for (size_t c : chunks) EXPECT_LE(c, kMax);
  // After the flush the counter follows the compressed packets sent, not the four ordinary ones
  // inside them.
  EXPECT_EQ(net.pkt_nr, chunks.size());
}

TEST_F(CompressedWire, LargeBufferStillKeepsChunksWithinTheMaximum) {
  // A buffer that has grown beyond the maximum (after reading a big reply)
  // must not produce a compressed packet carrying more than the maximum.
  net.max_packet_size = 1u << 30;
  ASSERT_FALSE(net_realloc(&net, 20u << 20));
  // Together these fit in the 20 MiB buffer, so the buffer filling up would not split them. The
  // cut has to come from the limit on the chunk itself.
  std::vector<Bytes> payloads = {text_like(1000), text_like(kMax + 1000, 2), text_like(50)};
  Bytes wire = wire_of(payloads);
  std::vector<size_t> chunks;
  EXPECT_TRUE(unwrap(wire, 0, &chunks) == plain_stream(payloads));
  for (size_t c : chunks) EXPECT_LE(c, kMax);
}

TEST_F(CompressedWire, CommandAfterClearStartsAtZero) {
  // Both counters start away from 0, so the test fails if net_clear resets just one of them.
  net.pkt_nr = net.compress_pkt_nr = 9;
  net_clear(&net, true);
  peer_receives();
  const unsigned char q[] = "SELECT 1";
  ASSERT_FALSE(net_write_command(&net, COM_QUERY, nullptr, 0, q, 8));
  // No flush is needed here: net_write_command sends what it wrote, unlike vq_net_write, whose
  // data waits in the buffer.
  Bytes wire = finish_receiving();
  Bytes payload{COM_QUERY};
  payload.insert(payload.end(), q, q + 8);
  EXPECT_TRUE(unwrap(wire, 0, nullptr) == plain_stream({payload}));
}

// ---------------------------------------------------------------------------
// The compressed reader.

class CompressedRead : public NetPeer {
 protected:
  void SetUp() override {
    NetPeer::SetUp();
    net.compress = true;
  }
  // Reads one packet and compares it. The ASSERT macros return from this helper alone, so a test
  // that loops over packets has to look at HasFatalFailure itself to stop.
  void expect_packet(const Bytes &payload) {
    unsigned long len = vq_net_read(&net);
    ASSERT_NE(len, NET_PACKET_ERROR) << "last_errno " << net.last_errno;
    ASSERT_EQ(len, payload.size());
    if (len > 0) {
      EXPECT_EQ(memcmp(net.read_pos, payload.data(), len), 0);
    }
    EXPECT_EQ(net.read_pos[len], 0);
  }
};

TEST_F(CompressedRead, TwoRepliesInOneCompressedPacket) {
  Bytes first = text_like(20, 1), second = text_like(30, 2);
  Bytes stream;
  // The inner numbers start at 1 while the compressed packet carries 0, and the reads still
  // succeed, so the reader does not match the inner numbers against the outer ones.
  unsigned seq = 1;
  frame(stream, first, &seq);
  frame(stream, second, &seq);
  Bytes wire;
  comp_frame(wire, stream.data(), stream.size(), 0, true);
  ASSERT_TRUE(send_all(peer, wire.data(), wire.size()));
  close_peer();  // the second read must not need the socket

  expect_packet(first);
  // The byte after the first payload is the first length byte of the second packet, 30. It has to
  // read as 0 while the first packet is current, yet the second must still come back with its
  // right length.
  unsigned char *after_first = net.read_pos + first.size();
  expect_packet(second);
  EXPECT_EQ(net.read_pos, after_first + 4) << "second starts right after the first";
  EXPECT_EQ(net.remain_in_buf, 0u);
  // Everything buffered is used up, so this third read has to go to the socket, which the peer has
  // closed.
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_READ));
}

TEST_F(CompressedRead, MaxLengthPacketSpreadOverSeveralCompressedPackets) {
  Bytes payload = text_like(kMax, 9), next = text_like(300, 10);
  Bytes stream;
  unsigned seq = 0;
  frame(stream, payload, &seq);  // a full packet and an empty one
  ASSERT_EQ(stream.size(), kMax + 8);
  // The next reply shares the last compressed packet with the empty one, so
  // ending the first must not disturb it.
  frame(stream, next, &seq);
  Bytes wire;
  unsigned outer = 0;
  // Pieces of 5000000 bytes ignore packet borders, and even outer numbers are deflated while odd
  // ones are raw, so one payload is put together from both forms.
  for (size_t off = 0; off < stream.size(); off += 5000000) {
    size_t n = std::min<size_t>(5000000, stream.size() - off);
    comp_frame(wire, stream.data() + off, n, outer, outer % 2 == 0);
    ++outer;
  }
  peer_sends(wire);
  expect_packet(payload);
  expect_packet(next);
  EXPECT_EQ(net.pkt_nr, outer);
}

TEST_F(CompressedRead, AnyChunkingOfTheStreamReadsBack) {
  // Fixed seeds make the payloads and the chunking the same on each run, so a failure can be
  // repeated.
  std::mt19937 rng(42);
  std::vector<Bytes> payloads;
  for (int i = 0; i < 400; ++i) {
    // About a quarter of the payloads have 0 to 4 bytes, which brings in empty packets and many
    // headers close together.
    size_t n = rng() % 4 == 0 ? rng() % 5 : rng() % 20000;
    payloads.push_back(rng() % 2 ? text_like(n, i) : random_bytes(n, i));
  }
  payloads.insert(payloads.begin() + 200, text_like(kMax + 77, 1));  // a split one
  payloads.insert(payloads.begin() + 300, text_like(kMax, 2));       // ends with an empty one
  Bytes stream;
  unsigned seq = 0;
  for (const Bytes &p : payloads) frame(stream, p, &seq);

  Bytes wire;
  unsigned outer = 0;
  for (size_t off = 0; off < stream.size();) {
    // The added 1 keeps n above zero, without which the loop could stand still. About a third of
    // the chunks are then cut to at most 6 bytes, so a 4-byte inner header can itself be spread
    // over several compressed packets.
    size_t n = std::min<size_t>(1 + rng() % 150000, stream.size() - off);
    if (rng() % 3 == 0) n = std::min<size_t>(1 + rng() % 6, stream.size() - off);
    comp_frame(wire, stream.data() + off, n, outer++, rng() % 2 == 0);
    off += n;
  }
  peer_sends(wire, true);
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    expect_packet(payloads[i]);
    // After one failed packet the later ones would be compared at the wrong places, so the test
    // stops at the first.
    if (HasFatalFailure()) return;
  }
}

TEST_F(CompressedRead, CorruptedStreamGivesUncompressError) {
  Bytes stream;
  unsigned seq = 0;
  frame(stream, text_like(1000), &seq);
  Bytes wire;
  comp_frame(wire, stream.data(), stream.size(), 0, true);
  // Damage starts at offset 9, behind the 7-byte packet header and the 2-byte zlib header. Framing
  // and stream start stay valid, and the inflating itself has to fail.
  for (size_t i = 9; i < wire.size(); i += 3) wire[i] ^= 0x5a;
  ASSERT_TRUE(send_all(peer, wire.data(), wire.size()));
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.error, 2);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_UNCOMPRESS));
}

TEST_F(CompressedRead, CompressedPacketsAcrossTheEndOfTheReadAheadBuffer) {
  // As for plain packets: the read-ahead buffer is filled to its last byte,
  // and the compressed packet after the filler meets its end `before_end`
  // bytes after its start. Small ones are inflated from where they lie,
  // larger ones read into the NET buffer and inflated there.
  struct Case {
    const char *name;
    size_t before_end;
    Bytes payload;
    bool deflate;
  } cases[] = {
      {"deflated, starts at the end", 0, text_like(5000), true},
      {"deflated, header split", 3, text_like(5000), true},
      {"deflated, only the payload split", 7, text_like(5000), true},
      {"deflated, payload split", 40, text_like(5000), true},
      {"raw, header split", 6, random_bytes(300), false},
      {"raw, payload split", 100, random_bytes(300), false},
      {"deflated, larger than the buffer", 5, random_bytes(VIO_READ_BUFFER_SIZE + 500), true},
      {"raw, larger than the buffer", 5, random_bytes(VIO_READ_BUFFER_SIZE + 500), false},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The filler: one raw compressed packet carrying one ordinary packet.
    Bytes filler = random_bytes(VIO_READ_BUFFER_SIZE - 7 - 4 - c.before_end, 1);
    Bytes tail = text_like(9);
    std::vector<Bytes> payloads = {filler, c.payload, tail};
    Bytes wire;
    unsigned outer = 0;
    for (const Bytes &p : payloads) {
      Bytes stream;
      unsigned seq = 0;
      frame(stream, p, &seq);
      // Comparing addresses picks out the middle payload, the one under test; filler and tail go
      // raw. Their lengths on the wire are then known, which the filler's size calculation depends
      // on.
      comp_frame(wire, stream.data(), stream.size(), outer++, &p == &payloads[1] && c.deflate);
    }
    peer_sends(wire);
    // Filling the buffer before the first read fixes where it ends within the stream; otherwise
    // that would depend on how the bytes arrive.
    ASSERT_EQ(vio_fill_buffer(vio, VIO_READ_BUFFER_SIZE), VIO_READ_BUFFER_SIZE);
    for (const Bytes &p : payloads) {
      expect_packet(p);
      if (HasFatalFailure()) return;
    }
    EXPECT_EQ(net.pkt_nr, 3u);
  }
}

TEST_F(CompressedRead, BrokenStreamsGiveUncompressError) {
  // Each broken either where it lies in the read-ahead buffer or, being
  // larger than that, after reading into the NET buffer.
  struct Case {
    const char *name;
    size_t size;
    int damage;  // 0 bytes flipped, 1 stream cut short, 2 inflated length understated
  } cases[] = {
      {"small, corrupted", 3000, 0},
      {"small, cut short", 3000, 1},
      {"small, inflated length understated", 3000, 2},
      {"large, corrupted", 2 * VIO_READ_BUFFER_SIZE, 0},
      {"large, cut short", 2 * VIO_READ_BUFFER_SIZE, 1},
      {"large, inflated length understated", 2 * VIO_READ_BUFFER_SIZE, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Bytes stream;
    unsigned seq = 0;
    // Random bytes hardly shrink, so the deflated form stays about as long as c.size and the large
    // cases really exceed the read-ahead buffer.
    frame(stream, random_bytes(c.size), &seq);
    Bytes wire;
    comp_frame(wire, stream.data(), stream.size(), 0, true);
    size_t len = get3(&wire[0]);
    if (c.damage == 0) {
      for (size_t i = 7 + len / 3; i < wire.size(); i += 97) wire[i] ^= 0x5a;
    } else if (c.damage == 1) {
      // A valid beginning with its end missing, in a packet of that length.
      len -= len / 4;
      wire.resize(7 + len);
      // The header gets the shortened length, so the packet is complete as far as framing goes.
      // The reader does not wait for more bytes, and the inflating finds the end missing.
      wire[0] = static_cast<unsigned char>(len);
      wire[1] = static_cast<unsigned char>(len >> 8);
      wire[2] = static_cast<unsigned char>(len >> 16);
    } else {
      // For the small case the inflated length is 3000 + 4 = 3004, lowered here to 3003 and stored
      // low byte first as 187, 11, 0. The stream itself is intact but yields one byte more than
      // announced.
      size_t raw = get3(&wire[4]) - 1;
      wire[4] = static_cast<unsigned char>(raw);
      wire[5] = static_cast<unsigned char>(raw >> 8);
      wire[6] = static_cast<unsigned char>(raw >> 16);
    }
    peer_sends(wire);
    EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
    EXPECT_EQ(net.error, 2);
    EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_UNCOMPRESS));
  }
}

TEST_F(CompressedRead, OuterSequenceMismatchFailsWithoutCode) {
  Bytes stream;
  unsigned seq = 0;
  frame(stream, text_like(10), &seq);
  Bytes wire;
  // The outer number is 3 where a new channel expects 0. The packet is otherwise well formed, so
  // the number is the sole cause of the failure.
  comp_frame(wire, stream.data(), stream.size(), 3, false);
  ASSERT_TRUE(send_all(peer, wire.data(), wire.size()));
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.last_errno, 0u);
}

TEST_F(CompressedRead, InflatedSizeAboveTheLimitIsRefused) {
  // The limit applies to the inflated size, here 200004 bytes with the inner header. The error
  // value is 1, where a broken stream or socket gives 2.
  net.max_packet_size = 100000;
  Bytes stream;
  unsigned seq = 0;
  frame(stream, text_like(200000), &seq);
  Bytes wire;
  comp_frame(wire, stream.data(), stream.size(), 0, true);
  ASSERT_LT(wire.size(), 100000u) << "the deflated form alone would fit";
  peer_sends(wire);
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.error, 1);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_PACKET_TOO_LARGE));
}

TEST_F(CompressedRead, TruncatedCompressedPacket) {
  Bytes stream;
  unsigned seq = 0;
  frame(stream, random_bytes(500), &seq);
  Bytes wire;
  comp_frame(wire, stream.data(), stream.size(), 0, false);
  ASSERT_GT(wire.size(), 10u);
  // Of the 511 bytes (7 + 4 + 500) the last 10 are dropped, and closing the peer afterwards turns
  // the missing rest into a read error instead of a wait.
  wire.erase(wire.end() - 10, wire.end());
  peer_sends(wire, true);
  EXPECT_EQ(vq_net_read(&net), NET_PACKET_ERROR);
  EXPECT_EQ(net.error, 2);
  EXPECT_EQ(net.last_errno, static_cast<unsigned>(NET_ERR_READ));
}

}  // namespace
}  // namespace nettest
