/*
 * Connects one session from the restore settings, then sends statements over it and drains
 * whatever they return. open() has to succeed before run(), which uses h_ unchecked. handle_ is
 * the storage and inited_ says it needs closing, while h_ is non-null only once connected. Errors
 * go back to the caller through out parameters.
 */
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

bool lost(unsigned int e) {
  // Malformed packets and out-of-sync commands count too: the session can't carry another
  // statement, so parallel_loader::run_job gives up its job.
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
  // Set before connecting, so close() also releases a handle whose connect failed.
  inited_ = true;
  // Without --default-character-set the dump's own SET NAMES decides; until
  // then the connection speaks utf8mb4.
  const char *charset = s.opt_default_character_set ? s.opt_default_character_set : "utf8mb4";
  set_client_connection_options(s, charset, "nuvrarestore", &handle_, warn);
  // A dump never needs a local file, and a server must not be able to ask
  // for one: the capability is not even offered.
  unsigned int no = 0;
  nuvra_options(&handle_, NUVRA_OPT_LOCAL_INFILE, &no);
  h_ = nuvra_real_connect(&handle_, s.opt_host, s.opt_user, s.opt_password, s.opt_database,
                          s.opt_port, s.opt_socket, 0);
  if (!h_) return failed(nuvra_errno(&handle_), nuvra_error(&handle_));
  // A silent reconnect would start a new session without the replayed SET statements, the selected
  // database or uncommitted rows.
  h_->reconnect = false;
  // Failure here is not fatal: the limit stays 0.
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
      // A null row means either the end or an error, and only the error number tells which.
      bool bad = nuvra_errno(h_) != 0;
      nuvra_free_result(res);
      if (bad) return fail();
    }
    // Below 0 is no more results, 0 another one, above 0 an error. A CALL returning two row sets
    // takes three rounds, the last for its status.
    int next = nuvra_next_result(h_);
    if (next < 0) return true;
    if (next > 0) return fail();
  }
}
