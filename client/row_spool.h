#ifndef CLIENT_ROW_SPOOL_H
#define CLIENT_ROW_SPOOL_H

// Output that is made before its place in the dump comes up: the rows a
// worker thread of --jobs formats for one table, or the main thread's text
// behind them. A spool keeps its bytes in order, in memory while its own
// limit and the budget shared by all spools allow, beyond that in an
// unlinked temporary file in TMPDIR (or /tmp), so the memory of all spools
// together stays within the budget however large the tables are.
//
// One thread appends to a spool at a time, and it is read only once all
// appends are over (the caller hands it over with a happens-before, such as
// a mutex); the budget may be shared by any number of threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "dump_file.h"

// The memory all spools may hold together, and what went to temporary
// files (for --verbose).
struct spool_budget {
  // total: bytes of memory for all spools; per_spool: at most this much in
  // one spool's memory.
  spool_budget(size_t total, size_t per_spool);
  ~spool_budget();  // frees the pooled blocks; every spool must be gone
  spool_budget(const spool_budget &) = delete;
  spool_budget &operator=(const spool_budget &) = delete;

  // Takes n bytes of the budget; false (nothing taken) when too few are left.
  bool take(size_t n);
  void give(size_t n);

  // A block of kSpoolBlockSize bytes (spools hold their first few hundred
  // KiB in small blocks of their own), reused when one was given back.
  // Blocks go round among the spools of all threads: freed to the allocator
  // instead, they would stay resident in the arena of the thread that made
  // them while other threads' arenas grow, and the process would hold more
  // than the budget.
  char *get_block();
  void put_block(char *block);

  const size_t per_spool_limit;
  std::atomic<size_t> left;
  std::mutex blocks_mu;
  char *free_blocks = nullptr;  // guarded by blocks_mu: a list of blocks
  size_t free_count = 0;        // guarded by blocks_mu: its length
  std::atomic<uint64_t> file_bytes_total{0};  // written to temporary files
  std::atomic<uint64_t> file_bytes_now{0};    // held in them now
  std::atomic<uint64_t> file_bytes_peak{0};   // the most held at once
};

constexpr size_t kSpoolBlockSize = 1 << 20;

class row_spool {
 public:
  // The budget must outlive the spool.
  explicit row_spool(spool_budget &budget) : budget_(budget) {}
  ~row_spool();
  row_spool(const row_spool &) = delete;
  row_spool &operator=(const row_spool &) = delete;

  // Appends n bytes. Returns 0, or the errno of a failure to create or
  // write the temporary file (the spool then holds what came before).
  int append(const char *data, size_t n);

  // Bytes appended so far.
  size_t size() const { return size_; }

  // Copies the next n bytes (in order from the start; at most the bytes not
  // yet copied) into out. Returns 0, or the errno of a failed read of the
  // temporary file; a failure of out shows in out's error indicator.
  int copy_next(DUMP_FILE *out, size_t n);

  // Frees the memory (back to the budget) and closes the temporary file.
  void release();


 private:
  void reserve_blocks(size_t n);
  int append_to_file(const char *data, size_t n);

  spool_budget &budget_;
  std::vector<char *> blocks_;  // three small ones, then kSpoolBlockSize each
  size_t mem_size_ = 0;   // bytes in blocks_
  size_t taken_ = 0;      // budget held
  int fd_ = -1;           // the temporary file, once memory was not enough
  uint64_t file_size_ = 0;
  size_t size_ = 0;       // mem_size_ + file_size_
  size_t read_pos_ = 0;   // bytes copied out so far
};

#endif
