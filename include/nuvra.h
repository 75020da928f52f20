// Public interface of the Nuvra client library: the connection handle, its
// options, connecting and logging in, commands, text result sets and the
// convenience calls around them.
//
// Conventions shared by every call below:
//  - Calls return 0 (or false) on success and non-zero on failure, or a null
//    pointer; the reason is recorded in the handle and read back with
//    nuvra_errno(), nuvra_error() and nuvra_sqlstate().  No call throws.
//  - Strings handed to the handle are copied; strings returned by the handle
//    stay owned by it (valid until the setting changes or nuvra_close()).
//  - A handle is used by one thread at a time; different handles may be used
//    by different threads at the same time (one handle per thread).  Call
//    nuvra_library_init() once before starting threads that use the library
//    (the first nuvra_init() does it too, and is safe to race, but the
//    process-wide settings below are meant to be set before threads start);
//    nuvra_library_end() runs only when no other thread uses the library.
#ifndef NUVRA_H
#define NUVRA_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "nuvra_com.h"  // NET, enum_field_types, CAP_*, SRV_*, COM_*
#include "vq_sys.h"     // MEM_ROOT

struct charset_info_st;
typedef struct charset_info_st CHARSET_INFO;

typedef uint64_t my_ulonglong;

#define NUVRA_ERRMSG_SIZE 512
#define NUVRA_SQLSTATE_LENGTH 5
#define NUVRA_SCRAMBLE_LENGTH 20
#define NUVRA_USERNAME_LENGTH 96
#define NUVRA_NAME_LEN 192
#define NUVRA_PROTOCOL_VERSION 10

// The library's version text (also sent as the "_client_version" connection
// attribute) and its number (major*10000 + minor*100 + patch).
#define NUVRA_SERVER_VERSION "1.0.0"
#define NUVRA_VERSION_ID 10000

// Set by the client for numeric column types (in NUVRA_FIELD.flags).
#ifndef COLUMN_NUMERIC_FLAG
#define COLUMN_NUMERIC_FLAG 0x8000
#endif

// SQL states used by the library.
extern const char *unknown_sqlstate;      // "HY000"
extern const char *not_error_sqlstate;    // "00000"
extern const char *cant_connect_sqlstate; // "08001"

/* ---------------------------------------------------------------------- */
/* Result sets                                                             */
/* ---------------------------------------------------------------------- */

// One column of a result.  All strings are NUL-terminated and live in the
// memory pool of the result set (or of the handle while metadata is pending).
typedef struct st_nuvra_field {
  char *name;       // column name or alias
  char *org_name;   // underlying column name
  char *table;      // table name or alias
  char *org_table;  // underlying table name
  char *db;         // database name
  char *catalog;    // catalog name
  char *def;        // default value (column lists only), else null
  unsigned long length;      // column width announced by the server
  unsigned long max_length;  // longest value in a buffered result, else 0
  unsigned int name_length;
  unsigned int org_name_length;
  unsigned int table_length;
  unsigned int org_table_length;
  unsigned int db_length;
  unsigned int catalog_length;
  unsigned int def_length;
  unsigned int flags;     // server's 16 flag bits | COLUMN_NUMERIC_FLAG
  unsigned int decimals;
  unsigned int charsetnr; // 63 is the binary set
  enum enum_field_types type;
  void *extension;
} NUVRA_FIELD;

// A row: field_count + 1 pointers.  Entry i is the NUL-terminated value of
// column i, or null for SQL NULL; the extra last entry points one past the
// NUL of the last value.  Values may contain NUL bytes: use
// nuvra_fetch_lengths() for their lengths.
typedef char **NUVRA_ROW;
typedef unsigned int NUVRA_FIELD_OFFSET;

typedef struct st_nuvra_rows {
  struct st_nuvra_rows *next;
  NUVRA_ROW data;
} NUVRA_ROWS;

typedef NUVRA_ROWS *NUVRA_ROW_OFFSET;

// All rows of a buffered result; alloc owns every node and row byte.
typedef struct st_nuvra_data {
  NUVRA_ROWS *data;
  MEM_ROOT alloc;
  my_ulonglong rows;
  unsigned int fields;
} NUVRA_DATA;

struct st_nuvra_methods;
struct st_nuvra;

typedef struct st_nuvra_res {
  my_ulonglong row_count;        // buffered: all rows; unbuffered: read so far
  NUVRA_FIELD *fields;
  NUVRA_DATA *data;              // null for an unbuffered result
  NUVRA_ROWS *data_cursor;       // next buffered row to hand out
  unsigned long *lengths;        // field_count entries
  struct st_nuvra *handle;       // unbuffered: the connection until EOF
  const struct st_nuvra_methods *methods;
  NUVRA_ROW row;                 // unbuffered row buffer (into packet buffer)
  NUVRA_ROW current_row;         // last row handed out, or null
  MEM_ROOT field_alloc;          // owns fields
  unsigned int field_count;
  unsigned int current_field;
  bool eof;                      // all rows read from the network
  bool unbuffered_fetch_cancelled;
  void *extension;
} NUVRA_RES;

