#ifndef CLIENT_DUMP_SETTINGS_H
#define CLIENT_DUMP_SETTINGS_H

// Every setting of the dump program.
//
// There is exactly one instance, g_dump, defined in client/options_table.cc.
// It is plain data: the option engine stores parsed values straight into its
// fields (the option table in client/options_table.cc points at them), so
// field types follow the engine's variable types (bool for booleans,
// unsigned int for 32-bit numbers, unsigned long for 64-bit numbers, char *
// for texts).
//
// Only the option callbacks (client/options.cc) and the set-up of a run
// (main, run_dump_phase) touch g_dump by name. A run reads it through its
// dump_run (client/dump_run.h), and everything a run changes as it goes
// (the connection, first_error, the session, the walk) lives there.
//
// Naming scheme (stable: fields are only ever added, never renamed):
//   * a field set by an option is "opt_" + the long option name with every
//     "-" turned into "_": --hex-blob is opt_hex_blob, --max_allowed_packet is
//     opt_max_allowed_packet, --dump-slave is opt_dump_slave;
//   * driver state keeps its own name: md_result_file, stderror_file,
//     defaults_argv, ignore_table, ignore_error, default_charset (the value
//     of --default-character-set), charset_info, compatible_mode_normal_str,
//     opt_compatible_mode, opt_password, tty_password, opt_comments_used,
//     ssl_mode_set_explicitly, opt_ssl_mode, opt_protocol,
//     opt_set_gtid_purged_mode, using_opt_enable_cleartext_plugin.
//
// Texts of VAR_STR options point into the merged argument vector
// (defaults_argv), which lives until free_resources(); nobody frees them.
// Owned texts are marked "owned" below.

#include <stdint.h>
#include <stdio.h>

#include "dump_file.h"
#include "m_ctype.h"
#include "nuvra.h"
#include "vq_sys.h"

// Bits of opt_compatible_mode, one per --compatible mode, in the order of
// the mode-name list.
enum compatible_mode_bit : uint64_t {
  COMPATIBLE_NUVRA323 = 1ULL << 0,
  COMPATIBLE_NUVRA40 = 1ULL << 1,
  COMPATIBLE_POSTGRESQL = 1ULL << 2,
  COMPATIBLE_SELVANE = 1ULL << 3,
  COMPATIBLE_MSSQL = 1ULL << 4,
  COMPATIBLE_DB2 = 1ULL << 5,
  COMPATIBLE_MAXDB = 1ULL << 6,
  COMPATIBLE_NO_KEY_OPTIONS = 1ULL << 7,
  COMPATIBLE_NO_TABLE_OPTIONS = 1ULL << 8,
  COMPATIBLE_NO_FIELD_OPTIONS = 1ULL << 9,
  COMPATIBLE_ANSI = 1ULL << 10,
};

// The old-server modes (checked by session set-up and table structure).
constexpr uint64_t COMPATIBLE_OLD_SERVER_MASK =
    COMPATIBLE_NUVRA323 | COMPATIBLE_NUVRA40;
// The modes that make the double quote the identifier quote.
constexpr uint64_t COMPATIBLE_ANSI_QUOTES_MASK =
    COMPATIBLE_POSTGRESQL | COMPATIBLE_SELVANE | COMPATIBLE_MSSQL |
    COMPATIBLE_DB2 | COMPATIBLE_MAXDB | COMPATIBLE_ANSI;

// TLS mode handed to the connection; the same values as enum nuvra_ssl_mode
// of the client library (SSL_MODE_DISABLED ...), which may be used instead.
enum nuvra_dump_ssl_mode : unsigned int {
  DUMP_SSL_MODE_DISABLED = 1,
  DUMP_SSL_MODE_PREFERRED = 2,
  DUMP_SSL_MODE_REQUIRED = 3,
  DUMP_SSL_MODE_VERIFY_CA = 4,
  DUMP_SSL_MODE_VERIFY_IDENTITY = 5,
};

