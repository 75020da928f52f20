#include "restore_connection.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "connection_options.h"
#include "errmsg.h"
#include "nuvra_com.h"
#include "restore_settings.h"
#include "vq_sys.h"

namespace {

client_connection_settings connection_settings_of(const restore_settings &r) {
  client_connection_settings s;
  s.compress = r.opt_compress;
  s.ssl_mode = r.ssl_mode;
  s.ssl_mode_set_explicitly = r.ssl_mode_set_explicitly;
  s.ssl_ca = r.opt_ssl_ca;
  s.ssl_capath = r.opt_ssl_capath;
  s.ssl_cert = r.opt_ssl_cert;
  s.ssl_cipher = r.opt_ssl_cipher;
  s.ssl_key = r.opt_ssl_key;
  s.ssl_crl = r.opt_ssl_crl;
  s.ssl_crlpath = r.opt_ssl_crlpath;
  s.tls_version = r.opt_tls_version;
  s.protocol = r.protocol;
  s.bind_address = r.opt_bind_address;
  s.charset_name = r.opt_default_character_set ? r.opt_default_character_set : "utf8mb4";
  s.plugin_dir = r.opt_plugin_dir;
  s.default_auth = r.opt_default_auth;
  s.using_enable_cleartext_plugin = r.using_enable_cleartext_plugin;
  s.enable_cleartext_plugin = r.opt_enable_cleartext_plugin;
  s.server_public_key_path = r.opt_server_public_key_path;
  s.get_server_public_key = r.opt_get_server_public_key;
  s.program_name = "nuvrarestore";
  return s;
}

bool lost(unsigned int e) {
  return e == CR_SERVER_GONE_ERROR || e == CR_SERVER_LOST || e == CR_CONN_HOST_ERROR ||
         e == CR_CONNECTION_ERROR || e == CR_MALFORMED_PACKET || e == CR_COMMANDS_OUT_OF_SYNC;
}

}  // namespace

bool restore_connection::open(const restore_settings &s, bool warn, std::string *why) {
  auto failed = [&](unsigned int errnum, const char *text) {
    char buf[1024];
    snprintf(buf, sizeof(buf), "%s: Got error: %u: %s when trying to connect\n", vq_progname,
             errnum, text);
    *why = buf;
    return false;
  };
  if (!nuvra_init(&handle_)) return failed(CR_OUT_OF_MEMORY, "out of memory");
  inited_ = true;
  set_client_connection_options(connection_settings_of(s), &handle_, warn);
  // A dump never needs a local file, and a server must not be able to ask
  // for one: the capability is not even offered.
  unsigned int no = 0;
  nuvra_options(&handle_, NUVRA_OPT_LOCAL_INFILE, &no);
  h_ = nuvra_real_connect(&handle_, s.opt_host, s.opt_user, s.password, s.opt_database,
                          s.opt_port, s.opt_socket, 0);
  if (!h_) return failed(nuvra_errno(&handle_), nuvra_error(&handle_));
  h_->reconnect = false;
  if (nuvra_query(h_, "SELECT @@max_allowed_packet") == 0) {
    if (NUVRA_RES *res = nuvra_store_result(h_)) {
      NUVRA_ROW row = nuvra_fetch_row(res);
      if (row && row[0]) server_max_packet_ = strtoull(row[0], nullptr, 10);
      nuvra_free_result(res);
    }
  }
  return true;
}

void restore_connection::close() {
  if (!inited_) return;
  inited_ = false;
  nuvra_close(&handle_);
  h_ = nullptr;
}

bool restore_connection::no_backslash_escapes() const {
  return h_ && (h_->server_status & SRV_NO_BACKSLASH_ESCAPES);
}

bool restore_connection::run(std::string_view statement, statement_error *err) {
  auto fail = [&]() {
    err->errnum = nuvra_errno(h_);
    snprintf(err->sqlstate, sizeof(err->sqlstate), "%s", nuvra_sqlstate(h_));
    err->message = nuvra_error(h_);
    err->connection_lost = lost(err->errnum);
    return false;
  };
  if (nuvra_real_query(h_, statement.data(), static_cast<unsigned long>(statement.size())))
    return fail();
  for (;;) {
    if (nuvra_field_count(h_) > 0) {
      NUVRA_RES *res = nuvra_use_result(h_);
      if (!res) return fail();
      while (nuvra_fetch_row(res)) {
      }
      bool bad = nuvra_errno(h_) != 0;
      nuvra_free_result(res);
      if (bad) return fail();
    }
    int next = nuvra_next_result(h_);
    if (next < 0) return true;
    if (next > 0) return fail();
  }
}