/* ---------------------------------------------------------------------- */
/* Options                                                                 */
/* ---------------------------------------------------------------------- */

enum nuvra_option {
  NUVRA_OPT_CONNECT_TIMEOUT = 0,
  NUVRA_OPT_COMPRESS = 1,
  NUVRA_OPT_NAMED_PIPE = 2,
  NUVRA_INIT_COMMAND = 3,
  NUVRA_READ_DEFAULT_FILE = 4,
  NUVRA_READ_DEFAULT_GROUP = 5,
  NUVRA_SET_CHARSET_DIR = 6,
  NUVRA_SET_CHARSET_NAME = 7,
  NUVRA_OPT_LOCAL_INFILE = 8,
  NUVRA_OPT_PROTOCOL = 9,
  NUVRA_SHARED_MEMORY_BASE_NAME = 10,
  NUVRA_OPT_READ_TIMEOUT = 11,
  NUVRA_OPT_WRITE_TIMEOUT = 12,
  NUVRA_OPT_USE_RESULT = 13,
  NUVRA_OPT_USE_REMOTE_CONNECTION = 14,
  NUVRA_OPT_USE_EMBEDDED_CONNECTION = 15,
  NUVRA_OPT_GUESS_CONNECTION = 16,
  NUVRA_SET_CLIENT_IP = 17,
  NUVRA_SECURE_AUTH = 18,
  NUVRA_REPORT_DATA_TRUNCATION = 19,
  NUVRA_OPT_RECONNECT = 20,
  NUVRA_OPT_SSL_VERIFY_SERVER_CERT = 21,
  NUVRA_PLUGIN_DIR = 22,
  NUVRA_DEFAULT_AUTH = 23,
  NUVRA_OPT_BIND = 24,
  NUVRA_OPT_SSL_KEY = 25,
  NUVRA_OPT_SSL_CERT = 26,
  NUVRA_OPT_SSL_CA = 27,
  NUVRA_OPT_SSL_CAPATH = 28,
  NUVRA_OPT_SSL_CIPHER = 29,
  NUVRA_OPT_SSL_CRL = 30,
  NUVRA_OPT_SSL_CRLPATH = 31,
  NUVRA_OPT_CONNECT_ATTR_RESET = 32,
  NUVRA_OPT_CONNECT_ATTR_ADD = 33,
  NUVRA_OPT_CONNECT_ATTR_DELETE = 34,
  NUVRA_SERVER_PUBLIC_KEY = 35,
  NUVRA_ENABLE_CLEARTEXT_PLUGIN = 36,
  NUVRA_OPT_CAN_HANDLE_EXPIRED_PASSWORDS = 37,
  NUVRA_OPT_SSL_ENFORCE = 38,
  NUVRA_OPT_MAX_ALLOWED_PACKET = 39,
  NUVRA_OPT_NET_BUFFER_LENGTH = 40,
  NUVRA_OPT_TLS_VERSION = 41,
  NUVRA_OPT_SSL_MODE = 42,
  NUVRA_OPT_GET_SERVER_PUBLIC_KEY = 43
};

enum nuvra_status {
  NUVRA_STATUS_READY = 0,
  NUVRA_STATUS_GET_RESULT = 1,
  NUVRA_STATUS_USE_RESULT = 2,
  NUVRA_STATUS_STATEMENT_GET_RESULT = 3
};

enum nuvra_ssl_mode {
  SSL_MODE_DISABLED = 1,
  SSL_MODE_PREFERRED = 2,
  SSL_MODE_REQUIRED = 3,
  SSL_MODE_VERIFY_CA = 4,
  SSL_MODE_VERIFY_IDENTITY = 5
};

enum nuvra_protocol_type {
  NUVRA_PROTOCOL_DEFAULT = 0,
  NUVRA_PROTOCOL_TCP = 1,
  NUVRA_PROTOCOL_SOCKET = 2,
  NUVRA_PROTOCOL_PIPE = 3,
  NUVRA_PROTOCOL_MEMORY = 4
};

// Growable array of owned strings (the initial commands).
typedef struct st_nuvra_string_list {
  char **strs;
  unsigned int count;
  unsigned int capacity;
} NUVRA_STRING_LIST;

// Connection attributes; defined inside the library (insertion order kept,
// keys unique, compared as bytes).
struct st_nuvra_conn_attrs;