enum enum_set_gtid_purged_mode : unsigned int {
  SET_GTID_PURGED_OFF = 0,
  SET_GTID_PURGED_AUTO = 1,
  SET_GTID_PURGED_ON = 2,
};

// --progress: how the progress of the dump is shown (dump_progress.h).
enum dump_progress_mode : unsigned int {
  PROGRESS_OFF = 0,
  PROGRESS_AUTO = 1,   // a status line on a terminal, else plain lines
  PROGRESS_PLAIN = 2,  // plain lines
  PROGRESS_JSON = 3,   // JSON lines
};

// Build constants printed by --version and written into the dump header.
#define NUVRADUMP_VERSION "1.0"
#define NUVRADUMP_SERVER_VERSION "1.0.0"
#define NUVRADUMP_SYSTEM_TYPE "linux-glibc2.12"
#define NUVRADUMP_MACHINE_TYPE "x86_64"

struct dump_settings {
  // ---- Driver state ------------------------------------------------------
  // The dump output: dump_file_stdout(), or the --result-file stream
  // (dump_file_open). Closed by free_resources() unless it is stdout's.
  DUMP_FILE *md_result_file = nullptr;
  FILE *stderror_file = nullptr;      // stderr reopened on --log-error
  char **defaults_argv = nullptr;     // merged vector, freed at the end
  HASH ignore_table;                  // "db.table" keys, owned entries
  bool ignore_table_created = false;  // ignore_table must be freed
  DYNAMIC_ARRAY ignore_error;         // uint32_t server error numbers
  bool ignore_error_created = false;  // ignore_error must be freed
  // --default-character-set: "utf8", "latin1" after --compatible, or a text
  // of the argument vector. Never freed.
  const char *default_charset = "utf8";
  // The client character set; latin1 until the lookup after parsing.
  const CHARSET_INFO *charset_info = &vq_charset_latin1;
  char compatible_mode_normal_str[255] = {0};
  uint64_t opt_compatible_mode = 0;   // compatible_mode_bit set

  // ---- State kept by the option callback ---------------------------------
  // The password: owned, allocated with vq_malloc/vq_strdup; null = none.
  // Wipe and release it with vq_free() (free_resources() does).
  char *opt_password = nullptr;
  bool tty_password = false;          // prompt for the password after parsing
  bool opt_comments_used = false;     // --comments/--skip-comments seen
  bool ssl_mode_set_explicitly = false;
  unsigned int opt_ssl_mode = DUMP_SSL_MODE_PREFERRED;
  unsigned int opt_protocol = 0;      // 0 none, 1 TCP, 2 SOCKET, 3 PIPE, 4 MEMORY
  unsigned int opt_set_gtid_purged_mode = SET_GTID_PURGED_AUTO;
  bool using_opt_enable_cleartext_plugin = false;
  bool opt_xml = false;               // --xml (set by the callback)

