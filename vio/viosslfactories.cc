// TLS library start-up and the client TLS context: protocol versions, cipher
// list, trust anchors and revocation lists, the client's own certificate.

#include "violite.h"

#include <strings.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vq_getopt.h"

namespace {

constexpr long kNoSslV3 = 0x02000000L;
constexpr long kNoTlsV1 = 0x04000000L;
constexpr long kNoTlsV1_1 = 0x10000000L;
constexpr long kNoTlsV1_2 = 0x08000000L;
constexpr long kNoTlsV1_3 = 0x20000000L;
constexpr long kNoTickets = 0x00004000L;
constexpr long kOptionMask =
    kNoSslV3 | kNoTlsV1 | kNoTlsV1_1 | kNoTlsV1_2 | kNoTlsV1_3 | kNoTickets;

// The whole cipher text handed to the library is at most this long.
constexpr size_t kMaxCipherListLength = 4095;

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

// Weak and broken ciphers are excluded whatever the user asks for.
const char kBlockedCiphers[] =
    "!aNULL:!eNULL:!EXPORT:!LOW:!MD5:!DES:!RC2:!RC4:!PSK:"
    "!DHE-DSS-DES-CBC3-SHA:!DHE-RSA-DES-CBC3-SHA:!ECDH-RSA-DES-CBC3-SHA:"
    "!ECDH-ECDSA-DES-CBC3-SHA:!ECDHE-RSA-DES-CBC3-SHA:!ECDHE-ECDSA-DES-CBC3-SHA:";

const char kDefaultCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES128-SHA256:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-RSA-AES256-SHA384:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-DSS-AES128-GCM-SHA256:"
    "DHE-RSA-AES128-SHA256:DHE-DSS-AES128-SHA256:DHE-DSS-AES256-GCM-SHA384:"
    "DHE-RSA-AES256-SHA256:DHE-DSS-AES256-SHA256:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:"
    "DHE-DSS-AES128-SHA:DHE-RSA-AES128-SHA:TLS_DHE_DSS_WITH_AES_256_CBC_SHA:"
    "DHE-RSA-AES256-SHA:AES128-GCM-SHA256:DH-DSS-AES128-GCM-SHA256:"
    "ECDH-ECDSA-AES128-GCM-SHA256:AES256-GCM-SHA384:DH-DSS-AES256-GCM-SHA384:"
    "ECDH-ECDSA-AES256-GCM-SHA384:AES128-SHA256:DH-DSS-AES128-SHA256:"
    "ECDH-ECDSA-AES128-SHA256:AES256-SHA256:DH-DSS-AES256-SHA256:"
    "ECDH-ECDSA-AES256-SHA384:AES128-SHA:DH-DSS-AES128-SHA:"
    "ECDH-ECDSA-AES128-SHA:AES256-SHA:DH-DSS-AES256-SHA:ECDH-ECDSA-AES256-SHA:"
    "DHE-RSA-AES256-GCM-SHA384:DH-RSA-AES128-GCM-SHA256:"
    "ECDH-RSA-AES128-GCM-SHA256:DH-RSA-AES256-GCM-SHA384:"
    "ECDH-RSA-AES256-GCM-SHA384:DH-RSA-AES128-SHA256:ECDH-RSA-AES128-SHA256:"
    "DH-RSA-AES256-SHA256:ECDH-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA:"
    "ECDHE-ECDSA-AES128-SHA:ECDHE-RSA-AES256-SHA:ECDHE-ECDSA-AES256-SHA:"
    "DHE-DSS-AES128-SHA:DHE-RSA-AES128-SHA:TLS_DHE_DSS_WITH_AES_256_CBC_SHA:"
    "DHE-RSA-AES256-SHA:AES128-SHA:DH-DSS-AES128-SHA:ECDH-ECDSA-AES128-SHA:"
    "AES256-SHA:DH-DSS-AES256-SHA:ECDH-ECDSA-AES256-SHA:DH-RSA-AES128-SHA:"
    "ECDH-RSA-AES128-SHA:DH-RSA-AES256-SHA:ECDH-RSA-AES256-SHA:DES-CBC3-SHA";

// The TLS library starts itself safely, from any thread, on first use; the
// flag only spares repeating the explicit start.
std::atomic<bool> ssl_initialized{false};

// An encrypted key file must never make the library prompt on the terminal:
// a backup run from cron would wait forever. No passphrase is ever supplied.
int no_passphrase(char *, int, int, void *) { return 0; }

// A fixed 2048-bit group (the published 2048-bit MODP prime) with
// generator 5 for ephemeral Diffie-Hellman. Returns null on failure.
EVP_PKEY *make_dh_group() {
  BIGNUM *p = BN_get_rfc3526_prime_2048(nullptr);
  BIGNUM *g = BN_new();
  OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM *params = nullptr;
  EVP_PKEY_CTX *pctx = nullptr;
  EVP_PKEY *pkey = nullptr;
  if (p && g && bld && BN_set_word(g, 5) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_P, p) &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_FFC_G, g) &&
      (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr &&
      (pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr)) != nullptr &&
      EVP_PKEY_fromdata_init(pctx) == 1) {
    if (EVP_PKEY_fromdata(pctx, &pkey, EVP_PKEY_KEY_PARAMETERS, params) != 1)
      pkey = nullptr;
  }
  EVP_PKEY_CTX_free(pctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(g);
  BN_free(p);
  return pkey;
}

