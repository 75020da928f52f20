/*
 * Opens a dump from a path or standard input and hands out its text, decompressing gzip or zstd on
 * the way. The opening step reads a few raw bytes, picks the format from them and prepares the
 * decoder, so it must succeed before the first read. Raw bytes collect in raw_, with raw_pos_
 * marking how far they are used; the decoders refill it when it runs dry. A read returns a byte
 * count, 0 at the end or -1 on failure, with the message kept in error_.
 */
#include "dump_input.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>

namespace {

constexpr size_t kRawBlock = 256 * 1024;

const unsigned char kGzipMagic[] = {0x1f, 0x8b};
const unsigned char kZstdMagic[] = {0x28, 0xb5, 0x2f, 0xfd};

}  // namespace

struct dump_input::codec {
  // Zeroed, so that zlib finds null allocator hooks and uses its own defaults.
  z_stream z{};
  // inflateEnd may run only on a stream that inflateInit2 set up, which this flag records.
  bool z_open = false;
  bool z_member_done = false;  // the last member ended; more may follow
  ZSTD_DStream *zs = nullptr;
  // Starts true and turns false while a frame is partly decoded, which is how an end of input
  // inside a frame is told from a proper end.
  bool zs_frame_done = true;
  ~codec() {
    if (z_open) inflateEnd(&z);
    if (zs) ZSTD_freeDStream(zs);
  }
};

dump_input::dump_input() : codec_(new codec) {}

// Standard input is not owned and stays open; a descriptor opened from a path is closed even when
// a later step of opening failed.
dump_input::~dump_input() {
  if (own_fd_ && fd_ >= 0) close(fd_);
}

void dump_input::fail(const std::string &what) { error_ = what; }

bool dump_input::open(const char *path) {
  if (!path || strcmp(path, "-") == 0) {
    fd_ = 0;
    name_ = "standard input";
  } else {
    name_ = path;
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      int err = errno;
      fail("Can't open '" + name_ + "': " + strerror(err));
      return false;
    }
    own_fd_ = true;
  }
  struct stat st;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    file_size_ = static_cast<uint64_t>(st.st_size);
  } else if (fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
    fail("Can't read '" + name_ + "': it is a directory");
    return false;
  }
  // The first bytes decide the format; a short file is plain text.
  while (raw_.size() < sizeof(kZstdMagic) && !raw_eof_)
    if (!fill_raw()) return false;
  // The length check keeps memcmp inside the buffer when the input is shorter than the magic. The
  // bytes looked at are not consumed: raw_pos_ stays 0, so decoding or copying starts with them.
  auto starts = [&](const unsigned char *m, size_t n) {
    return raw_.size() >= n && memcmp(raw_.data(), m, n) == 0;
  };
  if (starts(kGzipMagic, sizeof(kGzipMagic))) {
    compression_ = input_compression::gzip;
    // 15 + 32: a gzip (or zlib) header, read by inflate itself.
    if (inflateInit2(&codec_->z, 15 + 32) != Z_OK) {
      fail("Can't read '" + name_ + "': out of memory for the gzip decoder");
      return false;
    }
    codec_->z_open = true;
  } else if (starts(kZstdMagic, sizeof(kZstdMagic))) {
    compression_ = input_compression::zstd;
    codec_->zs = ZSTD_createDStream();
    if (!codec_->zs || ZSTD_isError(ZSTD_initDStream(codec_->zs))) {
      fail("Can't read '" + name_ + "': out of memory for the zstd decoder");
      return false;
    }
  }
  return true;
}

// Drops the used bytes, then appends one read of up to kRawBlock bytes. The buffer may move, so
// pointers into raw_ do not survive a call. End of input is a success that adds nothing and sets
// raw_eof_, so callers must test that flag.
bool dump_input::fill_raw() {
  if (raw_pos_ > 0) {
    raw_.erase(0, raw_pos_);
    raw_pos_ = 0;
  }
  size_t old = raw_.size();
  raw_.resize(old + kRawBlock);
  ssize_t n;
  do {
    n = ::read(fd_, &raw_[old], kRawBlock);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int err = errno;
    raw_.resize(old);
    fail("Can't read '" + name_ + "': " + strerror(err));
    return false;
  }
  raw_.resize(old + static_cast<size_t>(n));
  raw_read_ += static_cast<uint64_t>(n);
  if (n == 0) raw_eof_ = true;
  return true;
}