  // ---- Settings stored by the option engine ------------------------------
  bool opt_all_databases = false;
  bool opt_all_tablespaces = false;
  bool opt_no_tablespaces = false;
  bool opt_add_drop_database = false;
  bool opt_add_drop_table = true;
  bool opt_add_drop_trigger = false;
  bool opt_add_locks = true;
  bool opt_allow_keywords = false;
  bool opt_apply_slave_statements = false;
  char *opt_bind_address = nullptr;
  char *opt_character_sets_dir = nullptr;
  bool opt_comments = true;
  char *opt_compatible = nullptr;     // the --compatible text as given
  bool opt_compact = false;
  bool opt_complete_insert = false;
  bool opt_compress = false;
  bool opt_create_options = true;
  bool opt_databases = false;
  bool opt_delete_master_logs = false;
  bool opt_disable_keys = true;
  unsigned int opt_dump_slave = 0;    // 0, 1 or 2
  bool opt_events = false;
  bool opt_extended_insert = true;
  char *opt_fields_terminated_by = nullptr;
  char *opt_fields_enclosed_by = nullptr;
  char *opt_fields_optionally_enclosed_by = nullptr;
  char *opt_fields_escaped_by = nullptr;
  bool opt_flush_logs = false;
  bool opt_flush_privileges = false;
  bool opt_force = false;
  bool opt_hex_blob = false;
  char *opt_host = nullptr;
  // The --ignore-error text: a copy owned by the option engine
  // (VAR_STR_ALLOC); release it with vq_cleanup_options(dump_long_options)
  // (client/options.h), which also sets it to null.
  char *opt_ignore_error = nullptr;
  bool opt_include_master_host_port = false;
  bool opt_insert_ignore = false;
  char *opt_lines_terminated_by = nullptr;
  bool opt_lock_all_tables = false;
  bool opt_lock_tables = true;
  char *opt_log_error = nullptr;
  unsigned int opt_master_data = 0;   // 0, 1 or 2
  unsigned long opt_max_allowed_packet = 25165824;
  unsigned long opt_net_buffer_length = 1046528;
  bool opt_no_autocommit = false;
  bool opt_no_create_db = false;
  bool opt_no_create_info = false;
  bool opt_no_data = false;
  bool opt_order_by_primary = false;
  unsigned int opt_port = 0;
  bool opt_quick = true;
  bool opt_quote_names = true;
  bool opt_replace = false;
  bool opt_routines = false;
  bool opt_set_charset = true;
  bool opt_single_transaction = false;
  bool opt_dump_date = true;
  char *opt_socket = nullptr;
  bool opt_secure_auth = true;
  bool opt_ssl = true;                // --ssl (deprecated)
  bool opt_ssl_verify_server_cert = false;
  char *opt_ssl_ca = nullptr;
  char *opt_ssl_capath = nullptr;
  char *opt_ssl_cert = nullptr;
  char *opt_ssl_cipher = nullptr;
  char *opt_ssl_key = nullptr;
  char *opt_ssl_crl = nullptr;
  char *opt_ssl_crlpath = nullptr;
  char *opt_tls_version = nullptr;
  char *opt_server_public_key_path = nullptr;
  bool opt_get_server_public_key = false;
  char *opt_tab = nullptr;            // --tab directory, at most 511 bytes
  bool opt_triggers = true;
  bool opt_tz_utc = true;
  char *opt_user = nullptr;
  bool opt_verbose = false;
  char *opt_where = nullptr;
  char *opt_plugin_dir = nullptr;
  char *opt_default_auth = nullptr;
  bool opt_enable_cleartext_plugin = false;
  // --jobs: the connections that dump tables at the same time; 1 dumps
  // them on the main connection, as without the option.
  unsigned int opt_jobs = 1;
  // --progress: the form, and the seconds between the lines of the plain
  // and JSON forms (set by the callback).
  unsigned int opt_progress = PROGRESS_OFF;
  unsigned int opt_progress_interval = 10;
  // Where the progress goes: standard error, or with --log-error a copy of
  // the standard error the program was started with (owned then: closed by
  // free_resources); -1 when that copy could not be made.
  int progress_fd = 2;
  // --cpus: the most CPUs the dump keeps busy; 0 takes the CPUs the process
  // may run on (see thread_budget.h).
  unsigned int opt_cpus = 0;
};

// The one instance: the option callbacks store into it, the set-up of a run
// hands it to the run (see above).
extern dump_settings g_dump;

// Releases the state of g_dump, in this order: closes md_result_file unless
// it is stdout, frees the password, frees ignore_table if created, releases
// defaults_argv, frees the --ignore-error text and the ignore_error array,
// shuts down the portable system layer. (The INSERT pattern of a table
// lives and goes with its table_dump.) Safe to call more than once (every
// released member is reset to its empty state). Does not close
// stderror_file.
void free_resources();

#endif
