// The login-path file reader, through the defaults loading that reads it
// (with --no-defaults, so that it is the only file read, and
// --login-path=backup).  Records that do not decrypt end the reading at
// once, so the target encrypts what the input gives it, the way a writer
// would: the reader then sees real option-file lines, directives and
// groups behind the encryption.
//
// Input: byte 0 holds flags (bit 0: the rest is the file as it stands;
// bit 1: the file's mode is 0640, which makes it skipped with a warning;
// bit 2: the last record's length field is replaced by 4096), then the
// 20-byte file key, then records, each a 2-byte little-endian length and
// that many bytes of plaintext (a line of option-file text).  Inputs with
// more than one directive line are rejected (see fuzz::count_directives).

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vq_aes.h"
#include "vq_getopt.h"
#include "vq_sys.h"

namespace {

std::string *login_path;

constexpr size_t kKeyLength = 20;

// AES-128-ECB with PKCS#7 padding under the key folded from the file key.
std::string encrypt(const unsigned char *file_key, std::string_view plain) {
  unsigned char key[16];
  vq_aes_create_key(file_key, kKeyLength, key, vq_aes_128_ecb);
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int n = 0, tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                        reinterpret_cast<const unsigned char *>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &tail) != 1)
    abort();
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

void put_le32(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out += static_cast<char>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string &dir = fuzz::scratch_dir();
  login_path = new std::string(dir + "/login.cnf");
  setenv("NUVRA_TEST_LOGIN_FILE", login_path->c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("NUVRA_GROUP_SUFFIX");
  vq_init();
  fuzz::catch_exits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 + kKeyLength || size > 65536) return 0;
  fuzz::in_scratch_dir here;
  const uint8_t flags = data[0];
  std::string file;
  if (flags & 1) {
    file.assign(reinterpret_cast<const char *>(data) + 1, size - 1);
  } else {
    const unsigned char *key = data + 1;
    file.assign(4, '\0');
    file.append(reinterpret_cast<const char *>(key), kKeyLength);
    size_t pos = 1 + kKeyLength, last_length_at = std::string::npos, directives = 0;
    while (pos + 2 <= size) {
      size_t n = data[pos] | data[pos + 1] << 8;
      pos += 2;
      if (n > size - pos) n = size - pos;
      const std::string_view line(reinterpret_cast<const char *>(data) + pos, n);
      directives += fuzz::count_directives(line);
      if (directives > fuzz::kMaxDirectives) return -1;
      const std::string cipher = encrypt(key, line);
      pos += n;
      last_length_at = file.size();
      put_le32(file, static_cast<uint32_t>(cipher.size()));
      file += cipher;
    }
    if ((flags & 4) && last_length_at != std::string::npos) {
      std::string length;
      put_le32(length, 4096);
      file.replace(last_length_at, 4, length);
    }
  }
  fuzz::write_file(*login_path, file, flags & 2 ? 0640 : 0600);

  char *args[] = {const_cast<char *>("nuvradump"), const_cast<char *>("--no-defaults"),
                  const_cast<char *>("--login-path=backup"), nullptr};
  int argc = 3;
  char **argv = args;
  const char *groups[] = {"nuvradump", "client", nullptr};
  try {
    if (vq_load_defaults("vq", groups, &argc, &argv, nullptr) == 0) {
      FUZZ_CHECK(argv[argc] == nullptr, "merged vector not terminated (%d)", argc);
      free_defaults(argv);
    }
  } catch (const fuzz::process_exit &) {
    if (argv != args) free_defaults(argv);
  }
  return 0;
}
