// The backslash escaping walks that move many bytes at once (runs of plain
// bytes, vector blocks, masked tails) against a plain byte-by-byte walk that
// asks the set's handler about every byte: long inputs, every byte value at
// every place around block boundaries, every lead byte with every second
// byte, and output capacities that end inside a block.  Every walk this
// machine can run is tried.  Buffers are sized exactly, so that a read or
// write one byte too far is caught by the address sanitizer.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "charset_fixture.h"
#include "escape_reference.h"
#include "m_ctype.h"
#include "vq_escape_engine.h"

namespace {

class EscapeWalks : public ::testing::Test {
 protected:
  void TearDown() override { vq_escape_limit_engine(VQ_ESCAPE_MASKED); }

  static std::vector<vq_escape_engine> engines() {
    std::vector<vq_escape_engine> all;
    for (int e = VQ_ESCAPE_BYTES; e <= vq_escape_best_engine(); e++)
      all.push_back(static_cast<vq_escape_engine>(e));
    return all;
  }

  // Escapes `in` from an exactly sized heap copy into an exactly sized
  // output (capacity bytes, or 2 * size + 1 for capacity 0) and compares
  // result, bytes and terminator with the reference.
  static void expect_same(const CHARSET_INFO *cs, const std::string &in, size_t capacity,
                          const std::string &what) {
    std::string want;
    const size_t want_result = reference_escape(cs, want, capacity, in);
    std::unique_ptr<char[]> input(new char[in.size() ? in.size() : 1]);
    memcpy(input.get(), in.data(), in.size());
    const size_t room = capacity ? capacity : 2 * in.size() + 1;
    std::unique_ptr<char[]> out(new char[room]);
    const size_t got =
        escape_string_for_nuvra(cs, out.get(), capacity, input.get(), in.size());
    ASSERT_EQ(got, want_result) << what;
    ASSERT_EQ(std::string(out.get(), want.size()), want) << what;
    ASSERT_EQ(out[want.size()], '\0') << what;
  }
};

const char *const kSets[] = {"utf8", "utf8mb4", "latin1", "binary", "gbk", "sjis", "gb18030"};

TEST_F(EscapeWalks, LongRandomInputs) {
  // Plain text, the escape table, UTF-8 characters of every length (valid,
  // cut short and malformed) and the bytes at the edges of the lead ranges.
  const std::vector<std::string> pieces = {
      "abcdefgh", "x", " ", "\t", std::string(1, '\0'), "\n", "\r", "\x1A", "\"", "'", "\\",
      "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80",
      "\xE0\x9F\x80", "\xE0\xA0\x80", "\xED\xA0\x80", "\xF0\x8F\x80\x80", "\xC2", "\xC1\x80",
      "\xDF", "\xE0", "\xEF\xBF", "\xF0\x9F\x98", "\xF5\x80\x80\x80", "\xF7", "\xF8", "\xFF",
      "\x80", "\xBF", "\x81\x5C", "\x81\x30\x81\x30", "\x95\x27"};
  std::mt19937 rng(4242);
  for (const char *name : kSets) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (int iter = 0; iter < 300; iter++) {
      std::string in;
      const size_t want_len = rng() % 300;
      while (in.size() < want_len) in += pieces[rng() % pieces.size()];
      const size_t capacities[] = {0, rng() % (2 * in.size() + 2) + 1, in.size() + 1};
      for (vq_escape_engine e : engines()) {
        vq_escape_limit_engine(e);
        for (size_t capacity : capacities)
          expect_same(cs, in, capacity,
                      std::string(name) + " engine " + std::to_string(e) + " iter " +
                          std::to_string(iter) + " capacity " + std::to_string(capacity));
      }
    }
  }
}

