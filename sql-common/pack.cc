// Length-encoded integers: the variable-size numbers used for lengths and
// counts inside packet payloads.

#include "nuvra_com.h"

namespace {

constexpr unsigned char kNullMarker = 251;
constexpr unsigned char kTwoBytes = 252;
constexpr unsigned char kThreeBytes = 253;
constexpr unsigned char kEightBytes = 254;

inline uint64_t read_le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads the length at *packet (not the NULL marker) and moves *packet past
// it; of an 8-byte value only the low eight_byte_width bytes are read.
inline uint64_t read_length(unsigned char **packet, int eight_byte_width) {
  const unsigned char *pos = *packet;
  const unsigned int size = net_field_length_size(pos);
  *packet += size;
  if (size == 1) return *pos;
  return read_le(pos + 1, size == 9 ? eight_byte_width : static_cast<int>(size) - 1);
}

}  // namespace

unsigned long net_field_length(unsigned char **packet) {
  if (**packet == kNullMarker) {
    (*packet)++;
    return NET_NULL_LENGTH;
  }
  // Only the low half of an 8-byte value; callers that can meet larger
  // values use net_field_length_ll.
  return static_cast<unsigned long>(read_length(packet, 4));
}

uint64_t net_field_length_ll(unsigned char **packet) {
  if (**packet == kNullMarker) {
    (*packet)++;
    return ~static_cast<uint64_t>(0);
  }
  return read_length(packet, 8);
}

unsigned long net_field_length_checked(unsigned char **packet,
                                       unsigned long max_length) {
  const unsigned char *pos = *packet;
  if (*pos == kNullMarker) {
    (*packet)++;
    return NET_NULL_LENGTH;
  }
  // Decode the full width so that a huge 8-byte value is clamped instead of
  // wrapping into a small one.
  uint64_t v = net_field_length_ll(packet);
  return v > max_length ? max_length : static_cast<unsigned long>(v);
}

unsigned int net_field_length_size(const unsigned char *pos) {
  if (*pos <= kNullMarker) return 1;
  if (*pos == kTwoBytes) return 3;
  if (*pos == kThreeBytes) return 4;
  return 9;
}

unsigned char *net_store_length(unsigned char *pkg, uint64_t length) {
  if (length < kNullMarker) {
    *pkg = static_cast<unsigned char>(length);
    return pkg + 1;
  }
  int n;
  if (length <= 0xffffULL) {
    *pkg = kTwoBytes;
    n = 2;
  } else if (length <= 0xffffffULL) {
    *pkg = kThreeBytes;
    n = 3;
  } else {
    *pkg = kEightBytes;
    n = 8;
  }
  for (int i = 0; i < n; ++i) pkg[1 + i] = static_cast<unsigned char>(length >> (8 * i));
  return pkg + 1 + n;
}

unsigned int net_length_size(uint64_t length) {
  if (length < kNullMarker) return 1;
  if (length <= 0xffffULL) return 3;
  if (length <= 0xffffffULL) return 4;
  return 9;
}
