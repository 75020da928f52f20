// OK packets with their session-state blocks, parsed into a handle as the
// command path does it: the item lists of every kind read back through the
// public calls, the handle's database and character set afterwards.
//
// Input: byte 0 holds the capabilities the server announced (bit 0:
// CAP_NEW_PROTOCOL, bit 1: CAP_SESSION_TRACK), the rest is the packet.

#include <cstdint>
#include <cstring>
#include <memory>

#include "client_internal.h"
#include "fuzz_support.h"
#include "nuvra.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  vq_error_handler_hook = [](const char *, myf) {};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  NUVRA h;
  if (!nuvra_init(&h)) return 0;
  h.server_capabilities = (data[0] & 1 ? CAP_NEW_PROTOCOL : 0) |
                          (data[0] & 2 ? CAP_SESSION_TRACK : 0);
  // An exactly sized copy with one byte behind it, as a packet read from
  // the network has its terminating zero there.
  const size_t len = size - 1;
  std::unique_ptr<unsigned char[]> packet(new unsigned char[len + 1]);
  memcpy(packet.get(), data + 1, len);
  packet[len] = 0;
  h.net.read_pos = packet.get();
  read_ok_ex(&h, len);
  const size_t longest = fuzz::read_session_state(&h);
  FUZZ_CHECK(longest <= len, "item of %zu bytes from a packet of %zu", longest, len);
  if (h.db) FUZZ_CHECK(strlen(h.db) <= len, "database name longer than the packet");
  if (h.info) FUZZ_CHECK(strlen(h.info) <= len, "message longer than the packet");
  h.net.read_pos = nullptr;
  nuvra_close(&h);
  return 0;
}
