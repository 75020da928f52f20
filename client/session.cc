/*
 * Manages the life of a run's server connection and the session state that goes with it.
 * connect_to_db records its progress in the run: connection_inited tells close_connection whether
 * there is a handle to close, and server_supports_switching_charsets decides whether later
 * character-set switches send anything. Binary logging is handled apart from the connection, as
 * text in the dump guarded by binlog_turned_off.
 */
#include "session.h"

#include <cstdio>
#include <cstring>

#include "connection_options.h"
#include "dump_errors.h"
#include "dump_run.h"
#include "dump_settings.h"
#include "m_ctype.h"
#include "thread_budget.h"

namespace {

constexpr size_t kSessionQuerySize = 532;
constexpr size_t kCharsetQuerySize = 1536;

const char *host_or_localhost(const char *host) { return host ? host : "localhost"; }

}  // namespace

bool server_version_above(const dump_run &run, unsigned long threshold) {
  return run.nuvra && nuvra_get_server_version(run.nuvra) > threshold;
}

int connect_to_db(dump_run &run, const char *host, const char *user, const char *password) {
  const dump_settings &opt = run.opt;
  verbose_msg("-- Connecting to %s...\n", host_or_localhost(host));

  // A worker's connection has the main connection's settings: what its
  // session state reports (a character set this client does not know) the
  // main connection has reported already, once.
  if (run.row_worker) vq_set_thread_charset_reports_quiet(true);
  if (!nuvra_init(&run.nuvra_connection)) {
    DB_error(nullptr, "when trying to connect");
    return 1;
  }
  // Set before the connect attempt, so that close_connection also releases a handle whose connect
  // failed. After a failed nuvra_init it stays false and nothing is closed.
  run.connection_inited = true;
  set_client_connection_options(opt, opt.default_charset, "nuvradump", &run.nuvra_connection,
                                !run.row_worker);

  run.nuvra = nuvra_real_connect(&run.nuvra_connection, host, user, password, nullptr,
                                 opt.opt_port, opt.opt_socket, 0);
  if (!run.nuvra) {
    DB_error(&run.nuvra_connection, "when trying to connect");
    return 1;
  }

  // The bound is inclusive: 40099 still counts as old, 40100 is the first version that keeps
  // switching.
  if (nuvra_get_server_version(run.nuvra) <= SERVER_ABOVE_4_0 ||
      (opt.opt_compatible_mode & COMPATIBLE_OLD_SERVER_MASK)) {
    run.set_charset = false;
    run.server_supports_switching_charsets = false;
  }
  // A silent reconnect would open a new session without the SQL mode and time zone set below.
  run.nuvra->reconnect = false;
  // Rows stream faster with a thread receiving them ahead; without the
  // CPUs for it (or its memory) they are read on this thread, as before.
  if (receive_ahead_wanted(opt)) {
    // The cipher is known only once the connection is established, so this has to follow the
    // connect.
    const bool encrypted = nuvra_get_ssl_cipher(run.nuvra) != nullptr;
    nuvra_receive_ahead(run.nuvra, receive_ahead_buffers(opt, encrypted));
  }

  char query[kSessionQuerySize];
  snprintf(query, sizeof(query), "/*!40100 SET @@SQL_MODE='%s' */",
           opt.compatible_mode_normal_str);
  if (nuvra_query_with_error_report(run.nuvra, nullptr, query)) return 1;
  if (opt.opt_tz_utc) {
    snprintf(query, sizeof(query), "/*!40103 SET TIME_ZONE='+00:00' */");
    if (nuvra_query_with_error_report(run.nuvra, nullptr, query)) return 1;
  }
  return 0;
}

int switch_character_set_results(const dump_run &run, const char *charset_name) {
  if (!run.server_supports_switching_charsets) return 0;
  char query[kCharsetQuerySize];
  int n = snprintf(query, sizeof(query), "SET SESSION character_set_results = '%s'", charset_name);
  // snprintf returns the full length without the terminator: 1535 still fits the buffer of 1536,
  // 1536 would lose its last character.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(query)) return 1;  // never send a cut statement
  return nuvra_real_query(run.nuvra, query, static_cast<unsigned long>(n));
}

bool switch_results_checked(const dump_run &run, const char *charset_name) {
  if (switch_character_set_results(run, charset_name)) {
    DB_error(run.nuvra, "when setting the result character set");
    return false;
  }
  return true;
}

binary_results::~binary_results() {
  if (active_) switch_character_set_results(run_, run_.opt.default_charset);
}

bool binary_results::start() {
  if (!switch_results_checked(run_, "binary")) return false;
  // Set only after the switch succeeded; after a failed start the destructor sends nothing.
  active_ = true;
  return true;
}

bool binary_results::finish() {
  // Cleared before the switch, so a failure here is reported once and the destructor does not try
  // again.
  active_ = false;
  return switch_results_checked(run_, run_.opt.default_charset);
}

void set_session_binlog(dump_run &run, bool on) {
  // A second "off" must write nothing: it would save the already zeroed SQL_LOG_BIN over the
  // original value, and the later restore would leave logging off.
  if (!on && !run.binlog_turned_off) {
    dump_puts(run.md_result_file,
              "SET @NUVRADUMP_TEMP_LOG_BIN = @@SESSION.SQL_LOG_BIN;\n"
              "SET @@SESSION.SQL_LOG_BIN= 0;\n");
    run.binlog_turned_off = true;
  } else if (on && run.binlog_turned_off) {
    dump_puts(run.md_result_file, "SET @@SESSION.SQL_LOG_BIN = @NUVRADUMP_TEMP_LOG_BIN;\n");
    run.binlog_turned_off = false;
  }
}

void dbDisconnect(dump_run &run, const char *host) {
  verbose_msg("-- Disconnecting from %s...\n", host_or_localhost(host));
  close_connection(run);
}

void close_connection(dump_run &run) {
  // The flag makes repeated calls harmless: the first clears it, the next returns here.
  if (!run.connection_inited) return;
  run.connection_inited = false;
  nuvra_close(&run.nuvra_connection);
  run.nuvra = nullptr;
}
