#ifndef VQSYS_SSL_VQ_LOGIN_STORE_H
#define VQSYS_SSL_VQ_LOGIN_STORE_H

// Login-path files as whole images: decoding every record of a file (and
// telling how far it decodes), encoding lines into a new image, and
// replacing a file on disk so that it is never left half-written.
//
// Layout (integers little-endian): 4 unused bytes (written as zeros), the
// 20-byte file key, then one record per line: a signed 4-byte ciphertext
// length n (0..4095) and n bytes of the line encrypted with AES-128-ECB and
// PKCS#7 padding under the file key folded into 16 bytes (vq_aes.h).
//
// Images and lines are plain byte strings owned by the caller. Lines are
// secrets (they hold passwords) and so is the file key; the calls wipe the
// copies they make, and the caller wipes what it keeps.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t VQ_LOGIN_UNUSED_BYTES = 4;
constexpr size_t VQ_LOGIN_FILE_KEY_LENGTH = 20;
constexpr size_t VQ_LOGIN_HEADER_LENGTH = VQ_LOGIN_UNUSED_BYTES + VQ_LOGIN_FILE_KEY_LENGTH;
// Longest ciphertext of one record: the reader's line buffer is 4096 bytes.
constexpr int32_t VQ_LOGIN_MAX_RECORD = 4095;
// Longest line a record can hold: 4079 bytes pad to 4080, the last whole
// number of blocks within VQ_LOGIN_MAX_RECORD.
constexpr size_t VQ_LOGIN_MAX_LINE = 4079;

// Decrypts one record's ciphertext (`length` bytes, 0..VQ_LOGIN_MAX_RECORD)
// under the 20-byte `file_key` into `plain`, which must hold length + 16
// bytes. Returns the line's length, or -1 when it does not decrypt.
int vq_login_record_decrypt(const unsigned char *cipher, int32_t length,
                            const unsigned char *file_key, unsigned char *plain);

// What a login-path file image holds.
struct vq_login_file_contents {
  // The lines of the records that decode, in order, each as the reader
  // gets it (normally ending in a line feed).
  std::vector<std::string> lines;
  size_t decoded_bytes = 0;  // bytes taken by the header and those records
  size_t total_bytes = 0;    // size of the image
  // True when the image decodes to its very end: an empty image, or a
  // header followed by whole records only. False when it ends in a short
  // header, a short or out-of-range length, a short record, a record that
  // does not decrypt, or one holding a zero byte (the reader would read
  // only part of it); `lines` then has what came before.
  bool complete = true;
};

// Decodes `image` by the reader's rules into *out (replacing its content).
void vq_login_file_decode(std::string_view image, vq_login_file_contents *out);

// Results of vq_login_file_encode and vq_login_file_write.
enum vq_login_store_result {
  VQ_LOGIN_OK = 0,
  VQ_LOGIN_LINE_TOO_LONG,  // a line is longer than VQ_LOGIN_MAX_LINE
  VQ_LOGIN_LINE_HAS_ZERO,  // a line holds a zero byte, where the reader would end it
  VQ_LOGIN_CRYPTO_FAILED,  // the crypto library failed (encryption, random key)
  VQ_LOGIN_IO_FAILED       // the file could not be written; the old one is intact
};

// Encodes `lines` (one record each) under the 20-byte `file_key` into
// *image (replaced). On VQ_LOGIN_LINE_TOO_LONG or VQ_LOGIN_LINE_HAS_ZERO,
// *bad_line (if not null) is the index of the first such line and *image
// is left empty.
enum vq_login_store_result vq_login_file_encode(const std::vector<std::string> &lines,
                                                const unsigned char *file_key,
                                                std::string *image, size_t *bad_line);

// The file operations used to replace a file, as a table so that tests can
// make any step fail the way a full disk or a broken device does.
struct vq_login_file_io {
  ssize_t (*write)(int fd, const void *buf, size_t count);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char *from, const char *to);
};

// The real ones (write(2), fsync(2), close(2), rename(2)).
extern const struct vq_login_file_io vq_login_file_system_io;

// Replaces the file `path` by `image`: writes a new file with mode 0600
// (whatever the umask) under a temporary name in the same directory,
// syncs and closes it, renames it over `path` and syncs the directory.
// `path` is taken as it is: a symbolic link there is replaced, not
// followed. `io` null means vq_login_file_system_io. Returns 0; or -1 with
// the temporary file removed, `path` as it was before, and the reason in
// *error ("<step> <file>: <system error text>").
int vq_login_file_replace(const char *path, std::string_view image,
                          const struct vq_login_file_io *io, std::string *error);

// Writes `lines` to `path` as a login-path file under a new random file
// key (the crypto library's generator): vq_login_file_encode, then
// vq_login_file_replace. *bad_line as for vq_login_file_encode; *error
// (if not null) has the reason of VQ_LOGIN_IO_FAILED.
enum vq_login_store_result vq_login_file_write(const char *path,
                                               const std::vector<std::string> &lines,
                                               const struct vq_login_file_io *io,
                                               size_t *bad_line, std::string *error);

// Reads the whole file `path` into *image (replaced). Returns 0; 1 when
// there is no such file; -1 when it cannot be read (reason in *error).
int vq_login_file_load(const char *path, std::string *image, std::string *error);

#endif  // VQSYS_SSL_VQ_LOGIN_STORE_H
