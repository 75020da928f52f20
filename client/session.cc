#include "session.h"

#include <cstdio>
#include <cstring>

#include "dump_errors.h"
#include "dump_settings.h"

bool server_supports_switching_charsets = true;

namespace {

// nuvra_init has run on g_dump.nuvra_connection, so nuvra_close is due.
bool connection_inited = false;

// The dump text has turned the restoring session's binary logging off.
bool binlog_turned_off = false;

constexpr size_t kSessionQuerySize = 532;
constexpr size_t kCharsetQuerySize = 1536;

const char *host_or_localhost(const char *host) { return host ? host : "localhost"; }

bool non_empty(const char *s) { return s && *s; }

// Hands every connection setting to the handle, in the order the library
// expects them (TLS before the transport, attributes last).
void set_connection_options(NUVRA *h) {
  if (g_dump.opt_compress) nuvra_options(h, NUVRA_OPT_COMPRESS, nullptr);

  const unsigned int mode = g_dump.opt_ssl_mode;
  const bool verifies = mode >= DUMP_SSL_MODE_VERIFY_CA;
  if (g_dump.ssl_mode_set_explicitly && !verifies &&
      (g_dump.opt_ssl_ca || g_dump.opt_ssl_capath)) {
    fprintf(stderr,
            "WARNING: no verification of server certificate will be done. "
            "Use --ssl-mode=VERIFY_CA or VERIFY_IDENTITY.\n");
  }
  nuvra_ssl_set(h, g_dump.opt_ssl_key, g_dump.opt_ssl_cert, verifies ? g_dump.opt_ssl_ca : nullptr,
                verifies ? g_dump.opt_ssl_capath : nullptr, g_dump.opt_ssl_cipher);
  nuvra_options(h, NUVRA_OPT_SSL_CRL, g_dump.opt_ssl_crl);
  nuvra_options(h, NUVRA_OPT_SSL_CRLPATH, g_dump.opt_ssl_crlpath);
  nuvra_options(h, NUVRA_OPT_TLS_VERSION, g_dump.opt_tls_version);
  nuvra_options(h, NUVRA_OPT_SSL_MODE, &mode);

  if (g_dump.opt_protocol) nuvra_options(h, NUVRA_OPT_PROTOCOL, &g_dump.opt_protocol);
  if (g_dump.opt_bind_address) nuvra_options(h, NUVRA_OPT_BIND, g_dump.opt_bind_address);
  nuvra_options(h, NUVRA_SET_CHARSET_NAME, g_dump.default_charset);
  if (non_empty(g_dump.opt_plugin_dir)) nuvra_options(h, NUVRA_PLUGIN_DIR, g_dump.opt_plugin_dir);
  if (non_empty(g_dump.opt_default_auth))
    nuvra_options(h, NUVRA_DEFAULT_AUTH, g_dump.opt_default_auth);
  if (g_dump.using_opt_enable_cleartext_plugin)
    nuvra_options(h, NUVRA_ENABLE_CLEARTEXT_PLUGIN, &g_dump.opt_enable_cleartext_plugin);
  nuvra_options(h, NUVRA_OPT_CONNECT_ATTR_RESET, nullptr);
  nuvra_options4(h, NUVRA_OPT_CONNECT_ATTR_ADD, "program_name", "nuvradump");
  if (non_empty(g_dump.opt_server_public_key_path))
    nuvra_options(h, NUVRA_SERVER_PUBLIC_KEY, g_dump.opt_server_public_key_path);
  nuvra_options(h, NUVRA_OPT_GET_SERVER_PUBLIC_KEY, &g_dump.opt_get_server_public_key);
}

}  // namespace

bool server_version_above(unsigned long threshold) {
  return g_dump.nuvra && nuvra_get_server_version(g_dump.nuvra) > threshold;
}

int connect_to_db(const char *host, const char *user, const char *password) {
  verbose_msg("-- Connecting to %s...\n", host_or_localhost(host));

  if (!nuvra_init(&g_dump.nuvra_connection)) {
    DB_error(nullptr, "when trying to connect");
    return 1;
  }
  connection_inited = true;
  set_connection_options(&g_dump.nuvra_connection);

  g_dump.nuvra = nuvra_real_connect(&g_dump.nuvra_connection, host, user, password, nullptr,
                                    g_dump.opt_port, g_dump.opt_socket, 0);
  if (!g_dump.nuvra) {
    DB_error(&g_dump.nuvra_connection, "when trying to connect");
    return 1;
  }

  if (nuvra_get_server_version(g_dump.nuvra) <= SERVER_ABOVE_4_0 ||
      (g_dump.opt_compatible_mode & COMPATIBLE_OLD_SERVER_MASK)) {
    g_dump.opt_set_charset = false;
    server_supports_switching_charsets = false;
  }
  g_dump.nuvra->reconnect = false;

  char query[kSessionQuerySize];
  snprintf(query, sizeof(query), "/*!40100 SET @@SQL_MODE='%s' */",
           g_dump.compatible_mode_normal_str);
  if (nuvra_query_with_error_report(g_dump.nuvra, nullptr, query)) return 1;
  if (g_dump.opt_tz_utc) {
    snprintf(query, sizeof(query), "/*!40103 SET TIME_ZONE='+00:00' */");
    if (nuvra_query_with_error_report(g_dump.nuvra, nullptr, query)) return 1;
  }
  return 0;
}

int switch_character_set_results(NUVRA *handle, const char *charset_name) {
  if (!server_supports_switching_charsets) return 0;
  char query[kCharsetQuerySize];
  int n = snprintf(query, sizeof(query), "SET SESSION character_set_results = '%s'", charset_name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(query)) return 1;  // never send a cut statement
  return nuvra_real_query(handle, query, static_cast<unsigned long>(n));
}

bool switch_results_checked(const char *charset_name) {
  if (switch_character_set_results(g_dump.nuvra, charset_name)) {
    DB_error(g_dump.nuvra, "when setting the result character set");
    return false;
  }
  return true;
}

binary_results::~binary_results() {
  if (active_) switch_character_set_results(g_dump.nuvra, g_dump.default_charset);
}

bool binary_results::start() {
  if (!switch_results_checked("binary")) return false;
  active_ = true;
  return true;
}

bool binary_results::finish() {
  active_ = false;
  return switch_results_checked(g_dump.default_charset);
}

void set_session_binlog(bool on) {
  if (!on && !binlog_turned_off) {
    dump_puts(g_dump.md_result_file,
              "SET @NUVRADUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;\n"
              "SET @@SESSION.SQL_LOG_BIN= 0;\n");
    binlog_turned_off = true;
  } else if (on && binlog_turned_off) {
    dump_puts(g_dump.md_result_file, "SET @@SESSION.SQL_LOG_BIN = @NUVRADUMP_TEMP_LOG_BIN;\n");
    binlog_turned_off = false;
  }
}

void dbDisconnect(const char *host) {
  verbose_msg("-- Disconnecting from %s...\n", host_or_localhost(host));
  close_connection();
}

void close_connection() {
  if (!connection_inited) return;
  connection_inited = false;
  nuvra_close(&g_dump.nuvra_connection);
  g_dump.nuvra = nullptr;
}