struct st_nuvra_options_extention {
  char *plugin_dir;
  char *default_auth;
  char *ssl_crl;
  char *ssl_crlpath;
  struct st_nuvra_conn_attrs *connection_attributes;
  char *server_public_key_path;
  size_t connection_attributes_length;
  bool enable_cleartext_plugin;
  bool get_server_public_key;
  char *tls_version;
  long ssl_ctx_flags;      // -1 marks an invalid tls_version list
  unsigned int ssl_mode;   // enum nuvra_ssl_mode
};

struct st_nuvra_options {
  unsigned int connect_timeout, read_timeout, write_timeout;
  unsigned int port;
  unsigned int protocol;          // enum nuvra_protocol_type
  unsigned long client_flag;      // extra capability bits asked for
  char *host, *user, *password, *unix_socket, *db;
  NUVRA_STRING_LIST *init_commands;
  char *vq_cnf_file, *vq_cnf_group;
  char *charset_dir;
  char *charset_name;
  char *ssl_key, *ssl_cert, *ssl_ca, *ssl_capath, *ssl_cipher;
  unsigned long max_allowed_packet;  // 0: the packet channel's default
  bool compress;
  enum nuvra_option methods_to_use;
  char *ci;                          // client bind address
  bool report_data_truncation;
  int (*local_infile_init)(void **, const char *, void *);
  int (*local_infile_read)(void *, char *, unsigned int);
  void (*local_infile_end)(void *);
  int (*local_infile_error)(void *, char *, unsigned int);
  void *local_infile_userdata;
  struct st_nuvra_options_extention *extension;
};

/* ---------------------------------------------------------------------- */
/* Session-state tracking lists (filled from OK packets)                   */
/* ---------------------------------------------------------------------- */

enum enum_session_state_type {
  SESSION_TRACK_SYSTEM_VARIABLES = 0,
  SESSION_TRACK_SCHEMA = 1,
  SESSION_TRACK_STATE_CHANGE = 2,
  SESSION_TRACK_GTIDS = 3,
  SESSION_TRACK_TRANSACTION_CHARACTERISTICS = 4,
  SESSION_TRACK_TRANSACTION_STATE = 5
};
#define SESSION_TRACK_BEGIN SESSION_TRACK_SYSTEM_VARIABLES
#define SESSION_TRACK_END SESSION_TRACK_TRANSACTION_STATE

typedef struct st_nuvra_lex_string {
  char *str;
  size_t length;
} NUVRA_LEX_STRING;

struct st_session_track_list_node {
  struct st_session_track_list_node *next;
  NUVRA_LEX_STRING *data;
};

struct st_session_track_info_node {
  struct st_session_track_list_node *head_node;
  struct st_session_track_list_node *current_node;
};

struct st_session_track_info {
  struct st_session_track_info_node info_list[SESSION_TRACK_END + 1];
};

struct st_receive_ahead;

struct st_nuvra_extension {
  void *trace_data;
  struct st_session_track_info state_change;
  struct st_receive_ahead *receive_ahead;  // see nuvra_receive_ahead; owned
};

/* ---------------------------------------------------------------------- */
/* The connection handle                                                   */
/* ---------------------------------------------------------------------- */

struct st_nuvra_stmt;

typedef struct st_nuvra {
  NET net;                 // packet channel; holds last_errno/last_error/sqlstate
  unsigned char *connector_fd;  // TLS connector (st_VioSSLFd), owned
  char *host, *user, *passwd, *unix_socket, *server_version, *host_info;
  char *info;              // text of the last OK packet (in packet buffer)
  char *db;
  const CHARSET_INFO *charset;
  NUVRA_FIELD *fields;
  MEM_ROOT field_alloc;
  my_ulonglong affected_rows;
  my_ulonglong insert_id;
  unsigned long thread_id;
  unsigned long packet_length;
  unsigned int port;
  unsigned long client_flag, server_capabilities;
  unsigned int protocol_version;
  unsigned int field_count;
  unsigned int server_status;
  unsigned int server_language;
  unsigned int warning_count;
  struct st_nuvra_options options;
  enum nuvra_status status;
  bool free_me;
  bool reconnect;
  char scramble[NUVRA_SCRAMBLE_LENGTH + 1];
  struct st_nuvra_stmt *stmts;    // prepared statements (none in this client)
  const struct st_nuvra_methods *methods;
  bool *unbuffered_fetch_owner;
  struct st_nuvra_extension *extension;
} NUVRA;

