#include "connection_options.h"

#include <cstdio>

namespace {

bool non_empty(const char *s) { return s && *s; }

}  // namespace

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
