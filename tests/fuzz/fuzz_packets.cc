// The packet layer, plain and compressed, over an in-memory transport that
// hands out the input in pieces of a chosen size: logical packets are read
// until the first failure, each one is checked (its payload lies in the
// buffer and is followed by a zero byte) and written back through a second
// channel on the same transport (reading and writing share a channel's
// buffer), so that the writer and the compression of what was read run too.
//
// Input: byte 0 holds flags (bit 0: compression; bit 1: every read starts
// a new command, with the sequence numbers back at 0; bits 2-3: the largest
// packet accepted, 1 KiB, 64 KiB, 16 MiB + 1 KiB or 64 MiB), byte 1 the
// largest piece a transport read returns (0: 1 byte), the rest is what the
// peer sends.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "nuvra_com.h"
#include "violite.h"

namespace {

struct memory_peer {
  Vio vio;  // first, so that the operations can find the peer
  const unsigned char *data;
  size_t size, pos, piece;
  size_t written;
};

memory_peer *peer_of(Vio *vio) { return reinterpret_cast<memory_peer *>(vio); }

ssize_t peer_read(Vio *vio, unsigned char *buf, size_t size) {
  memory_peer *p = peer_of(vio);
  size_t n = p->size - p->pos;
  if (n > size) n = size;
  if (n > p->piece) n = p->piece;
  memcpy(buf, p->data + p->pos, n);
  p->pos += n;
  return static_cast<ssize_t>(n);  // 0 at the end: the peer closed
}

ssize_t peer_write(Vio *vio, const unsigned char *, size_t size) {
  peer_of(vio)->written += size;
  return static_cast<ssize_t>(size);
}

bool never(Vio *) { return false; }
int nothing(Vio *) { return 0; }
int no_timeout(Vio *, unsigned int, bool) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  static const unsigned long limits[] = {1024, 65536, (16ul << 20) + 1024, 64ul << 20};

  memory_peer peer{};
  peer.vio.nuvra_socket.fd = -1;
  peer.vio.type = VIO_TYPE_SOCKET;
  peer.vio.read_timeout = peer.vio.write_timeout = -1;
  peer.vio.read = peer_read;
  peer.vio.write = peer_write;
  peer.vio.vioerrno = nothing;
  peer.vio.timeout = no_timeout;
  peer.vio.fastsend = nothing;
  peer.vio.should_retry = never;
  peer.vio.was_timeout = never;
  peer.data = data + 2;
  peer.size = size - 2;
  peer.piece = data[1] ? data[1] : 1;

  NET net, out;
  memset(&net, 0, sizeof(net));
  memset(&out, 0, sizeof(out));
  if (vq_net_init(&net, &peer.vio)) return 0;
  if (vq_net_init(&out, &peer.vio)) {
    net_end(&net);
    return 0;
  }
  net.max_packet_size = limits[(flags >> 2) & 3];
  net.compress = out.compress = flags & 1;
  std::vector<unsigned char> payload;
  for (int packets = 0; packets < 64; packets++) {
    if (flags & 2) net_clear(&net, true);
    const unsigned long len = vq_net_read(&net);
    if (len == NET_PACKET_ERROR) break;
    FUZZ_CHECK(net.read_pos >= net.buff && net.read_pos + len < net.buff_end + 7,
               "payload of %lu bytes outside the buffer", len);
    FUZZ_CHECK(net.read_pos[len] == 0, "payload of %lu bytes not followed by a zero byte", len);
    payload.assign(net.read_pos, net.read_pos + len);
    if (vq_net_write(&out, payload.data(), payload.size()) || net_flush(&out)) break;
  }
  net_end(&out);
  net_end(&net);
  return 0;
}
