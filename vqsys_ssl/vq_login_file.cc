// The login-path file: an option file whose lines are stored one per
// record, each encrypted with AES-128-ECB under a key the file carries.
//
// Layout: 4 unused bytes, the 20-byte file key, then records of a signed
// 4-byte little-endian ciphertext length and that many bytes of ciphertext.

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vq_aes.h"
#include "vq_getopt.h"
#include "vq_getopt_internal.h"
#include "vq_login_store.h"

namespace {

constexpr size_t kUnusedHeader = VQ_LOGIN_UNUSED_BYTES;
constexpr size_t kFileKeyLength = VQ_LOGIN_FILE_KEY_LENGTH;
constexpr int32_t kMaxCipherLength = VQ_LOGIN_MAX_RECORD;
constexpr size_t kLoginFileNameSize = 512;

using FileKey = std::array<unsigned char, kFileKeyLength>;

// The key of every login-path file being read. A login-path file may
// include another one, whose reading starts (and ends) in the middle of the
// outer file's records, so one key per open file is needed. Only the files
// of one nested include chain are open at a time, so the list stays short;
// an entry goes when its file ends or is closed. The list is process-wide:
// the option-file reader that calls this unit holds its lock (vq_default.cc)
// while files are read, so readers in several threads take turns.
struct OpenLoginFile {
  FILE *fp;
  FileKey key;
};
std::vector<OpenLoginFile> open_login_files;

OpenLoginFile *find_open(FILE *fp) {
  for (OpenLoginFile &f : open_login_files)
    if (f.fp == fp) return &f;
  return nullptr;
}

void forget_open(FILE *fp) {
  for (size_t i = 0; i < open_login_files.size(); i++) {
    if (open_login_files[i].fp == fp) {
      OPENSSL_cleanse(open_login_files[i].key.data(), kFileKeyLength);
      open_login_files.erase(open_login_files.begin() + static_cast<long>(i));
      return;
    }
  }
}

// Reads the header of a file at its start and remembers its key. A stream
// that is reused for a new file (same FILE object) gets the new key.
bool start_file(FILE *fp) {
  unsigned char header[kUnusedHeader + kFileKeyLength];
  if (std::fread(header, 1, sizeof(header), fp) != sizeof(header)) return false;
  OpenLoginFile *f = find_open(fp);
  if (!f) {
    open_login_files.push_back(OpenLoginFile{fp, {}});
    f = &open_login_files.back();
  }
  std::memcpy(f->key.data(), header + kUnusedHeader, kFileKeyLength);
  OPENSSL_cleanse(header, sizeof(header));
  return true;
}

// Decrypts the next record into buf. False at the end of the usable
// records: end of file, a length out of range, a short record, or a record
// that does not decrypt.
bool read_record(FILE *fp, const FileKey &key, char *buf, size_t size) {
  unsigned char len_bytes[4];
  if (std::fread(len_bytes, 1, sizeof(len_bytes), fp) != sizeof(len_bytes)) return false;
  int32_t n = static_cast<int32_t>(static_cast<uint32_t>(len_bytes[0]) |
                                   (static_cast<uint32_t>(len_bytes[1]) << 8) |
                                   (static_cast<uint32_t>(len_bytes[2]) << 16) |
                                   (static_cast<uint32_t>(len_bytes[3]) << 24));
  if (n < 0 || n > kMaxCipherLength) return false;
  unsigned char cipher[kMaxCipherLength];
  if (std::fread(cipher, 1, static_cast<size_t>(n), fp) != static_cast<size_t>(n))
    return false;
  unsigned char plain[kMaxCipherLength + VQ_AES_BLOCK_SIZE];
  int plain_len = vq_login_record_decrypt(cipher, n, key.data(), plain);
  bool ok = plain_len >= 0;
  if (ok) {
    size_t len = static_cast<size_t>(plain_len);
    if (len > size - 1) len = size - 1;
    std::memcpy(buf, plain, len);
    buf[len] = '\0';
  }
  // Records hold passwords: leave no plaintext on the stack.
  OPENSSL_cleanse(plain, sizeof(plain));
  return ok;
}

}  // namespace

bool vq_default_get_login_file(char *file_name, size_t file_name_size) {
  if (!file_name || !file_name_size) return false;
  std::memset(file_name, 0, file_name_size);
  size_t size = file_name_size < kLoginFileNameSize ? file_name_size : kLoginFileNameSize;
  const char *test_file = std::getenv("NUVRA_TEST_LOGIN_FILE");
  const char *home = std::getenv("HOME");
  if (test_file && *test_file) {
    // The file is read as a single named file only when its name has a
    // directory part; a bare name would otherwise be looked for in every
    // option-file directory.
    const char *prefix = std::strchr(test_file, '/') ? "" : "./";
    std::snprintf(file_name, size, "%s%s", prefix, test_file);
  } else if (home) {
    std::snprintf(file_name, size, "%s/.vqlogin.cnf", home);
  } else {
    return false;
  }
  return true;
}

void vq_login_file_close(FILE *fp) { forget_open(fp); }

bool vq_login_file_read_line(FILE *fp, bool at_start, char *buf, size_t size) {
  if (!buf || !size) return false;
  buf[0] = '\0';
  if (at_start && !start_file(fp)) {
    forget_open(fp);
    return false;
  }
  OpenLoginFile *f = find_open(fp);
  if (!f) return false;
  if (read_record(fp, f->key, buf, size)) return true;
  forget_open(fp);
  return false;
}
