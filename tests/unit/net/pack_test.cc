// Length-encoded integers.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nuvra_com.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Rows sit on both sides of each change of width: 250 is the last one-byte value, since 251 as a
// first byte marks null, so 251 itself needs the three-byte form. The last row stops one short of
// all ones because net_field_length_ll returns all ones for null.
TEST(NetStoreLength, ShortestEncodingRoundTrips) {
  struct Case {
    uint64_t value;
    Bytes encoded;
  } cases[] = {
      {0, {0}},
      {250, {250}},
      {251, {252, 251, 0}},
      {65535, {252, 0xff, 0xff}},
      {65536, {253, 0, 0, 1}},
      {16777215, {253, 0xff, 0xff, 0xff}},
      {16777216, {254, 0, 0, 0, 1, 0, 0, 0, 0}},
      {0x0102030405060708ull, {254, 8, 7, 6, 5, 4, 3, 2, 1}},
      {~0ull - 1, {254, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    unsigned char buf[16];
    unsigned char *end = net_store_length(buf, c.value);
    ASSERT_EQ(static_cast<size_t>(end - buf), c.encoded.size());
    EXPECT_TRUE(Bytes(buf, end) == c.encoded);
    EXPECT_EQ(net_length_size(c.value), c.encoded.size());
    EXPECT_EQ(net_field_length_size(buf), c.encoded.size());

    unsigned char *pos = buf;
    EXPECT_EQ(net_field_length_ll(&pos), c.value);
    EXPECT_EQ(pos, end);
    pos = buf;
    // Just the low 32 bits are expected here, so 0x0102030405060708 reads as 0x05060708, yet the
    // position must still pass all nine bytes.
    EXPECT_EQ(net_field_length(&pos), static_cast<unsigned long>(c.value & 0xffffffffu));
    EXPECT_EQ(pos, end);
  }
}

TEST(NetFieldLength, NullMarkerAndUnusedFirstByte) {
  unsigned char null_marker[] = {251, 9};
  unsigned char *pos = null_marker;
  EXPECT_EQ(net_field_length(&pos), NET_NULL_LENGTH);
  // The marker is one byte long, so the 9 behind it stays unread.
  EXPECT_EQ(pos, null_marker + 1);
  pos = null_marker;
  EXPECT_EQ(net_field_length_ll(&pos), ~static_cast<uint64_t>(0));
  pos = null_marker;
  EXPECT_EQ(net_field_length_checked(&pos, 5), NET_NULL_LENGTH);
  EXPECT_EQ(net_field_length_size(null_marker), 1u);

  // 255 is read like 254.
  unsigned char ff[] = {255, 1, 2, 0, 0, 0, 0, 0, 0};
  pos = ff;
  // The eight bytes after the first are little-endian: 1 + 2 * 256 = 0x201.
  EXPECT_EQ(net_field_length_ll(&pos), 0x201u);
  EXPECT_EQ(pos, ff + 9);
  EXPECT_EQ(net_field_length_size(ff), 9u);
}

// 0x10, 0x27 is 10000, one above the first limit and equal to the second. The last row is 2^32 +
// 5, which would pass as 5 if cut to 32 bits.
TEST(NetFieldLength, CheckedClampsToTheMaximum) {
  struct Case {
    Bytes encoded;
    unsigned long max, expected;
  } cases[] = {
      {{10}, 100, 10},
      {{200}, 100, 100},
      {{252, 0x10, 0x27}, 9999, 9999},
      {{252, 0x10, 0x27}, 10000, 10000},
      // Larger than 32 bits: must clamp, not wrap to a small value.
      {{254, 5, 0, 0, 0, 1, 0, 0, 0}, 1000, 1000},
  };
  for (const Case &c : cases) {
    Bytes b = c.encoded;
    unsigned char *pos = b.data();
    EXPECT_EQ(net_field_length_checked(&pos, c.max), c.expected);
    // A clamped value still consumes its whole encoding.
    EXPECT_EQ(pos, b.data() + b.size());
  }
}

}  // namespace
