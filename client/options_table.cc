// The dump program's option table, in --help order, and g_dump, the one
// settings record the table's records point into.
//
// Every record's value and u_max_value point at the option's field of g_dump,
// so --maximum-name=value lands where --name=value does; options whose whole
// effect lies in get_one_option() have no variable. The record is defined
// here, with the table that points at it, so that its release
// (free_resources, dump_settings.cc) can reach the table without the two
// units depending on each other.

#include "client_priv.h"
#include "dump_settings.h"
#include "options.h"
#include "vq_getopt.h"

// Ties each command-line option to its storage: one global settings record and a table whose
// entries hold the addresses of that record's fields. The option engine walks the table, writes a
// parsed value straight into the field and then calls get_one_option() with the entry's id for any
// further effect. Entries without a field rely on that callback alone, which makes changes to
// g_dump itself. Once parsing is over, check_dump_options() and get_options() adjust the same
// record, so a field's value is final only after get_options() has returned 0. The help output is
// printed from the same table.
dump_settings g_dump;

// Expands to two initialisers, the value address and the address for the maximum, and so fills two
// neighbouring slots of a record. Both name the same field, which keeps them from drifting apart.
// The field's type has to agree with the VAR_ type written in the same record, because the engine
// is handed a bare address: a VAR_UINT entry needs an unsigned int behind it and a VAR_ULONG entry
// an unsigned long. Like the other helper macros, it is undefined again after the table.
#define VAR(field) &g_dump.field, &g_dump.field
// Fills the same two slots as VAR with null, so the engine has nowhere to store a value. An option
// built with it has an effect only if dump_one_option() handles its id. The password entry uses it
// so that the text goes through the callback, which makes a private copy and masks the original.
#define NOVAR nullptr, nullptr

// A boolean without argument.
#define OPT_BOOL(name, id, help, field, def)                                \
  {name, id, help, VAR(field), nullptr, VAR_BOOL, NO_ARG, def, 0, 0, 0, 0, \
   nullptr}
// A boolean that also takes an optional "=word".
#define OPT_BOOL_OPT(name, id, help, field, def)                             \
  {name, id, help, VAR(field), nullptr, VAR_BOOL, OPT_ARG, def, 0, 0, 0, 0, \
   nullptr}
// A text pointing into the argument vector.
#define OPT_STR(name, id, help, field)                                       \
  {name, id, help, VAR(field), nullptr, VAR_STR, REQUIRED_ARG, 0, 0, 0, 0, 0, \
   nullptr}
// A text whose whole effect lies in the callback.
#define OPT_STR_ACTION(name, id, help, arg)                              \
  {name, id, help, NOVAR, nullptr, VAR_STR, arg, 0, 0, 0, 0, 0, nullptr}
// No value at all; the callback does the work.
#define OPT_ACTION(name, id, help)                                           \
  {name, id, help, NOVAR, nullptr, VAR_NO_ARG, NO_ARG, 0, 0, 0, 0, 0, nullptr}
// Keeps the name known to the parser although this program offers no such feature. It has no
// storage, and dump_one_option() has no case for the three ids using it, so the handling rests on
// the VAR_DISABLED type. The argument mode still differs by option: debug may carry a value, the
// other two take none.
#define OPT_DISABLED(name, id, arg)                                          \
  {name, id, "This is a non-debug version. Catch this and exit.", NOVAR,     \
   nullptr, VAR_DISABLED, arg, 0, 0, 0, 0, 0, nullptr}