// Operations table through which every command and result operation goes.
typedef struct st_nuvra_methods {
  bool (*read_query_result)(NUVRA *nuvra);
  bool (*advanced_command)(NUVRA *nuvra, enum enum_server_command command,
                           const unsigned char *header, size_t header_length,
                           const unsigned char *arg, size_t arg_length,
                           bool skip_check, struct st_nuvra_stmt *stmt);
  NUVRA_DATA *(*read_rows)(NUVRA *nuvra, NUVRA_FIELD *nuvra_fields,
                           unsigned int fields);
  NUVRA_RES *(*use_result)(NUVRA *nuvra);
  void (*fetch_lengths)(unsigned long *to, NUVRA_ROW column,
                        unsigned int field_count);
  void (*flush_use_result)(NUVRA *nuvra, bool flush_all_results);
  int (*read_change_user_result)(NUVRA *nuvra);
  NUVRA_FIELD *(*list_fields)(NUVRA *nuvra);
  bool (*read_prepare_result)(NUVRA *nuvra, struct st_nuvra_stmt *stmt);
  int (*stmt_execute)(struct st_nuvra_stmt *stmt);
  int (*read_binary_rows)(struct st_nuvra_stmt *stmt);
  int (*unbuffered_fetch)(NUVRA *nuvra, char **row);
  void (*free_embedded_thd)(NUVRA *nuvra);
  const char *(*read_statistics)(NUVRA *nuvra);
  bool (*next_result)(NUVRA *nuvra);
  int (*read_rows_from_cursor)(struct st_nuvra_stmt *stmt);
  void (*free_rows)(NUVRA_DATA *cur);
} NUVRA_METHODS;

/* ---------------------------------------------------------------------- */
/* Process-wide state                                                      */
/* ---------------------------------------------------------------------- */

// Defaults of every new packet channel; read and set them with
// nuvra_get_option/nuvra_options and a null handle (safe from any thread).
extern unsigned long g_max_allowed_packet;   // 1073741824
extern unsigned long g_net_buffer_length;    // 8192
// Set by library init, then only read.
extern unsigned int nuvra_port;              // 0 until library init
extern char *nuvra_unix_port;                // null until library init
// The error of a call that has no handle (nuvra_init running out of memory,
// nuvra_load_plugin with a null handle): one per thread, so threads do not
// see each other's.  Initialized statically (constinit), so no thread pays
// for a first-use check.
extern constinit thread_local unsigned int nuvra_server_last_errno;
extern constinit thread_local char nuvra_server_last_error[NUVRA_ERRMSG_SIZE];
extern bool libnuvra_cleartext_plugin_enabled;

/* ---------------------------------------------------------------------- */
/* Library and handle lifecycle                                            */
/* ---------------------------------------------------------------------- */

// Initializes the library once per process (error texts, plug-in registry,
// TLS library, default port and socket, SIGPIPE ignored).  Arguments are
// ignored.  0 on success.  Calls after the first return 0 at once; calls
// racing with the first wait for it.
int nuvra_server_init(int argc, char **argv, char **groups);
// Undoes nuvra_server_init().  No other thread may be using the library.
void nuvra_server_end(void);
#define nuvra_library_init nuvra_server_init
#define nuvra_library_end nuvra_server_end

// Initializes *h (zeroed first) or, when h is null, allocates a handle that
// nuvra_close() frees.  Returns the handle, or null with error 2008 in the
// process-wide error.
NUVRA *nuvra_init(NUVRA *h);

// Sets an option (see enum nuvra_option).  Strings are copied.  Returns 0,
// or 1 for an unknown code or a refused value.  Only
// NUVRA_OPT_MAX_ALLOWED_PACKET and NUVRA_OPT_NET_BUFFER_LENGTH accept a null
// handle (they then change the process-wide defaults).
int nuvra_options(NUVRA *h, enum nuvra_option option, const void *arg);
// Only NUVRA_OPT_CONNECT_ATTR_ADD: adds the attribute key=value.  Errors:
// 2034 (empty key, total over 65536 bytes), 2008, 2060 (duplicate key).
int nuvra_options4(NUVRA *h, enum nuvra_option option, const void *key,
                   const void *value);
// Writes the option's current value to *arg (unsigned int, bool, unsigned
// long or const char* owned by the handle).  0, or 1 when arg is null or
// the code cannot be read.  Codes 39 and 40 accept a null handle.
int nuvra_get_option(const NUVRA *h, enum nuvra_option option, const void *arg);
// Sets the five TLS file settings (each may be null).  0 when all succeed.
bool nuvra_ssl_set(NUVRA *h, const char *key, const char *cert,
                   const char *ca, const char *capath, const char *cipher);
// Name of the cipher of the TLS session, or null without TLS.
const char *nuvra_get_ssl_cipher(NUVRA *h);

// Reads client settings from option files into *options.
void nuvra_read_default_options(struct st_nuvra_options *options,
                                const char *filename, const char *group);