long dump_input::read(char *buf, size_t cap) {
  // A failure is final: once a message is set, later reads return -1 without touching the input.
  if (!error_.empty()) return -1;
  if (cap == 0) return 0;
  switch (compression_) {
    case input_compression::gzip: return read_gzip(buf, cap);
    case input_compression::zstd: return read_zstd(buf, cap);
    case input_compression::none: break;
  }
  if (raw_pos_ >= raw_.size()) {
    if (raw_eof_) return 0;
    // Large reads straight into the caller's buffer.
    raw_.clear();
    raw_pos_ = 0;
    ssize_t n;
    do {
      n = ::read(fd_, buf, cap);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      int err = errno;
      fail("Can't read '" + name_ + "': " + strerror(err));
      return -1;
    }
    if (n == 0) raw_eof_ = true;
    raw_read_ += static_cast<uint64_t>(n);
    return static_cast<long>(n);
  }
  // Plain text first gives back what was read to detect the format: with 10 bytes buffered and a
  // cap of 4, three calls return 4, 4 and 2.
  size_t n = std::min(cap, raw_.size() - raw_pos_);
  memcpy(buf, raw_.data() + raw_pos_, n);
  raw_pos_ += n;
  return static_cast<long>(n);
}

long dump_input::read_gzip(char *buf, size_t cap) {
  z_stream &z = codec_->z;
  z.next_out = reinterpret_cast<Bytef *>(buf);
  z.avail_out = static_cast<uInt>(std::min<size_t>(cap, 1u << 30));
  while (z.avail_out > 0) {
    if (raw_pos_ >= raw_.size()) {
      if (raw_eof_) break;
      if (!fill_raw()) return -1;
      continue;
    }
    // The reset waits until more input is present, so after the last member the flag stays set and
    // the end counts as proper.
    if (codec_->z_member_done) {
      // Concatenated gzip files form one stream.
      if (inflateReset(&z) != Z_OK) {
        fail("Can't read '" + name_ + "': gzip decoder failed");
        return -1;
      }
      codec_->z_member_done = false;
    }
    z.next_in = reinterpret_cast<Bytef *>(&raw_[raw_pos_]);
    z.avail_in = static_cast<uInt>(std::min<size_t>(raw_.size() - raw_pos_, 1u << 30));
    uInt before = z.avail_in;
    int rc = inflate(&z, Z_NO_FLUSH);
    // inflate may stop before the end of its input: with 1000 bytes offered and 400 left over,
    // raw_pos_ moves by 600, to where the next member begins.
    raw_pos_ += before - z.avail_in;
    if (rc == Z_STREAM_END) {
      codec_->z_member_done = true;
      continue;
    }
    // Z_BUF_ERROR only means that no progress was possible with this input and space, so it is not
    // treated as corruption.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      fail("Can't read '" + name_ + "': the gzip data is corrupt" +
           (z.msg ? std::string(" (") + z.msg + ")" : std::string()));
      return -1;
    }
  }
  size_t produced = cap - z.avail_out;
  // Text decoded before a cut is returned first; the error comes from a call that produces
  // nothing.
  if (produced == 0 && raw_eof_ && raw_pos_ >= raw_.size() && !codec_->z_member_done) {
    fail("Can't read '" + name_ + "': the gzip data ends before its end (the file is cut short)");
    return -1;
  }
  return static_cast<long>(produced);
}

long dump_input::read_zstd(char *buf, size_t cap) {
  ZSTD_outBuffer out = {buf, cap, 0};
  while (out.pos < out.size) {
    if (raw_pos_ >= raw_.size()) {
      if (raw_eof_) break;
      if (!fill_raw()) return -1;
      continue;
    }
    ZSTD_inBuffer in = {raw_.data() + raw_pos_, raw_.size() - raw_pos_, 0};
    size_t rc = ZSTD_decompressStream(codec_->zs, &out, &in);
    raw_pos_ += in.pos;
    if (ZSTD_isError(rc)) {
      fail("Can't read '" + name_ + "': the zstd data is corrupt (" + ZSTD_getErrorName(rc) + ")");
      return -1;
    }
    // A return of 0 means the frame is fully decoded and flushed. The next call then starts a
    // following frame by itself, so no reset is needed as for gzip.
    codec_->zs_frame_done = rc == 0;
  }
  if (out.pos == 0 && raw_eof_ && raw_pos_ >= raw_.size() && !codec_->zs_frame_done) {
    fail("Can't read '" + name_ + "': the zstd data ends before its end (the file is cut short)");
    return -1;
  }
  return static_cast<long>(out.pos);
}
