// Login-path file images: decoding, encoding and safe replacement on disk.

#include "vq_login_store.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vq_aes.h"
#include "vq_sys.h"

namespace {

// Clearing alone would leave the bytes in the string's buffer, so they are overwritten first, over
// size() bytes. The string stays usable and empty afterwards, which lets callers wipe an output
// before filling it again.
void wipe(std::string *s) {
  if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
  s->clear();
}

// Each byte is widened to unsigned before shifting, because a top byte of 0x80 or more would
// overflow a signed int. The bytes f0 0f 00 00 give 0x0ff0 = 4080, while ff ff ff ff gives -1,
// which the decoder's range test rejects.
int32_t read_le32(const unsigned char *p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}

void append_le32(std::string *out, uint32_t v) {
  for (int i = 0; i < 4; i++) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::string describe(const char *step, const std::string &file, int err) {
  return std::string(step) + " " + file + ": " + std::strerror(err);
}

ssize_t sys_write(int fd, const void *buf, size_t count) { return ::write(fd, buf, count); }
int sys_fsync(int fd) { return ::fsync(fd); }
int sys_close(int fd) { return ::close(fd); }
int sys_rename(const char *from, const char *to) { return ::rename(from, to); }

// Writes all of `data`, going on after short writes and interruptions.
bool write_all(const vq_login_file_io &io, int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = io.write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A zero return sets no errno, yet the caller builds its message from errno, so a value is
      // supplied here.
      if (n == 0) errno = EIO;
      return false;
    }
    // After a short write only the rest is offered again: if 60 of 100 bytes went out, the next
    // call gets the last 40.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the rename itself durable. The new file is complete and in place
// whatever happens here, so a directory that cannot be synced is no error.
void sync_directory(const std::string &path) {
  size_t slash = path.rfind('/');
  // A bare name "a" gives ".", "/a" gives "/" because the text before the slash is empty, and
  // "/x/a" gives "/x".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// The default table for vq_login_file_replace. Only these four steps can be substituted; creating,
// changing the mode of and unlinking the temporary file always go to the system.
const vq_login_file_io vq_login_file_system_io = {sys_write, sys_fsync, sys_close, sys_rename};

int vq_login_record_decrypt(const unsigned char *cipher, int32_t length,
                            const unsigned char *file_key, unsigned char *plain) {
  // The range is tested before the cast below, which would turn a negative length into a huge
  // unsigned one.
  if (length < 0 || length > VQ_LOGIN_MAX_RECORD) return -1;
  return vq_aes_decrypt(cipher, static_cast<uint32_t>(length), plain, file_key,
                        VQ_LOGIN_FILE_KEY_LENGTH, vq_aes_128_ecb, nullptr, true);
}

void vq_login_file_decode(std::string_view image, vq_login_file_contents *out) {
  for (std::string &l : out->lines) wipe(&l);
  out->lines.clear();
  out->total_bytes = image.size();
  out->decoded_bytes = 0;
  // An empty image counts as complete, but one of 1 to 23 bytes returns below as incomplete with
  // decoded_bytes 0.
  out->complete = image.empty();
  if (image.size() < VQ_LOGIN_HEADER_LENGTH) return;
  const auto *bytes = reinterpret_cast<const unsigned char *>(image.data());
  const unsigned char *key = bytes + VQ_LOGIN_UNUSED_BYTES;
  size_t pos = VQ_LOGIN_HEADER_LENGTH;
  unsigned char plain[VQ_LOGIN_MAX_RECORD + VQ_AES_BLOCK_SIZE];
  while (true) {
    // Set only at a record boundary, so after a break it is the offset of the first record that
    // was not accepted. With one 10-byte line, pos goes from 24 to 24 + 4 + 16 = 44, the image's
    // end, and the image is complete.
    out->decoded_bytes = pos;
    if (pos == image.size()) {
      out->complete = true;
      break;
    }
    if (image.size() - pos < 4) break;
    int32_t n = read_le32(bytes + pos);
    // The test above guarantees four bytes here, so the subtraction cannot wrap, and n is known to
    // be non-negative before it is cast.
    if (n < 0 || n > VQ_LOGIN_MAX_RECORD || image.size() - pos - 4 < static_cast<size_t>(n))
      break;
    int len = vq_login_record_decrypt(bytes + pos + 4, n, key, plain);
    if (len < 0 || std::memchr(plain, 0, static_cast<size_t>(len))) break;
    out->lines.emplace_back(reinterpret_cast<char *>(plain), static_cast<size_t>(len));
    pos += 4 + static_cast<size_t>(n);
  }
  OPENSSL_cleanse(plain, sizeof(plain));
}

vq_login_store_result vq_login_file_encode(const std::vector<std::string> &lines,
                                           const unsigned char *file_key, std::string *image,
                                           size_t *bad_line) {
  wipe(image);
  // All lines are checked before any is encrypted, so a bad line leaves the image empty rather
  // than partly built.
  for (size_t i = 0; i < lines.size(); i++) {
    vq_login_store_result bad = lines[i].size() > VQ_LOGIN_MAX_LINE ? VQ_LOGIN_LINE_TOO_LONG
                                : lines[i].find('\0') != std::string::npos ? VQ_LOGIN_LINE_HAS_ZERO
                                                                           : VQ_LOGIN_OK;
    if (bad != VQ_LOGIN_OK) {
      if (bad_line) *bad_line = i;
      return bad;
    }
  }
  // Computes the exact final size. Padding always adds at least one byte, so a 16-byte line takes
  // 4 + 32 bytes. Reserving it up front keeps the appends from reallocating, which would leave
  // unwiped copies of the file key in freed memory.
  size_t size = VQ_LOGIN_HEADER_LENGTH;
  for (const std::string &l : lines)
    size += 4 + (l.size() / VQ_AES_BLOCK_SIZE + 1) * VQ_AES_BLOCK_SIZE;
  image->reserve(size);
  image->append(VQ_LOGIN_UNUSED_BYTES, '\0');
  image->append(reinterpret_cast<const char *>(file_key), VQ_LOGIN_FILE_KEY_LENGTH);
  unsigned char cipher[VQ_LOGIN_MAX_LINE + 2 * VQ_AES_BLOCK_SIZE];
  for (const std::string &l : lines) {
    int n = vq_aes_encrypt(reinterpret_cast<const unsigned char *>(l.data()),
                           static_cast<uint32_t>(l.size()), cipher, file_key,
                           VQ_LOGIN_FILE_KEY_LENGTH, vq_aes_128_ecb, nullptr, true);
    if (n < 0 || n > VQ_LOGIN_MAX_RECORD) {
      // The partial image already carries the file key, so it is wiped and not just dropped.
      wipe(image);
      return VQ_LOGIN_CRYPTO_FAILED;
    }
    append_le32(image, static_cast<uint32_t>(n));
    image->append(reinterpret_cast<char *>(cipher), static_cast<size_t>(n));
  }
  return VQ_LOGIN_OK;
}

int vq_login_file_replace(const char *path, std::string_view image, const vq_login_file_io *io,
                          std::string *error) {
  if (!io) io = &vq_login_file_system_io;
  // The temporary name sits beside the target because rename cannot cross file systems. mkostemp
  // fills in the X's in place, so tmp then holds the real name used for the messages, the rename
  // and the unlink.
  std::string tmp = std::string(path) + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (error) *error = describe("cannot create a new file beside", path, err);
    return -1;
  }
  // mkostemp asks for 0600, but the umask could take bits away from that.
  std::string failure;
  // The chain stops at the first failing step. The sync must succeed before the rename, or a crash
  // could leave the target name pointing at data that never reached the disk.
  if (::fchmod(fd, 0600) != 0)
    failure = describe("cannot set the mode of", tmp, errno);
  else if (!write_all(*io, fd, image))
    failure = describe("cannot write", tmp, errno);
  else if (io->fsync(fd) != 0)
    failure = describe("cannot sync", tmp, errno);
  // The descriptor is closed even after a failure, but a close error is reported only if no
  // earlier step failed, so the first cause is kept.
  if (io->close(fd) != 0 && failure.empty()) failure = describe("cannot close", tmp, errno);
  if (failure.empty() && io->rename(tmp.c_str(), path) != 0)
    failure = describe("cannot rename", tmp + " to " + path, errno);
  if (!failure.empty()) {
    ::unlink(tmp.c_str());
    if (error) *error = failure;
    return -1;
  }
  sync_directory(path);
  return 0;
}

vq_login_store_result vq_login_file_write(const char *path, const std::vector<std::string> &lines,
                                          const vq_login_file_io *io, size_t *bad_line,
                                          std::string *error) {
  unsigned char key[VQ_LOGIN_FILE_KEY_LENGTH];
  if (RAND_bytes(key, sizeof(key)) != 1) {
    // Empties this thread's OpenSSL error queue so that a later call does not pick up this
    // failure.
    ERR_clear_error();
    return VQ_LOGIN_CRYPTO_FAILED;
  }
  std::string image;
  vq_login_store_result r = vq_login_file_encode(lines, key, &image, bad_line);
  OPENSSL_cleanse(key, sizeof(key));
  // Lines that fail to encode never reach the disk, and the error text is set only for an I/O
  // failure.
  if (r == VQ_LOGIN_OK && vq_login_file_replace(path, image, io, error) != 0)
    r = VQ_LOGIN_IO_FAILED;
  // The image holds its own copy of the key, so wiping the array above is not enough; this runs on
  // success and failure alike.
  wipe(&image);
  return r;
}

int vq_login_file_load(const char *path, std::string *image, std::string *error) {
  wipe(image);
  // A FIFO in the file's place would otherwise hold the program at the open.
  int fd = vq_open_regular_file(path);
  if (fd == VQ_NOT_REGULAR_FILE) {
    if (error) *error = std::string(path) + " is not a regular file";
    return -1;
  }
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return 1;
    if (error) *error = describe("cannot open", path, err);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) image->reserve(static_cast<size_t>(st.st_size));
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      OPENSSL_cleanse(buf, sizeof(buf));
      wipe(image);
      if (error) *error = describe("cannot read", path, err);
      return -1;
    }
    if (n == 0) break;
    image->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  OPENSSL_cleanse(buf, sizeof(buf));
  return 0;
}