// Connects and logs in.  Missing arguments come from the handle's settings
// and the environment.  Returns h, or null with the error in h; a failed
// connect frees the settings unless CAP_REMEMBER_OPTIONS is in client_flag.
NUVRA *nuvra_real_connect(NUVRA *h, const char *host, const char *user,
                          const char *passwd, const char *db,
                          unsigned int port, const char *unix_socket,
                          unsigned long client_flag);
// Sends COM_QUIT (if connected) and releases everything; a null h is ignored.
void nuvra_close(NUVRA *h);
// Interrupts the connection of h from another thread: its socket is shut
// down in both directions (the descriptor stays open until nuvra_close), so
// that a statement running on h, or the next one, fails with a lost
// connection instead of waiting for the server. The one call that may run
// while another thread uses h, also when h's connection ends meanwhile (a
// failed command releases it: the two take turns); the handle itself must
// stay alive, and nuvra_reconnect and connecting must not run at the same
// time. 0, or 1 when h has no connection or the shutdown failed.
int nuvra_interrupt_connection(NUVRA *h);
// Reconnects a broken connection when h->reconnect is on.  0 or 1 (2006).
bool nuvra_reconnect(NUVRA *h);
// Changes the default database (COM_INIT_DB).  0 on success.
int nuvra_select_db(NUVRA *h, const char *db);
// Changes the connection character set ("SET NAMES").  Returns
// nuvra_errno(h) (0 = success).
int nuvra_set_character_set(NUVRA *h, const char *csname);

/* ---------------------------------------------------------------------- */
/* Errors                                                                  */
/* ---------------------------------------------------------------------- */

// Last error of h (or of the last operation without a handle when h is
// null).  0 and "" mean no error.  The texts are owned by the handle.
unsigned int nuvra_errno(NUVRA *h);
const char *nuvra_error(NUVRA *h);
// SQL state of the last error; "08001" for a null handle.
const char *nuvra_sqlstate(NUVRA *h);

/* ---------------------------------------------------------------------- */
/* Commands and results                                                    */
/* ---------------------------------------------------------------------- */

// Sends COM_QUERY without waiting for the reply.  0 or 1.
int nuvra_send_query(NUVRA *h, const char *q, unsigned long length);
// Sends a statement and reads the reply header.  0 or 1 (error in h).
// A new command is refused with 2014 while a result is pending.
int nuvra_real_query(NUVRA *h, const char *q, unsigned long length);
int nuvra_query(NUVRA *h, const char *q);
bool nuvra_read_query_result(NUVRA *h);

