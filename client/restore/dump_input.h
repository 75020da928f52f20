#ifndef CLIENT_RESTORE_DUMP_INPUT_H
#define CLIENT_RESTORE_DUMP_INPUT_H

// The restore's input: a file or standard input, plain or compressed with
// gzip or zstd, told apart by the first bytes (never by the file name), and
// read as a stream of the plain text in blocks, so that memory does not grow
// with the dump. Owned by one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

enum class input_compression { none, gzip, zstd };

class dump_input {
 public:
  dump_input();
  ~dump_input();
  dump_input(const dump_input &) = delete;
  dump_input &operator=(const dump_input &) = delete;

  // Opens path (null or "-": standard input). Returns false with error()
  // set ("Can't open ...").
  bool open(const char *path);

  // Reads up to cap bytes of plain text into buf. Returns the count, 0 at
  // the end of the input, -1 with error() set (a read error, corrupt or cut
  // compressed data).
  long read(char *buf, size_t cap);

  const std::string &error() const { return error_; }
  // The name for messages: the path, or "standard input".
  const std::string &name() const { return name_; }
  input_compression compression() const { return compression_; }
  bool regular_file() const { return regular_; }
  // Size of the file as stored (compressed bytes for a compressed file);
  // 0 when not a regular file.
  uint64_t file_size() const { return file_size_; }
  // Bytes of the file (as stored) consumed so far.
  uint64_t file_bytes_read() const { return raw_read_; }

 private:
  bool fill_raw();
  long read_gzip(char *buf, size_t cap);
  long read_zstd(char *buf, size_t cap);
  void fail(const std::string &what);

  struct codec;
  std::unique_ptr<codec> codec_;
  int fd_ = -1;
  bool own_fd_ = false;
  bool regular_ = false;
  bool raw_eof_ = false;
  uint64_t file_size_ = 0;
  uint64_t raw_read_ = 0;
  std::string raw_;          // bytes read from the file, not yet used
  size_t raw_pos_ = 0;
  input_compression compression_ = input_compression::none;
  std::string name_;
  std::string error_;
};

#endif
