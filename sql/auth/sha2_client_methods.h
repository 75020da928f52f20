// The two SHA-256 password methods of the client and the pieces they share:
// the cached server public key and the masking of the password before it
// is encrypted with that key.  Defined in sql-common/client_authentication.cc.
#ifndef SQL_AUTH_SHA2_CLIENT_METHODS_H
#define SQL_AUTH_SHA2_CLIENT_METHODS_H

#include "nuvra.h"

struct evp_pkey_st;

// Built-in method records ("sha256_password", "caching_sha2_password").
extern auth_plugin_t sha256_password_client_plugin;
extern auth_plugin_t caching_sha2_password_client_plugin;

int sha256_password_auth_client(NUVRA_PLUGIN_VIO *vio, NUVRA *h);
int caching_sha2_password_auth_client(NUVRA_PLUGIN_VIO *vio, NUVRA *h);

// The RSA public key read from h's server_public_key_path, or null when no
// file is set or it cannot be read as a PEM RSA public key (a warning is
// printed then).  The key is cached process-wide for that path and owned by
// the cache: the caller must not free it; it stays valid until the registry
// is shut down.
struct evp_pkey_st *rsa_init(NUVRA *h);

// to[i] ^= pattern[i % pattern_len] for i = 0 .. to_len (to_len + 1 bytes:
// the password's terminating zero is masked as well).
void xor_string(char *to, int to_len, const char *pattern, int pattern_len);

// Largest ciphertext (RSA modulus) accepted, and largest masked password
// (with its zero byte) that is ever encrypted.
constexpr int kMaxCipherLength = 1024;
constexpr int kMaxPasswordWithZero = 512;

#endif  // SQL_AUTH_SHA2_CLIENT_METHODS_H
