#ifndef CLIENT_CLIENT_PRIV_H
#define CLIENT_CLIENT_PRIV_H

// Identifiers of the long options that have no short letter. The option
// engine hands them to a program's option callback; a code below 256 would be
// taken for a short option letter, so they start at 256. Codes are private to
// each program and only need to be unique within one option table; new ones
// are appended. The connection options every client program shares have
// theirs from client/common (connection_option_table.h), from 1024 up.
enum options_client {
  OPT_DEFAULT_CHARSET = 256,
  OPT_COMPACT,
  OPT_COMPATIBLE,
  OPT_DEBUG_CHECK,
  OPT_DEBUG_INFO,
  OPT_DELETE_MASTER_LOGS,
  OPT_DUMP_SLAVE,
  OPT_MASTER_DATA,
  OPT_MAX_ALLOWED_PACKET,
  OPT_NET_BUFFER_LENGTH,
  OPT_ADD_DROP_DATABASE,
  OPT_ADD_DROP_TABLE,
  OPT_ADD_LOCKS,
  OPT_ALLOW_KEYWORDS,
  OPT_APPLY_SLAVE_STATEMENTS,
  OPT_FIELDS_TERMINATED,
  OPT_FIELDS_ENCLOSED,
  OPT_FIELDS_OPT_ENCLOSED,
  OPT_FIELDS_ESCAPED,
  OPT_FLUSH_PRIVILEGES,
  OPT_HEXBLOB,
  OPT_IGNORE_ERROR,
  OPT_IGNORE_TABLE,
  OPT_INCLUDE_MASTER_HOST_PORT,
  OPT_INSERT_IGNORE,
  OPT_LINES_TERMINATED,
  OPT_LOG_ERROR,
  OPT_NO_AUTOCOMMIT,
  OPT_OPT,
  OPT_ORDER_BY_PRIMARY,
  OPT_REPLACE,
  OPT_SET_CHARSET,
  OPT_SET_GTID_PURGED,
  OPT_SINGLE_TRANSACTION,
  OPT_DUMP_DATE,
  OPT_SKIP_OPT,
  OPT_SECURE_AUTH,
  OPT_SSL_SSL,
  OPT_SSL_VERIFY_SERVER_CERT,
  OPT_TABLES,
  OPT_TRIGGERS,
  OPT_TZ_UTC,
  OPT_JOBS,
  OPT_PROGRESS,
  OPT_CPUS,
  OPT_MAX_CLIENT_OPTION
};

static_assert(OPT_MAX_CLIENT_OPTION <= 1024, "the shared connection options' codes start at 1024");

#endif
