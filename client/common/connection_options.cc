#include "connection_options.h"

#include <cstdio>

#include "vq_sys.h"

namespace {

bool non_empty(const char *s) { return s && *s; }

}  // namespace

void clear_client_password(client_connection_fields &c) {
  if (!c.opt_password) return;
  // A secret: do not leave it behind in freed memory.
  volatile char *p = c.opt_password;
  while (*p) *p++ = '\0';
  vq_free(c.opt_password);
  c.opt_password = nullptr;
}

client_connection_settings connection_settings_of(const client_connection_fields &c,
                                                  const char *charset_name,
                                                  const char *program_name) {
  client_connection_settings s;
  s.compress = c.opt_compress;
  s.ssl_mode = c.opt_ssl_mode;
  s.ssl_mode_set_explicitly = c.ssl_mode_set_explicitly;
  s.ssl_ca = c.opt_ssl_ca;
  s.ssl_capath = c.opt_ssl_capath;
  s.ssl_cert = c.opt_ssl_cert;
  s.ssl_cipher = c.opt_ssl_cipher;
  s.ssl_key = c.opt_ssl_key;
  s.ssl_crl = c.opt_ssl_crl;
  s.ssl_crlpath = c.opt_ssl_crlpath;
  s.tls_version = c.opt_tls_version;
  s.protocol = c.opt_protocol;
  s.bind_address = c.opt_bind_address;
  s.charset_name = charset_name;
  s.plugin_dir = c.opt_plugin_dir;
  s.default_auth = c.opt_default_auth;
  s.using_enable_cleartext_plugin = c.using_opt_enable_cleartext_plugin;
  s.enable_cleartext_plugin = c.opt_enable_cleartext_plugin;
  s.server_public_key_path = c.opt_server_public_key_path;
  s.get_server_public_key = c.opt_get_server_public_key;
  s.program_name = program_name;
  return s;
}

void set_client_connection_options(const client_connection_settings &opt, NUVRA *h, bool warn) {
  if (opt.compress) nuvra_options(h, NUVRA_OPT_COMPRESS, nullptr);

  const unsigned int mode = opt.ssl_mode;
  const bool verifies = mode >= SSL_MODE_VERIFY_CA;
  if (warn && opt.ssl_mode_set_explicitly && !verifies && (opt.ssl_ca || opt.ssl_capath)) {
    fprintf(stderr,
            "WARNING: no verification of server certificate will be done. "
            "Use --ssl-mode=VERIFY_CA or VERIFY_IDENTITY.\n");
  }
  nuvra_ssl_set(h, opt.ssl_key, opt.ssl_cert, verifies ? opt.ssl_ca : nullptr,
                verifies ? opt.ssl_capath : nullptr, opt.ssl_cipher);
  nuvra_options(h, NUVRA_OPT_SSL_CRL, opt.ssl_crl);
  nuvra_options(h, NUVRA_OPT_SSL_CRLPATH, opt.ssl_crlpath);
  nuvra_options(h, NUVRA_OPT_TLS_VERSION, opt.tls_version);
  nuvra_options(h, NUVRA_OPT_SSL_MODE, &mode);

  if (opt.protocol) nuvra_options(h, NUVRA_OPT_PROTOCOL, &opt.protocol);
  if (opt.bind_address) nuvra_options(h, NUVRA_OPT_BIND, opt.bind_address);
  nuvra_options(h, NUVRA_SET_CHARSET_NAME, opt.charset_name);
  if (non_empty(opt.plugin_dir)) nuvra_options(h, NUVRA_PLUGIN_DIR, opt.plugin_dir);
  if (non_empty(opt.default_auth)) nuvra_options(h, NUVRA_DEFAULT_AUTH, opt.default_auth);
  if (opt.using_enable_cleartext_plugin)
    nuvra_options(h, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &opt.enable_cleartext_plugin);
  nuvra_options(h, NUVRA_OPT_CONNECT_ATTR_RESET, nullptr);
  nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "program_name", opt.program_name);
  if (non_empty(opt.server_public_key_path))
    nuvra_options(h, NUVRA_SERVER_PUBLIC_KEY, opt.server_public_key_path);
  nuvra_options(h, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &opt.get_server_public_key);
}