// Numbers after the argument mode start with the default, then the minimum and maximum: jobs has
// 1, 1, 64 and master-data 0, 0, 2. The eight settings that --opt switches on all default to 1
// here, so a plain run behaves as if --opt were given; keep both places in step. An id must match
// its case in dump_one_option(), and ids without a case fall through to its default. New entries
// go before the closing record, whose null name stops the loop in usage(), and at the place where
// --help should show them.
vq_option dump_long_options[] = {
    OPT_BOOL("all-databases", 'A',
             "Dump all the databases. This will be same as --databases with "
             "all databases selected.",
             opt_all_databases, 0),
    OPT_BOOL("all-tablespaces", 'Y', "Dump all the tablespaces.",
             opt_all_tablespaces, 0),
    OPT_BOOL("no-tablespaces", 'y', "Do not dump any tablespace information.",
             opt_no_tablespaces, 0),
    OPT_BOOL("add-drop-database", OPT_ADD_DROP_DATABASE,
             "Add a DROP DATABASE before each create.", opt_add_drop_database,
             0),
    OPT_BOOL("add-drop-table", OPT_ADD_DROP_TABLE,
             "Add a DROP TABLE before each create.", opt_add_drop_table, 1),
    OPT_BOOL("add-drop-trigger", 0, "Add a DROP TRIGGER before each create.",
             opt_add_drop_trigger, 0),
    OPT_BOOL("add-locks", OPT_ADD_LOCKS, "Add locks around INSERT statements.",
             opt_add_locks, 1),
    OPT_BOOL("allow-keywords", OPT_ALLOW_KEYWORDS,
             "Allow creation of column names that are keywords.",
             opt_allow_keywords, 0),
    OPT_BOOL("apply-slave-statements", OPT_APPLY_SLAVE_STATEMENTS,
             "Adds 'STOP SLAVE' prior to 'CHANGE MASTER' and 'START SLAVE' to "
             "bottom of dump.",
             opt_apply_slave_statements, 0),
    OPT_STR("bind-address", OPT_BIND_ADDRESS, "IP address to bind to.",
            opt_bind_address),
    OPT_STR("character-sets-dir", OPT_CHARSETS_DIR,
            "Directory for character set files.", opt_character_sets_dir),
    OPT_BOOL("comments", 'i', "Write additional information.", opt_comments,
             1),
    OPT_STR("compatible", OPT_COMPATIBLE,
            "Change the dump to be compatible with a given mode. By default "
            "tables are dumped in a format optimized for Nuvra. Legal modes "
            "are: ansi, nuvra323, nuvra40, postgresql, selvane, mssql, db2, "
            "maxdb, no_key_options, no_table_options, no_field_options. One "
            "can use several modes separated by commas. Note: Requires Nuvra "
            "server version 4.1.0 or higher. This option is ignored with "
            "earlier server versions.",
            opt_compatible),
    OPT_BOOL("compact", OPT_COMPACT,
             "Give less verbose output (useful for debugging). Disables "
             "structure comments and header/footer constructs.  Enables "
             "options --skip-add-drop-table --skip-add-locks --skip-comments "
             "--skip-disable-keys --skip-set-charset.",
             opt_compact, 0),
    OPT_BOOL("complete-insert", 'c', "Use complete insert statements.",
             opt_complete_insert, 0),
    OPT_BOOL("compress", 'C', "Use compression in server/client protocol.",
             opt_compress, 0),
    OPT_BOOL("create-options", 'a',
             "Include all Nuvra specific create options.", opt_create_options,
             1),
    OPT_BOOL("databases", 'B',
             "Dump several databases. Note the difference in usage; in this "
             "case no tables are given. All name arguments are regarded as "
             "database names. 'USE db_name;' will be included in the output.",
             opt_databases, 0),
    OPT_DISABLED("debug", '#', OPT_ARG),
    OPT_DISABLED("debug-check", OPT_DEBUG_CHECK, NO_ARG),
    OPT_DISABLED("debug-info", OPT_DEBUG_INFO, NO_ARG),
    OPT_STR("default-character-set", OPT_DEFAULT_CHARSET,
            "Set the default character set.", default_charset),
    OPT_BOOL("delete-master-logs", OPT_DELETE_MASTER_LOGS,
             "Delete logs on master after backup. This automatically enables "
             "--master-data.",
             opt_delete_master_logs, 0),
    OPT_BOOL("disable-keys", 'K',
             "'/*!40000 ALTER TABLE tb_name DISABLE KEYS */; and '/*!40000 "
             "ALTER TABLE tb_name ENABLE KEYS */; will be put in the output.",
             opt_disable_keys, 1),
    {"dump-slave", OPT_DUMP_SLAVE,
     "This causes the binary log position and filename of the master to be "
     "appended to the dumped data output. Setting the value to 1, will "
     "printit as a CHANGE MASTER command in the dumped data output; if equal "
     "to 2, that command will be prefixed with a comment symbol. This option "
     "will turn --lock-all-tables on, unless --single-transaction is "
     "specified too (in which case a global read lock is only taken a short "
     "time at the beginning of the dump - don't forget to read about "
     "--single-transaction below). In all cases any action on logs will "
     "happen at the exact moment of the dump.Option automatically turns "
     "--lock-tables off.",
     VAR(opt_dump_slave), nullptr, VAR_UINT, OPT_ARG, 0, 0, 2, 0, 0, nullptr},
    OPT_BOOL("events", 'E', "Dump events.", opt_events, 0),
    OPT_BOOL("extended-insert", 'e',
             "Use multiple-row INSERT syntax that include several VALUES "
             "lists.",
             opt_extended_insert, 1),
    OPT_STR("fields-terminated-by", OPT_FIELDS_TERMINATED,
            "Fields in the output file are terminated by the given string.",
            opt_fields_terminated_by),
    OPT_STR("fields-enclosed-by", OPT_FIELDS_ENCLOSED,
            "Fields in the output file are enclosed by the given character.",
            opt_fields_enclosed_by),
    OPT_STR("fields-optionally-enclosed-by", OPT_FIELDS_OPT_ENCLOSED,
            "Fields in the output file are optionally enclosed by the given "
            "character.",
            opt_fields_optionally_enclosed_by),
    OPT_STR("fields-escaped-by", OPT_FIELDS_ESCAPED,
            "Fields in the output file are escaped by the given character.",
            opt_fields_escaped_by),
    OPT_BOOL("flush-logs", 'F',
             "Flush logs file in server before starting dump. Note that if you "
             "dump many databases at once (using the option --databases= or "
             "--all-databases), the logs will be flushed for each database "
             "dumped. The exception is when using --lock-all-tables or "
             "--master-data: in this case the logs will be flushed only once, "
             "corresponding to the moment all tables are locked. So if you "
             "want your dump and the log flush to happen at the same exact "
             "moment you should use --lock-all-tables or --master-data with "
             "--flush-logs.",
             opt_flush_logs, 0),
    OPT_BOOL("flush-privileges", OPT_FLUSH_PRIVILEGES,
             "Emit a FLUSH PRIVILEGES statement after dumping the nuvra "
             "database.  This option should be used any time the dump "
             "contains the nuvra database and any other database that "
             "depends on the data in the nuvra database for proper restore. ",
             opt_flush_privileges, 0),
    OPT_BOOL("force", 'f', "Continue even if we get an SQL error.", opt_force,
             0),
    OPT_ACTION("help", '?', "Display this help message and exit."),
    OPT_BOOL("hex-blob", OPT_HEXBLOB,
             "Dump binary strings (BINARY, VARBINARY, BLOB) in hexadecimal "
             "format.",
             opt_hex_blob, 0),
    OPT_STR("host", 'h', "Connect to host.", opt_host),
    {"ignore-error", OPT_IGNORE_ERROR,
     "A comma-separated list of error numbers to be ignored if encountered "
     "during dump.",
     VAR(opt_ignore_error), nullptr, VAR_STR_ALLOC, REQUIRED_ARG, 0, 0, 0, 0,
     0, nullptr},
    OPT_STR_ACTION("ignore-table", OPT_IGNORE_TABLE,
                   "Do not dump the specified table. To specify more than one "
                   "table to ignore, use the directive multiple times, once "
                   "for each table.  Each table must be specified with both "
                   "database and table names, e.g., "
                   "--ignore-table=database.table.",
                   REQUIRED_ARG),
    OPT_BOOL("include-master-host-port", OPT_INCLUDE_MASTER_HOST_PORT,
             "Adds 'MASTER_HOST=<host>, MASTER_PORT=<port>' to 'CHANGE MASTER "
             "TO..' in dump produced with --dump-slave.",
             opt_include_master_host_port, 0),
    OPT_BOOL("insert-ignore", OPT_INSERT_IGNORE,
             "Insert rows with INSERT IGNORE.", opt_insert_ignore, 0),
    OPT_STR("lines-terminated-by", OPT_LINES_TERMINATED,
            "Lines in the output file are terminated by the given string.",
            opt_lines_terminated_by),
    OPT_BOOL("lock-all-tables", 'x',
             "Locks all tables across all databases. This is achieved by "
             "taking a global read lock for the duration of the whole dump. "
             "Automatically turns --single-transaction and --lock-tables off.",
             opt_lock_all_tables, 0),
    OPT_BOOL("lock-tables", 'l', "Lock all tables for read.", opt_lock_tables,
             1),
    OPT_STR("log-error", OPT_LOG_ERROR,
            "Append warnings and errors to given file.", opt_log_error),
    {"master-data", OPT_MASTER_DATA,
     "This causes the binary log position and filename to be appended to the "
     "output. If equal to 1, will print it as a CHANGE MASTER command; if "
     "equal to 2, that command will be prefixed with a comment symbol. This "
     "option will turn --lock-all-tables on, unless --single-transaction is "
     "specified too (in which case a global read lock is only taken a short "
     "time at the beginning of the dump; don't forget to read about "
     "--single-transaction below). In all cases, any action on logs will "
     "happen at the exact moment of the dump. Option automatically turns "
     "--lock-tables off.",
     VAR(opt_master_data), nullptr, VAR_UINT, OPT_ARG, 0, 0, 2, 0, 0, nullptr},
    {"max_allowed_packet", OPT_MAX_ALLOWED_PACKET,
     "The maximum packet length to send to or receive from server.",
     VAR(opt_max_allowed_packet), nullptr, VAR_ULONG, REQUIRED_ARG, 25165824,
     4096, 2147483648ULL, 8, 1024, nullptr},
    {"net_buffer_length", OPT_NET_BUFFER_LENGTH,
     "The buffer size for TCP/IP and socket communication.",
     VAR(opt_net_buffer_length), nullptr, VAR_ULONG, REQUIRED_ARG, 1047551,
     4096, 16777216, -1016, 1024, nullptr},
    OPT_BOOL("no-autocommit", OPT_NO_AUTOCOMMIT,
             "Wrap tables with autocommit/commit statements.",
             opt_no_autocommit, 0),
    OPT_BOOL("no-create-db", 'n',
             "Suppress the CREATE DATABASE ... IF EXISTS statement that "
             "normally is output for each dumped database if --all-databases "
             "or --databases is given.",
             opt_no_create_db, 0),
    OPT_BOOL("no-create-info", 't', "Don't write table creation info.",
             opt_no_create_info, 0),
    OPT_BOOL("no-data", 'd', "No row information.", opt_no_data, 0),
    OPT_ACTION("no-set-names", 'N', "Same as --skip-set-charset."),
    OPT_ACTION("opt", OPT_OPT,
               "Same as --add-drop-table, --add-locks, --create-options, "
               "--quick, --extended-insert, --lock-tables, --set-charset, and "
               "--disable-keys. Enabled by default, disable with --skip-opt."),
    OPT_BOOL("order-by-primary", OPT_ORDER_BY_PRIMARY,
             "Sorts each table's rows by primary key, or first unique key, if "
             "such a key exists.  Useful when dumping a VqISAM table to be "
             "loaded into an Ostrel table, but will make the dump itself take "
             "considerably longer.",
             opt_order_by_primary, 0),
    {"password", 'p',
     "Password to use when connecting to server. If password is not given "
     "it's solicited on the tty.",
     NOVAR, nullptr, VAR_PASSWORD, OPT_ARG, 0, 0, 0, 0, 0, nullptr},
    {"port", 'P', "Port number to use for connection.", VAR(opt_port), nullptr,
     VAR_UINT, REQUIRED_ARG, 0, 0, 0, 0, 0, nullptr},
    OPT_STR_ACTION("protocol", OPT_PROTOCOL,
                   "The protocol to use for connection (tcp, socket, pipe, "
                   "memory).",
                   REQUIRED_ARG),
    OPT_BOOL("quick", 'q', "Don't buffer query, dump directly to stdout.",
             opt_quick, 1),
    OPT_BOOL("quote-names", 'Q',
             "Quote table and column names with backticks (`).",
             opt_quote_names, 1),
    OPT_BOOL("replace", OPT_REPLACE, "Use REPLACE INTO instead of INSERT INTO.",
             opt_replace, 0),
    OPT_STR_ACTION("result-file", 'r',
                   "Direct output to a given file. This option should be used "
                   "in systems (e.g., DOS, Windows) that use carriage-return "
                   "linefeed pairs (\\r\\n) to separate text lines. This "
                   "option ensures that only a single newline is used.",
                   REQUIRED_ARG),
    OPT_BOOL("routines", 'R',
             "Dump stored routines (functions and procedures).", opt_routines,
             0),
    OPT_BOOL("set-charset", OPT_SET_CHARSET,
             "Add 'SET NAMES default_character_set' to the output.",
             opt_set_charset, 1),
    OPT_STR_ACTION(
        "set-gtid-purged", OPT_SET_GTID_PURGED,
        "Add 'SET @@GLOBAL.GTID_PURGED' to the output. Possible values for "
        "this option are ON, OFF and AUTO. If ON is used and GTIDs are not "
        "enabled on the server, an error is generated. If OFF is used, this "
        "option does nothing. If AUTO is used and GTIDs are enabled on the "
        "server, 'SET @@GLOBAL.GTID_PURGED' is added to the output. If GTIDs "
        "are disabled, AUTO does nothing. If no value is supplied then the "
        "default (AUTO) value will be considered.",
        OPT_ARG),
    OPT_BOOL("single-transaction", OPT_SINGLE_TRANSACTION,
             "Creates a consistent snapshot by dumping all tables in a single "
             "transaction. Works ONLY for tables stored in storage engines "
             "which support multiversioning (currently only Ostrel does); the "
             "dump is NOT guaranteed to be consistent for other storage "
             "engines. While a --single-transaction dump is in process, to "
             "ensure a valid dump file (correct table contents and binary log "
             "position), no other connection should use the following "
             "statements: ALTER TABLE, DROP TABLE, RENAME TABLE, TRUNCATE "
             "TABLE, as consistent snapshot is not isolated from them. Option "
             "automatically turns off --lock-tables.",
             opt_single_transaction, 0),
    OPT_BOOL("dump-date", OPT_DUMP_DATE,
             "Put a dump date to the end of the output.", opt_dump_date, 1),
    OPT_ACTION("skip-opt", OPT_SKIP_OPT,
               "Disable --opt. Disables --add-drop-table, --add-locks, "
               "--create-options, --quick, --extended-insert, --lock-tables, "
               "--set-charset, and --disable-keys."),
    OPT_STR("socket", 'S', "The socket file to use for connection.",
            opt_socket),
    OPT_BOOL("secure-auth", OPT_SECURE_AUTH,
             "Refuse client connecting to server if it uses old (pre-4.1.1) "
             "protocol. Deprecated. Always TRUE",
             opt_secure_auth, 1),
    OPT_STR_ACTION("ssl-mode", OPT_SSL_MODE, "SSL connection mode.",
                   REQUIRED_ARG),
    OPT_BOOL_OPT("ssl", OPT_SSL_SSL, "Deprecated. Use --ssl-mode instead.",
                 opt_ssl, 1),
    OPT_BOOL_OPT("ssl-verify-server-cert", OPT_SSL_VERIFY_SERVER_CERT,
                 "Deprecated. Use --ssl-mode=VERIFY_IDENTITY instead.",
                 opt_ssl_verify_server_cert, 0),
    OPT_STR("ssl-ca", OPT_SSL_CA, "CA file in PEM format.", opt_ssl_ca),
    OPT_STR("ssl-capath", OPT_SSL_CAPATH, "CA directory.", opt_ssl_capath),
    OPT_STR("ssl-cert", OPT_SSL_CERT, "X509 cert in PEM format.",
            opt_ssl_cert),
    OPT_STR("ssl-cipher", OPT_SSL_CIPHER, "SSL cipher to use.",
            opt_ssl_cipher),
    OPT_STR("ssl-key", OPT_SSL_KEY, "X509 key in PEM format.", opt_ssl_key),
    OPT_STR("ssl-crl", OPT_SSL_CRL, "Certificate revocation list.",
            opt_ssl_crl),
    OPT_STR("ssl-crlpath", OPT_SSL_CRLPATH,
            "Certificate revocation list path.", opt_ssl_crlpath),
    OPT_STR("tls-version", OPT_TLS_VERSION,
            "TLS version to use, permitted values are: TLSv1, TLSv1.1, "
            "TLSv1.2",
            opt_tls_version),
    OPT_STR("server-public-key-path", OPT_SERVER_PUBLIC_KEY,
            "File path to the server public RSA key in PEM format.",
            opt_server_public_key_path),
    OPT_BOOL("get-server-public-key", 0, "Get server public key",
             opt_get_server_public_key, 0),
    OPT_STR("tab", 'T',
            "Create tab-separated textfile for each table to given path. "
            "(Create .sql and .txt files.) NOTE: This only works if nuvradump "
            "is run on the same machine as the nuvrad server.",
            opt_tab),
    OPT_ACTION("tables", OPT_TABLES, "Overrides option --databases (-B)."),
    OPT_BOOL("triggers", OPT_TRIGGERS, "Dump triggers for each dumped table.",
             opt_triggers, 1),
    OPT_BOOL("tz-utc", OPT_TZ_UTC,
             "SET TIME_ZONE='+00:00' at top of dump to allow dumping of "
             "TIMESTAMP data when a server has data in different time zones "
             "or data is being moved between servers with different time "
             "zones.",
             opt_tz_utc, 1),
    OPT_STR("user", 'u', "User for login if not current user.", opt_user),
    OPT_BOOL("verbose", 'v', "Print info about the various stages.",
             opt_verbose, 0),
    OPT_ACTION("version", 'V', "Output version information and exit."),
    OPT_STR("where", 'w', "Dump only selected records. Quotes are mandatory.",
            opt_where),
    OPT_ACTION("xml", 'X', "Dump a database as well formed XML."),
    OPT_STR("plugin_dir", OPT_PLUGIN_DIR, "Directory for client-side plugins.",
            opt_plugin_dir),
    OPT_STR("default_auth", OPT_DEFAULT_AUTH,
            "Default authentication client-side plugin to use.",
            opt_default_auth),
    OPT_BOOL_OPT("enable_cleartext_plugin", OPT_ENABLE_CLEARTEXT_PLUGIN,
                 "Enable/disable the clear text authentication plugin.",
                 opt_enable_cleartext_plugin, 0),
    {"jobs", OPT_JOBS,
     "Number of connections that dump tables at the same time, each in its "
     "own thread, inside one consistent snapshot (--single-transaction) or "
     "under the main connection's locks (--lock-all-tables, or --lock-tables "
     "one database at a time); the dump is the same as with 1. Values above 1 "
     "are refused without one of these three options.",
     VAR(opt_jobs), nullptr, VAR_UINT, REQUIRED_ARG, 1, 1, 64, 0, 1, nullptr},
    OPT_STR_ACTION("progress", OPT_PROGRESS,
                   "Show on standard error how far the dump is: tables, rows, "
                   "bytes, rate, elapsed time and ETA. Without a value a status "
                   "line redrawn in place on a terminal, else a line every 10 "
                   "seconds; =N a line every N seconds; =json or =json:N one "
                   "JSON object a line. Ends with a summary line. Reads the "
                   "estimates with one SHOW TABLE STATUS per database.",
                   OPT_ARG),
    {"cpus", OPT_CPUS,
     "Most CPUs the dump keeps busy. Besides the threads of --jobs, "
     "threads that receive rows ahead, write the output and format XML "
     "rows run when there are CPUs for them. 0 takes the CPUs the process "
     "may run on; 1 does everything in the dumping threads alone.",
     VAR(opt_cpus), nullptr, VAR_UINT, REQUIRED_ARG, 0, 0, 1024, 0, 1, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, NO_ARG, 0, 0, 0, 0, 0,
     nullptr}};

#undef VAR
#undef NOVAR
#undef OPT_BOOL
#undef OPT_BOOL_OPT
#undef OPT_STR
#undef OPT_STR_ACTION
#undef OPT_ACTION
#undef OPT_DISABLED