// Loads the client's own certificate and key; false on success, else true
// with *error set (and the reason on standard error).
bool load_own_certificate(SSL_CTX *ctx, const char *cert_file, const char *key_file,
                          enum enum_ssl_init_error *error) {
  // Either file alone is taken to hold both.
  if (key_file && !cert_file) cert_file = key_file;
  if (cert_file && !key_file) key_file = cert_file;
  if (cert_file == nullptr) return false;

  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file) <= 0) {
    *error = SSL_INITERR_CERT;
    vq_message_local(ERROR_LEVEL, "SSL error: %s from '%s'", sslGetErrString(*error),
                     cert_file);
    return true;
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file, SSL_FILETYPE_PEM) <= 0) {
    *error = SSL_INITERR_KEY;
    vq_message_local(ERROR_LEVEL, "SSL error: %s from '%s'", sslGetErrString(*error),
                     key_file);
    return true;
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    *error = SSL_INITERR_NOMATCH;
    vq_message_local(ERROR_LEVEL, "SSL error: %s", sslGetErrString(*error));
    return true;
  }
  return false;
}

// Fills a fresh context; false on success, else true with *error set.
bool setup_context(SSL_CTX *ctx, const char *key_file, const char *cert_file,
                   const char *ca_file, const char *ca_path, const char *cipher,
                   enum enum_ssl_init_error *error, const char *crl_file,
                   const char *crl_path, long ssl_ctx_flags, bool default_trust) {
  // SSLv3 and TLS 1.3 are never offered; 1.0 to 1.2 unless excluded.
  SSL_CTX_set_options(
      ctx, static_cast<uint64_t>((ssl_ctx_flags | kNoSslV3 | kNoTlsV1_3) & kOptionMask));

  if (SSL_CTX_set_ciphersuites(ctx, "") != 1) {
    *error = SSL_INITERR_CIPHERS;
    return true;
  }
  std::string ciphers = kBlockedCiphers;
  ciphers += cipher ? cipher : kDefaultCiphers;
  if (ciphers.size() > kMaxCipherListLength) ciphers.resize(kMaxCipherListLength);
  if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    *error = SSL_INITERR_CIPHERS;
    return true;
  }

  // A CA the user named must load; only without one do the system's
  // default paths stand in, and only when asked for (see
  // new_VioSSLConnectorFd_trust).
  if (SSL_CTX_load_verify_locations(ctx, ca_file, ca_path) != 1) {
    if (ca_file || ca_path ||
        (default_trust && SSL_CTX_set_default_verify_paths(ctx) != 1)) {
      *error = SSL_INITERR_BAD_PATHS;
      return true;
    }
    ERR_clear_error();
  }
  if (crl_file || crl_path) {
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    if (X509_STORE_load_locations(store, crl_file, crl_path) != 1 ||
        X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL) != 1) {
      *error = SSL_INITERR_BAD_PATHS;
      return true;
    }
  }

  SSL_CTX_set_default_passwd_cb(ctx, no_passphrase);
  if (load_own_certificate(ctx, cert_file, key_file, error)) return true;

  EVP_PKEY *dh = make_dh_group();
  if (dh == nullptr || SSL_CTX_set0_tmp_dh_pkey(ctx, dh) != 1) {
    EVP_PKEY_free(dh);
    *error = SSL_INITERR_DHFAIL;
    return true;
  }

  // Without a CA there is nothing to check the chain against; the identity
  // check (when asked for) still sees the verification result afterwards.
  SSL_CTX_set_verify(ctx, (ca_file || ca_path) ? SSL_VERIFY_PEER : SSL_VERIFY_NONE,
                     nullptr);
  return false;
}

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

void ssl_start(void) {
  if (ssl_initialized.exchange(true)) return;
  // No exit handler: the process may still use the library while it runs
  // its own exit handlers.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_ADD_ALL_CIPHERS |
                          OPENSSL_INIT_ADD_ALL_DIGESTS,
                      nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                   nullptr);
}

void vio_ssl_end(void) { ssl_initialized.store(false); }

struct st_VioSSLFd *new_VioSSLConnectorFd_trust(
    const char *key_file, const char *cert_file, const char *ca_file,
    const char *ca_path, const char *cipher, enum enum_ssl_init_error *error,
    const char *crl_file, const char *crl_path, const long ssl_ctx_flags,
    bool load_default_trust) {
  enum enum_ssl_init_error dummy = SSL_INITERR_NOERROR;
  if (error == nullptr) error = &dummy;
  *error = SSL_INITERR_NOERROR;
  if (ssl_ctx_flags < 0) {
    *error = SSL_TLS_VERSION_INVALID;
    ERR_clear_error();
    return nullptr;
  }

  auto *fd = static_cast<struct st_VioSSLFd *>(calloc(1, sizeof(struct st_VioSSLFd)));
  SSL_CTX *ctx = fd ? SSL_CTX_new(TLS_client_method()) : nullptr;
  if (ctx == nullptr) {
    *error = SSL_INITERR_MEMFAIL;
    ERR_clear_error();
    free(fd);
    return nullptr;
  }
  if (setup_context(ctx, key_file, cert_file, ca_file, ca_path, cipher, error, crl_file,
                    crl_path, ssl_ctx_flags, load_default_trust)) {
    ERR_clear_error();
    SSL_CTX_free(ctx);
    free(fd);
    return nullptr;
  }
  fd->ssl_context = ctx;
  return fd;
}

struct st_VioSSLFd *new_VioSSLConnectorFd(
    const char *key_file, const char *cert_file, const char *ca_file,
    const char *ca_path, const char *cipher, enum enum_ssl_init_error *error,
    const char *crl_file, const char *crl_path, const long ssl_ctx_flags) {
  return new_VioSSLConnectorFd_trust(key_file, cert_file, ca_file, ca_path, cipher, error,
                                     crl_file, crl_path, ssl_ctx_flags, true);
}

void free_vio_ssl_connector_fd(struct st_VioSSLFd *fd) {
  if (fd == nullptr) return;
  SSL_CTX_free(fd->ssl_context);
  free(fd);
}
