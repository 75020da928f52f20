#include "row_spool.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "dump_errors.h"
#include "fd_write.h"
#include "vq_sys.h"

namespace {

constexpr size_t kBlockSize = kSpoolBlockSize;

// A spool's first blocks are small and its own, so that the many short
// pieces of the main thread's text between tables hold little memory; from
// the fourth on, blocks are kBlockSize and go round through the budget.
constexpr size_t kSmallBlocks[] = {4096, 32768, 262144};
constexpr size_t kSmallCount = sizeof(kSmallBlocks) / sizeof(kSmallBlocks[0]);
constexpr size_t small_total() {
  size_t total = 0;
  for (size_t n : kSmallBlocks) total += n;
  return total;
}
constexpr size_t kSmallTotal = small_total();

size_t block_size(size_t i) { return i < kSmallCount ? kSmallBlocks[i] : kBlockSize; }

size_t block_start(size_t i) {
  if (i >= kSmallCount) return kSmallTotal + (i - kSmallCount) * kBlockSize;
  size_t at = 0;
  for (size_t k = 0; k < i; k++) at += kSmallBlocks[k];
  return at;
}

// The block that holds byte pos of the memory part.
size_t block_of(size_t pos) {
  if (pos >= kSmallTotal) return kSmallCount + (pos - kSmallTotal) / kBlockSize;
  size_t i = 0;
  for (size_t end = kSmallBlocks[0]; pos >= end; end += kSmallBlocks[++i]) {
  }
  return i;
}

constexpr size_t kSendChunk = 64u << 20;

// An unlinked file in TMPDIR (or /tmp): it disappears with its descriptor,
// also when the process is killed.
const char *temporary_dir() {
  const char *dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// A failure of the temporary file is not one of the output: the report
// names the directory and the way to choose another (status 5 all the same).
int temporary_file_failed(const char *what, int err) {
  note_write_failure(
      "Can't %s a temporary file in '%s' for the rows of --jobs (Errcode: %d - %s); "
      "TMPDIR chooses another directory",
      what, temporary_dir(), err, vq_strerror(err));
  return err;
}

int open_temporary_file() {
  const char *dir = temporary_dir();
  int fd = -1;
#ifdef O_TMPFILE
  fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string path = dir;
  path += "/nuvradump-rows-XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(path.c_str());
  return fd;
}

}  // namespace

spool_budget::spool_budget(size_t total, size_t per_spool)
    : per_spool_limit(per_spool), left(total) {}

bool spool_budget::take(size_t n) {
  size_t have = left.load(std::memory_order_relaxed);
  while (have >= n) {
    if (left.compare_exchange_weak(have, have - n, std::memory_order_relaxed)) return true;
  }
  return false;
}

void spool_budget::give(size_t n) { left.fetch_add(n, std::memory_order_relaxed); }

// Free blocks form a list through their first bytes, so that giving one
// back (also from a destructor) never allocates.
spool_budget::~spool_budget() {
  while (char *b = free_blocks) {
    memcpy(&free_blocks, b, sizeof free_blocks);
    delete[] b;
  }
}

char *spool_budget::get_block() {
  {
    std::lock_guard<std::mutex> lock(blocks_mu);
    if (char *b = free_blocks) {
      memcpy(&free_blocks, b, sizeof free_blocks);
      free_count--;
      return b;
    }
  }
  // Out of memory is the run's new handler's to report (status 4).
  return new char[kBlockSize];
}

void spool_budget::put_block(char *block) {
  std::lock_guard<std::mutex> lock(blocks_mu);
  memcpy(block, &free_blocks, sizeof free_blocks);
  free_blocks = block;
  free_count++;
}

row_spool::~row_spool() { release(); }

// Makes sure blocks_ has the blocks for n more bytes in memory.
void row_spool::reserve_blocks(size_t n) {
  size_t need = block_of(mem_size_ + n - 1) + 1;
  blocks_.reserve(need);
  while (blocks_.size() < need) {
    size_t i = blocks_.size();
    blocks_.push_back(i < kSmallCount ? new char[block_size(i)] : budget_.get_block());
  }
}

int row_spool::append(const char *data, size_t n) {
  if (n == 0) return 0;
  if (fd_ < 0 && mem_size_ + n <= budget_.per_spool_limit && budget_.take(n)) {
    taken_ += n;
    reserve_blocks(n);
    while (n > 0) {
      size_t block = block_of(mem_size_), used = mem_size_ - block_start(block);
      size_t room = block_size(block) - used;
      size_t k = std::min(room, n);
      memcpy(blocks_[block] + used, data, k);
      mem_size_ += k;
      size_ += k;
      data += k;
      n -= k;
    }
    return 0;
  }
  return append_to_file(data, n);
}

int row_spool::append_to_file(const char *data, size_t n) {
  if (fd_ < 0) {
    fd_ = open_temporary_file();
    if (fd_ < 0) return temporary_file_failed("create", errno ? errno : EIO);
  }
  if (int err = write_all_to_fd(fd_, data, n)) return temporary_file_failed("write", err);
  file_size_ += n;
  size_ += n;
  budget_.file_bytes_total += n;
  uint64_t now = budget_.file_bytes_now += n;
  uint64_t peak = budget_.file_bytes_peak.load();
  while (now > peak && !budget_.file_bytes_peak.compare_exchange_weak(peak, now)) {
  }
  return 0;
}

int row_spool::copy_next(DUMP_FILE *out, size_t n) {
  n = std::min(n, size_ - read_pos_);
  while (n > 0 && read_pos_ < mem_size_) {
    size_t block = block_of(read_pos_), at = read_pos_ - block_start(block);
    size_t k = std::min({n, block_size(block) - at, mem_size_ - read_pos_});
    dump_write(out, blocks_[block] + at, k);
    read_pos_ += k;
    n -= k;
  }
  // The file part goes from file to file in the kernel where it can.
  if (n > 0 && !dump_file_error(out) && dump_file_flush(out) == 0) {
    while (n > 0) {
      off_t at = static_cast<off_t>(read_pos_ - mem_size_);
      ssize_t sent = ::sendfile(dump_file_fd(out), fd_, &at, std::min(n, kSendChunk));
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EINVAL || errno == ENOSYS) && read_pos_ == mem_size_) break;
      if (sent <= 0) {
        dump_file_set_error(out, sent < 0 ? errno : EIO);
        return 0;
      }
      read_pos_ += static_cast<size_t>(sent);
      n -= static_cast<size_t>(sent);
    }
  }
  while (n > 0) {
    size_t k = std::min(n, kBlockSize);
    char *p = dump_reserve(out, k);
    ssize_t got = ::pread(fd_, p, k, static_cast<off_t>(read_pos_ - mem_size_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : EIO;
    dump_commit(out, static_cast<size_t>(got));
    read_pos_ += static_cast<size_t>(got);
    n -= static_cast<size_t>(got);
  }
  return 0;
}

void row_spool::release() {
  for (size_t i = 0; i < blocks_.size(); i++) {
    if (i < kSmallCount)
      delete[] blocks_[i];
    else
      budget_.put_block(blocks_[i]);
  }
  blocks_.clear();
  if (taken_) budget_.give(taken_);
  taken_ = 0;
  if (fd_ >= 0) {
    ::close(fd_);
    budget_.file_bytes_now -= file_size_;
    fd_ = -1;
  }
  mem_size_ = 0;
  file_size_ = 0;
  size_ = 0;
  read_pos_ = 0;
}
