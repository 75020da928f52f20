/*
 * Carries parsed connection settings over to a connection handle as a run of library option calls,
 * and wipes the one text the settings own. No state is kept here: the settings are only read
 * during the hand-over, and most optional ones are skipped when unset, so the handle then gets no
 * call for them.
 */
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
  // The null makes a second call return at the first test instead of freeing the block again.
  c.opt_password = nullptr;
}

void set_client_connection_options(const client_connection_fields &c, const char *charset_name,
                                   const char *program_name, NUVRA *h, bool warn) {
  if (c.opt_compress) nuvra_options(h, NUVRA_OPT_COMPRESS, nullptr);

  const unsigned int mode = c.opt_ssl_mode;
  // Relies on the order of the enum: the modes from SSL_MODE_VERIFY_CA upward count as verifying.
  const bool verifies = mode >= SSL_MODE_VERIFY_CA;
  if (warn && c.ssl_mode_set_explicitly && !verifies && (c.opt_ssl_ca || c.opt_ssl_capath)) {
    fprintf(stderr,
            "WARNING: no verification of server certificate will be done. "
            "Use --ssl-mode=VERIFY_CA or VERIFY_IDENTITY.\n");
  }
  // Without a verifying mode the CA file and path are handed over as null, even if given. The
  // warning above reports that only for an explicitly chosen mode.
  nuvra_ssl_set(h, c.opt_ssl_key, c.opt_ssl_cert, verifies ? c.opt_ssl_ca : nullptr,
                verifies ? c.opt_ssl_capath : nullptr, c.opt_ssl_cipher);
  nuvra_options(h, NUVRA_OPT_SSL_CRL, c.opt_ssl_crl);
  nuvra_options(h, NUVRA_OPT_SSL_CRLPATH, c.opt_ssl_crlpath);
  nuvra_options(h, NUVRA_OPT_TLS_VERSION, c.opt_tls_version);
  nuvra_options(h, NUVRA_OPT_SSL_MODE, &mode);

  if (c.opt_protocol) nuvra_options(h, NUVRA_OPT_PROTOCOL, &c.opt_protocol);
  if (c.opt_bind_address) nuvra_options(h, NUVRA_OPT_BIND, c.opt_bind_address);
  nuvra_options(h, NUVRA_SET_CHARSET_NAME, charset_name);
  if (non_empty(c.opt_plugin_dir)) nuvra_options(h, NUVRA_PLUGIN_DIR, c.opt_plugin_dir);
  if (non_empty(c.opt_default_auth)) nuvra_options(h, NUVRA_DEFAULT_AUTH, c.opt_default_auth);
  // The separate flag tells an explicit false from an option that was never given.
  if (c.using_opt_enable_cleartext_plugin)
    nuvra_options(h, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &c.opt_enable_cleartext_plugin);
  // Reset comes before add: the other way round, program_name would be dropped again.
  nuvra_options(h, NUVRA_OPT_CONNECT_ATTR_RESET, nullptr);
  nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "program_name", program_name);
  if (non_empty(c.opt_server_public_key_path))
    nuvra_options(h, NUVRA_SERVER_PUBLIC_KEY, c.opt_server_public_key_path);
  nuvra_options(h, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &c.opt_get_server_public_key);
}