// Reads all rows of the pending result into memory.  Null when there is no
// result (error 0) or on failure (error in h).  The caller frees the result
// with nuvra_free_result(); rows stay valid until then.
NUVRA_RES *nuvra_store_result(NUVRA *h);
// Starts a row-by-row read; rows come from nuvra_fetch_row() and their
// values point into the packet buffer, valid until the next read on h.
// The handle refuses other commands until the rows end or the result is
// freed.
NUVRA_RES *nuvra_use_result(NUVRA *h);
// Next row, or null at the end or on error (tell apart with nuvra_errno).
NUVRA_ROW nuvra_fetch_row(NUVRA_RES *res);
// Lengths of the current row's values (field_count entries, owned by res),
// or null when there is no current row.
unsigned long *nuvra_fetch_lengths(NUVRA_RES *res);
// Drains unread rows of an unbuffered result and frees everything.
void nuvra_free_result(NUVRA_RES *res);
// Receive ahead (off unless asked for). With `buffers` above 0, while a
// row-by-row result of h streams (from nuvra_use_result to its last
// packet), a reader thread of the handle reads the result's packets off the
// connection (socket reads, TLS decryption, inflation) into at most
// `buffers` buffers of 256 KiB (2 to 64; the count is clamped), so that
// nuvra_fetch_row finds them waiting. What the caller sees does not change:
// the same rows, and a lost or cut connection, a read time-out or an error
// packet surfaces at the same row with the same error. Rows stay valid as
// documented for nuvra_use_result. The reader never reads past the
// result's last packet, and it is stopped before the next command is
// written or the connection ends, so the connection is never used by two
// threads at once; a packet too large for a buffer is handed over where it
// lies, the reader waiting until the caller has moved past it. Memory: the
// buffers and one thread per handle, made on first use and kept until
// nuvra_close. 0 turns it off. Call it while no row-by-row result is open.
// Returns 0, or 1 with 2014 (a result is open) or 2008 recorded in h; a
// reader that cannot be started later (memory, threads) leaves the reading
// on the caller's thread.
int nuvra_receive_ahead(NUVRA *h, unsigned int buffers);
// Rows taken in one piece, for another thread to parse and use (see
// nuvra_take_rows). The bytes are the handle's; the fields are to be read
// only.
typedef struct st_nuvra_taken_rows {
  unsigned char *start;      // the rows' packets, in the receiving buffer
  size_t size;               // bytes from start
  unsigned long count;       // rows
  unsigned int field_count;  // values per row
  void *hold;                // the buffer, until nuvra_release_rows
} NUVRA_TAKEN_ROWS;
// With receive ahead on, while a row-by-row result of h streams: takes the
// rows that follow in the buffer the last fetched row came from, up to
// max_rows, as long as each is an ordinary, whole row of the result's
// field count (the next end, error or malformed packet, or a packet too
// large for a buffer, is left for nuvra_fetch_row, which reports it as
// usual; so are the rows received before the first call on this result,
// which starts the receiving thread's marking of rows). The rows taken count as fetched: nuvra_fetch_row goes on after
// them, and nuvra_fetch_lengths has nothing for them. Returns the number
// taken (also in rows->count); 0 when none, with *rows cleared.
// Ownership: the rows' bytes stay valid, and nobody else reads or writes
// them, until nuvra_release_rows(h, rows); until then the buffer is not
// reused (the reader waits for another), so hold fewer pieces than the
// buffers given to nuvra_receive_ahead: the reader needs one to fill, and
// with every buffer held a fetch on h waits forever. Every taken piece must be released on the caller's thread
// before h is closed or receive ahead is turned off or resized; a free of
// the result does not release them.
unsigned long nuvra_take_rows(NUVRA_RES *res, unsigned long max_rows, NUVRA_TAKEN_ROWS *rows);
// Reads the row at *cursor (0 for the first) of a taken piece into row and
// lengths (field_count values and, as nuvra_fetch_row gives them, row[n]
// past the last value; each value followed by a zero byte, written in
// place), and moves *cursor to the next row. Returns 0, or 1 past the last
// row. Touches nothing but the piece: any thread may call it, one at a
// time per piece.
int nuvra_taken_row(NUVRA_TAKEN_ROWS *rows, size_t *cursor, NUVRA_ROW row, unsigned long *lengths);
// Gives a taken piece's buffer back (null hold: nothing to do) and clears
// *rows. On the thread that took it.
void nuvra_release_rows(NUVRA *h, NUVRA_TAKEN_ROWS *rows);
// 0 next result read, 1 error, -1 no more results.
int nuvra_next_result(NUVRA *h);
bool nuvra_more_results(NUVRA *h);

// Column records, owned by res and valid until nuvra_free_result().
// nuvra_fetch_field: the column at the field cursor, which then advances;
// null past the last one.  nuvra_fetch_field_direct: column `fieldnr`
// (not range-checked).  nuvra_field_seek sets the cursor (not
// range-checked) and returns the previous one; nuvra_field_tell reads it.
NUVRA_FIELD *nuvra_fetch_field(NUVRA_RES *res);
NUVRA_FIELD *nuvra_fetch_fields(NUVRA_RES *res);
NUVRA_FIELD *nuvra_fetch_field_direct(NUVRA_RES *res, unsigned int fieldnr);
NUVRA_FIELD_OFFSET nuvra_field_seek(NUVRA_RES *res, NUVRA_FIELD_OFFSET offset);
NUVRA_FIELD_OFFSET nuvra_field_tell(NUVRA_RES *res);
// Buffered results: the next nuvra_fetch_row() returns row `offset`
// (counted from 0; past the end: none) and there is no current row.  On a
// row-by-row result no row is left to fetch.
void nuvra_data_seek(NUVRA_RES *res, my_ulonglong offset);
// Set / read the buffered row cursor (a node of res->data) directly; the
// current row is left as it is.  nuvra_row_seek returns the previous cursor.
NUVRA_ROW_OFFSET nuvra_row_seek(NUVRA_RES *res, NUVRA_ROW_OFFSET offset);
NUVRA_ROW_OFFSET nuvra_row_tell(NUVRA_RES *res);
// Rows (all of a buffered result, read so far of a row-by-row one),
// columns, and whether every row has been read from the network.
my_ulonglong nuvra_num_rows(NUVRA_RES *res);
unsigned int nuvra_num_fields(NUVRA_RES *res);
bool nuvra_eof(NUVRA_RES *res);

// The handle's view of the last statement: columns of the pending result,
// affected rows (all ones while a command is under way or after an error),
// last generated id, warnings, the connection id from the greeting.
unsigned int nuvra_field_count(NUVRA *h);
my_ulonglong nuvra_affected_rows(NUVRA *h);
my_ulonglong nuvra_insert_id(NUVRA *h);
unsigned int nuvra_warning_count(NUVRA *h);
unsigned long nuvra_thread_id(NUVRA *h);
// Message of the last OK packet, pointing into the packet buffer (valid
// until the next read on h; not always NUL-terminated at the message end
// when more data follows it), or null.
const char *nuvra_info(NUVRA *h);