TEST_F(EscapeWalks, EveryByteAtEveryPlaceAroundBlocks) {
  // One byte of every value in a run of plain bytes, at every offset up to
  // past two 32-byte blocks, with the run ending right after it or later.
  for (const char *name : {"utf8mb4", "latin1", "gbk"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (vq_escape_engine e : engines()) {
      vq_escape_limit_engine(e);
      for (int byte = 0; byte < 256; byte++) {
        for (size_t at = 0; at < 68; at++) {
          for (size_t tail : {0, 2, 37}) {
            std::string in(at, 'q');
            in += (char)byte;
            in += std::string(tail, 'r');
            expect_same(cs, in, 0,
                        std::string(name) + " engine " + std::to_string(e) + " byte " +
                            std::to_string(byte) + " at " + std::to_string(at) + " tail " +
                            std::to_string(tail));
          }
        }
      }
    }
  }
}

// Second bytes at the edges of what some lead byte accepts.
const int kSecondBytes[] = {0x00, 0x27, 0x5C, 0x7F, 0x80, 0x81, 0x8E, 0x8F, 0x90, 0x91,
                            0x9F, 0xA0, 0xA1, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0,
                            0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFF};

TEST_F(EscapeWalks, EveryLeadWithEdgeSecondBytesAcrossABlockEnd) {
  // The character tests see the bytes after a lead byte, which may lie in
  // the next block or past the end of the input.
  for (const char *name : {"utf8", "utf8mb4"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (vq_escape_engine e : engines()) {
      vq_escape_limit_engine(e);
      for (int lead = 0x80; lead < 256; lead++) {
        for (int second : kSecondBytes) {
          for (size_t at : {13, 30, 62}) {
            for (const char *after : {"\x80\x80", ""}) {
              std::string in(at, 'a');
              in += (char)lead;
              in += (char)second;
              in += after;
              expect_same(cs, in, 0,
                          std::string(name) + " engine " + std::to_string(e) + " lead " +
                              std::to_string(lead) + " second " + std::to_string(second) +
                              " at " + std::to_string(at) + " after " +
                              std::to_string(strlen(after)));
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

TEST_F(EscapeWalks, CapacityEndingAnywhereInALongInput) {
  // Overflow must stop before the first piece that does not fit, even when
  // the capacity ends inside a block the fast walks would write at once.
  std::string in;
  for (int i = 0; i < 12; i++) in += "plain text, \xE6\x97\xA5 and O'Brien\n";
  for (const char *name : {"utf8mb4", "latin1", "sjis"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (vq_escape_engine e : engines()) {
      vq_escape_limit_engine(e);
      for (size_t capacity = 1; capacity < 2 * in.size() + 2; capacity++)
        expect_same(cs, in, capacity,
                    std::string(name) + " engine " + std::to_string(e) + " capacity " +
                        std::to_string(capacity));
    }
  }
}

TEST_F(EscapeWalks, OverflowNeverEndsInsideACharacterCopiedAcrossABlockEnd) {
  // 31 stray lead bytes fill the first 32-byte block with 62 output bytes;
  // the character E8 8B 8B starts at its last byte and ends in the next
  // one.  With capacity 65 the character does not fit after the 62 bytes:
  // the prefix must stop before it, not after part of it.
  const std::string in = std::string(31, '\xE8') + "\xE8\x8B\x8B" + std::string(40, 'b');
  for (const char *name : {"utf8", "utf8mb4"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (vq_escape_engine e : engines()) {
      vq_escape_limit_engine(e);
      char out[65];
      memset(out, 0x7E, sizeof out);
      ASSERT_EQ(escape_string_for_nuvra(cs, out, sizeof out, in.data(), in.size()), kOverflow)
          << name << " engine " << e;
      std::string want;
      for (int i = 0; i < 31; i++) want += "\\\xE8";
      EXPECT_EQ(std::string(out, strlen(out)), want) << name << " engine " << e;
      EXPECT_EQ(out[62], '\0') << name << " engine " << e;
    }
  }
}

TEST_F(EscapeWalks, CapacityNearTheEndOfACharacterThatCrossesABlock) {
  // A character of every length starting at every place near the end of
  // the first and the second 32-byte block, behind stray lead bytes or
  // escapes that make the output run ahead of the input, with every
  // capacity around the place where the character's output would end.
  struct Fill {
    const char *what;
    std::string byte;
  };
  const Fill fills[] = {{"plain", "a"}, {"stray lead", "\xE8"}, {"quote", "'"}};
  const std::string characters[] = {"\xC3\xA9", "\xE8\x8B\x8B", "\xF0\x9F\x98\x80"};
  for (const char *name : {"utf8", "utf8mb4", "gbk", "sjis", "gb18030"}) {
    CHARSET_INFO *cs = set(name);
    ASSERT_NE(cs, nullptr);
    for (vq_escape_engine e : engines()) {
      vq_escape_limit_engine(e);
      for (const Fill &fill : fills) {
        for (const std::string &ch : characters) {
          for (size_t at : {28, 29, 30, 31, 60, 61, 62, 63}) {
            std::string in;
            for (size_t i = 0; i < at; i++) in += fill.byte;
            in += ch + std::string(40, 'b');
            std::string ahead;
            reference_escape(cs, ahead, 0, in.substr(0, at));
            for (size_t capacity = ahead.size(); capacity < ahead.size() + 8; capacity++) {
              expect_same(cs, in, capacity,
                          std::string(name) + " engine " + std::to_string(e) + " " +
                              fill.what + " character of " + std::to_string(ch.size()) +
                              " at " + std::to_string(at) + " capacity " +
                              std::to_string(capacity));
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

}  // namespace
