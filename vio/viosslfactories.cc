// TLS context creation. Until TLS support is built, the version list is
// parsed for real and every context creation fails cleanly, so a connection
// that asks for TLS is refused instead of silently going out in clear.

#include "violite.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long kNoTlsV1 = 0x04000000L;
constexpr long kNoTlsV1_1 = 0x10000000L;
constexpr long kNoTlsV1_2 = 0x08000000L;

const char *const kErrorTexts[] = {
    "No error",
    "Unable to get certificate",
    "Unable to get private key",
    "Private key does not match the certificate public key",
    "SSL_CTX_set_default_verify_paths failed",
    "Failed to set ciphers to use",
    "SSL_CTX_new failed",
    "SSL context is not usable without certificate and private key",
    "SSL_CTX_set_tmp_dh failed",
    "TLS version is invalid",
};

}  // namespace

long process_tls_version(const char *tls_version) {
  if (tls_version == nullptr) return 0;
  if (strcasecmp(tls_version, "TLSv1,TLSv1.1,TLSv1.2") == 0) return 0;
  size_t len = strlen(tls_version);
  if (len == 0 || len > 256) return -1;

  long bits = kNoTlsV1 | kNoTlsV1_1 | kNoTlsV1_2;
  bool named = false;
  std::string list(tls_version);
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string piece = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (strcasecmp(piece.c_str(), "TLSv1") == 0) {
      bits &= ~kNoTlsV1;
      named = true;
    } else if (strcasecmp(piece.c_str(), "TLSv1.1") == 0) {
      bits &= ~kNoTlsV1_1;
      named = true;
    } else if (strcasecmp(piece.c_str(), "TLSv1.2") == 0) {
      bits &= ~kNoTlsV1_2;
      named = true;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return named ? bits : -1;
}

const char *sslGetErrString(enum enum_ssl_init_error err) {
  if (err < SSL_INITERR_NOERROR || err >= SSL_INITERR_LASTERR) return "";
  return kErrorTexts[err];
}

void ssl_start(void) {}

struct st_VioSSLFd *new_VioSSLConnectorFd(const char *, const char *, const char *,
                                          const char *, const char *,
                                          enum enum_ssl_init_error *error, const char *,
                                          const char *, const long ssl_ctx_flags) {
  if (error) *error = ssl_ctx_flags < 0 ? SSL_TLS_VERSION_INVALID : SSL_INITERR_MEMFAIL;
  return nullptr;
}

void free_vio_ssl_connector_fd(struct st_VioSSLFd *fd) { free(fd); }