// Session-state items of the last OK packet, one list per kind, each in the
// order the server sent them.  The lists are emptied by nuvra_send_query and
// by every OK packet of a server with CAP_SESSION_TRACK, so an item stays
// valid until then (or nuvra_close); the handle owns it.  Items are counted
// bytes (`length` does not include the NUL that follows them).
// SESSION_TRACK_SYSTEM_VARIABLES holds name and value as two items per
// variable.  Besides filling the lists, the handle acts on two kinds: a
// SESSION_TRACK_SCHEMA item replaces `db`, and a character_set_client value
// naming a known set replaces `charset` (and so the escaping set).
//
// get_first: 0 and the first item of list `type` (the cursor then points at
// the second), or 1 with data null and length 0 when the list is empty,
// `type` is above SESSION_TRACK_END or h is null.  get_next: 0 and the item
// at the cursor (which advances; after a parse the cursor is at the first
// item), or 1 with data null and length 0 at the end.
int nuvra_session_track_get_first(NUVRA *h, enum enum_session_state_type type,
                                  const char **data, size_t *length);
int nuvra_session_track_get_next(NUVRA *h, enum enum_session_state_type type,
                                 const char **data, size_t *length);

/* ---------------------------------------------------------------------- */
/* Escaping and convenience calls                                          */
/* ---------------------------------------------------------------------- */

// Escapes from[0..length) for a literal quoted with `quote` in the
// connection's character set; to must hold 2*length+1 bytes.  Returns the
// bytes written without the terminating NUL.
unsigned long nuvra_real_escape_string_quote(NUVRA *h, char *to,
                                             const char *from,
                                             unsigned long length, char quote);
// As above for single quotes; refused (2062, all ones) when the server does
// not treat backslash as an escape character.
unsigned long nuvra_real_escape_string(NUVRA *h, char *to, const char *from,
                                       unsigned long length);
unsigned long nuvra_escape_string(char *to, const char *from,
                                  unsigned long length);
// Writes 2*length upper-case hex digits and a NUL; returns 2*length.
unsigned long nuvra_hex_string(char *to, const char *from,
                               unsigned long length);

// "show tables" / "show databases" [like 'wild'], stored.  Null on failure.
NUVRA_RES *nuvra_list_tables(NUVRA *h, const char *wild);
NUVRA_RES *nuvra_list_dbs(NUVRA *h, const char *wild);
// COM_REFRESH with the low 8 bits of options.  0 on success.
int nuvra_refresh(NUVRA *h, unsigned int options);

const char *nuvra_get_server_info(NUVRA *h);
// major*10000 + minor*100 + patch, or 0 (error 2014) without a version.
unsigned long nuvra_get_server_version(NUVRA *h);
const char *nuvra_get_host_info(NUVRA *h);
unsigned int nuvra_get_proto_info(NUVRA *h);
const char *nuvra_get_client_info(void);
unsigned long nuvra_get_client_version(void);
const char *nuvra_character_set_name(NUVRA *h);
unsigned int nuvra_thread_safe(void);
bool nuvra_embedded(void);

// Prompts on the terminal without echo ("Enter password: " when prompt is
// null); keeps at most 79 characters.  Returns a malloc'ed string the
// caller frees with free(), or null when memory runs out.
char *get_tty_password(const char *prompt);
// The same without a terminal: the prompt goes to standard error and the
// answer is the first line of standard input (at most 79 characters kept,
// the rest of the line consumed). This is what get_tty_password does when
// there is no terminal; a program whose standard input is redirected can
// ask for it directly, so that the redirected input is what it reads. An
// empty prompt writes nothing to standard error (no prompt, no line end).
char *get_stdin_password(const char *prompt);

// Splits "user@host" definer text at the last '@' into user and host.
void parse_user(const char *user_id_str, size_t user_id_len, char *user_name,
                size_t *user_name_len, char *host_name, size_t *host_name_len);

/* ---------------------------------------------------------------------- */
/* Client plug-ins (authentication methods)                                */
/* ---------------------------------------------------------------------- */

#define NUVRA_CLIENT_PLUGIN_TYPES 4
#define NUVRA_CLIENT_AUTHENTICATION_PLUGIN 2
#define NUVRA_CLIENT_TRACE_PLUGIN 3
#define NUVRA_CLIENT_AUTHENTICATION_PLUGIN_INTERFACE_VERSION 0x0100
#define NUVRA_CLIENT_TRACE_PLUGIN_INTERFACE_VERSION 0x0100

