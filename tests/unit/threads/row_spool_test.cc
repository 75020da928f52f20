// The spools that hold --jobs output until its place comes up: bytes come
// back in order across the memory and temporary-file parts, and memory
// blocks go round among the spools of all threads, so that the blocks in
// existence stay within the budget however the tables fall on the threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dump_file.h"
#include "row_spool.h"

namespace {

constexpr size_t kMiB = 1 << 20;

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

class RowSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/row_spool_testXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir_ = tmpl;
    path_ = dir_ + "/out";
  }
  void TearDown() override {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // Copies all of spool out in pieces of `piece` bytes; what reached the file.
  std::string drain(row_spool &spool, size_t piece) {
    DUMP_FILE *out = dump_file_open(path_.c_str());
    EXPECT_NE(nullptr, out);
    for (size_t copied = 0; copied < spool.size(); copied += piece)
      EXPECT_EQ(0, spool.copy_next(out, piece));
    EXPECT_EQ(0, dump_file_close(out));
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string dir_, path_;
};

TEST_F(RowSpoolTest, BytesComeBackInOrderAcrossMemoryAndFile) {
  struct Case {
    const char *name;
    size_t total, per_spool, bytes, chunk, piece;
    bool file;  // some bytes must have gone through the temporary file
  } cases[] = {
      {"memory only", 8 * kMiB, 4 * kMiB, 3 * kMiB + 5, 4093, 65536, false},
      {"over the spool's limit", 8 * kMiB, kMiB + 1, 3 * kMiB + 5, 100003, 1 << 20, true},
      {"over the shared budget", kMiB / 2, 4 * kMiB, 2 * kMiB, 7777, 333333, true},
      {"appends larger than a block", 16 * kMiB, 16 * kMiB, 5 * kMiB, 3 * kMiB, 3 * kMiB, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    spool_budget budget(c.total, c.per_spool);
    row_spool spool(budget);
    std::string data = pattern(c.bytes, 3);
    for (size_t at = 0; at < data.size(); at += c.chunk)
      ASSERT_EQ(0, spool.append(data.data() + at, std::min(c.chunk, data.size() - at)));
    EXPECT_EQ(data.size(), spool.size());
    EXPECT_EQ(c.file, budget.file_bytes_total.load() > 0);
    std::string got = drain(spool, c.piece);
    EXPECT_EQ(data.size(), got.size());
    EXPECT_TRUE(got == data);
    spool.release();
    EXPECT_EQ(c.total, budget.left.load());  // all memory given back
    EXPECT_EQ(0u, budget.file_bytes_now.load());
  }
}

// Blocks a spool gives back are the next spool's, also on another thread:
// with every spool of many threads released, the blocks ever made are no
// more than the budget holds plus one partly filled block per spool.
TEST_F(RowSpoolTest, BlocksGoRoundAmongTheSpoolsOfAllThreads) {
  constexpr int kThreads = 6, kRounds = 40;
  const size_t total = 8 * kMiB, per_spool = 3 * kMiB;
  spool_budget budget(total, per_spool);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&budget, t, per_spool] {
      std::string data = pattern(per_spool / 2 + 4096 * t, t);
      for (int r = 0; r < kRounds; r++) {
        row_spool spool(budget);
        for (size_t at = 0; at < data.size(); at += 65536)
          ASSERT_EQ(0, spool.append(data.data() + at, std::min<size_t>(65536, data.size() - at)));
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(total, budget.left.load());
  std::lock_guard<std::mutex> lock(budget.blocks_mu);
  EXPECT_LE(budget.free_count, total / kSpoolBlockSize + kThreads);
  EXPECT_GT(budget.free_count, 0u);
}

// The short pieces of text between tables are many while workers lag
// behind; they must not each hold a large block.
TEST_F(RowSpoolTest, ShortSpoolsHoldNoLargeBlock) {
  spool_budget budget(64 * kMiB, 16 * kMiB);
  std::vector<std::unique_ptr<row_spool>> spools;
  std::string text = pattern(200 * 1024, 1);
  for (int i = 0; i < 100; i++) {
    spools.push_back(std::make_unique<row_spool>(budget));
    ASSERT_EQ(0, spools.back()->append(text.data(), text.size()));
  }
  std::string got = drain(*spools[57], 4096);
  EXPECT_TRUE(got == text);
  spools.clear();
  std::lock_guard<std::mutex> lock(budget.blocks_mu);
  EXPECT_EQ(0u, budget.free_count);
}

}  // namespace