// Result codes of an authentication method.
#define AUTH_OK (-1)                     // done; the driver reads the verdict
#define AUTH_OK_HANDSHAKE_COMPLETE (-2)  // done; final packet already read
#define AUTH_ERROR 0                     // failure (error maybe recorded)
// Any positive result is a client error code to record.

enum {
  NUVRA_VIO_INVALID = 0,
  NUVRA_VIO_TCP = 1,
  NUVRA_VIO_SOCKET = 2,
  NUVRA_VIO_PIPE = 3,
  NUVRA_VIO_MEMORY = 4
};

typedef struct st_plugin_vio_info {
  int protocol;  // NUVRA_VIO_*
  int socket;
} NUVRA_PLUGIN_VIO_INFO;

// The channel an authentication method talks through.
typedef struct st_plugin_vio {
  // Length of the next packet with *buf at its bytes (valid until the next
  // read), or -1 on failure or when the server asked to switch methods.
  int (*read_packet)(struct st_plugin_vio *vio, unsigned char **buf);
  // 0 on success, 1 on failure.
  int (*write_packet)(struct st_plugin_vio *vio, const unsigned char *packet,
                      int packet_len);
  void (*info)(struct st_plugin_vio *vio, struct st_plugin_vio_info *info);
} NUVRA_PLUGIN_VIO;

// The fields every client plug-in record starts with, in this order: the
// loader reads any plug-in through st_nuvra_client_plugin, so each record
// type spells its header with this macro to keep the layouts in step.
#define NUVRA_CLIENT_PLUGIN_HEADER                                        \
  int type;                                                               \
  unsigned int interface_version;                                         \
  const char *name;                                                       \
  const char *author;                                                     \
  const char *desc;                                                       \
  unsigned int version[3];                                                \
  const char *license;                                                    \
  void *nuvra_api;                                                        \
  int (*init)(char *errbuf, size_t errbuf_len, int argc, va_list args);   \
  int (*deinit)(void);                                                    \
  int (*options)(const char *option, const void *value);

// Common header of every client plug-in record.
struct st_nuvra_client_plugin {
  NUVRA_CLIENT_PLUGIN_HEADER
};

// An authentication method: the header, then its one entry point.
typedef struct st_nuvra_client_plugin_AUTHENTICATION {
  NUVRA_CLIENT_PLUGIN_HEADER
  int (*authenticate_user)(NUVRA_PLUGIN_VIO *vio, NUVRA *h);
} auth_plugin_t;

// The record of the plug-in `name` of type `type` (0 to 3), or null with
// error 2059 recorded in h.  Built-in methods are always found without
// touching the file system; any other name is loaded from the plug-in
// directory (nuvra_load_plugin).  The record stays valid until
// nuvra_server_end().
struct st_nuvra_client_plugin *nuvra_client_find_plugin(NUVRA *h,
                                                        const char *name,
                                                        int type);

// Loads the plug-in `name` from "<dir>/<name>.so", where dir is h's
// plugin_dir, else $LIBNUVRA_PLUGIN_DIR, else the compiled-in
// "<installation home>/lib/plugin" ("/usr/local/nuvra/lib/plugin" by default).
// The library must export its record as _nuvra_client_plugin_declaration_
// (see NUVRA_DECLARE_CLIENT_PLUGIN), with that name and, unless type is -1
// (any type), that type.  argc and the further arguments go to the
// record's init.  Returns the record (valid until nuvra_server_end()), or
// null with error 2059 in h (h may be null: then the process-wide error).
struct st_nuvra_client_plugin *nuvra_load_plugin(NUVRA *h, const char *name,
                                                 int type, int argc, ...);
struct st_nuvra_client_plugin *nuvra_load_plugin_v(NUVRA *h, const char *name,
                                                   int type, int argc,
                                                   va_list args);
// Adds a record owned by the caller, which must keep it alive until
// nuvra_server_end().  Returns it, or null with error 2059 in h (a name
// already registered for its type, an unknown type, an incompatible
// interface version, a failing init).
struct st_nuvra_client_plugin *nuvra_client_register_plugin(
    NUVRA *h, struct st_nuvra_client_plugin *plugin);
// The record's options(option, value) result, or 1 when plugin is null or
// has no options function.
int nuvra_plugin_options(struct st_nuvra_client_plugin *plugin,
                         const char *option, const void *value);

// How a plug-in library exports its record:
//   NUVRA_DECLARE_CLIENT_PLUGIN(auth_plugin_t) = { ... };
#define NUVRA_DECLARE_CLIENT_PLUGIN(record_type) \
  extern "C" record_type _nuvra_client_plugin_declaration_; \
  record_type _nuvra_client_plugin_declaration_

#endif  // NUVRA_H
