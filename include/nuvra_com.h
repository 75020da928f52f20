// Protocol constants of the client/server protocol and the packet layer
// (`NET`) that frames, buffers, splits, joins and optionally compresses the
// packets exchanged with the server over a VIO (violite.h).
//
// Conventions: calls returning bool answer false on success and true on
// failure; reading calls return NET_PACKET_ERROR on failure. The reason of a
// transport failure is kept in NET.last_errno (NET_ERR_* below) and
// NET.error. Nothing here throws and nothing is thread-safe: one NET belongs
// to one thread.
#ifndef NUVRA_COM_H
#define NUVRA_COM_H

#include <stddef.h>
#include <stdint.h>

struct st_vio;
typedef struct st_vio Vio;

// ---------------------------------------------------------------------------
// Packet sizes.

// Largest payload of one physical packet; a payload of this size or more is
// split, and a physical packet of exactly this length means "more follows".
#define NET_MAX_PACKET_LENGTH 0xffffffUL
#define MAX_PACKET_LENGTH NET_MAX_PACKET_LENGTH
#define NET_HEADER_SIZE 4   // 3 bytes length + 1 byte sequence number
#define COMP_HEADER_SIZE 3  // extra bytes of a compressed packet's header
// Room kept behind NET.buff_end for a header written in place.
#define NET_BUFFER_RESERVE (NET_HEADER_SIZE + COMP_HEADER_SIZE)
// The buffer grows in multiples of this.
#define NET_IO_SIZE 4096
// Default NET.max_packet and largest accepted packet for new channels.
#define NET_DEFAULT_BUFFER_LENGTH 8192UL
#define NET_DEFAULT_MAX_ALLOWED_PACKET 1073741824UL
// Time-out given to new channels, in seconds (means "no limit" to the VIO).
#define NET_DEFAULT_TIMEOUT 31536000U

#define NET_ERRMSG_SIZE 512
#define NET_SQLSTATE_LENGTH 5

// Returned by the reading calls on failure (all bits set).
#define NET_PACKET_ERROR (~(unsigned long)0)
// Decoded value of the NULL marker (first byte 251) of a length-encoded
// integer (all bits set).
#define NET_NULL_LENGTH (~(unsigned long)0)
#define NULL_LENGTH NET_NULL_LENGTH

// ---------------------------------------------------------------------------
// Transport error codes kept in NET.last_errno.

#define NET_ERR_OUT_OF_MEMORY 1041     // buffer or compression buffer
#define NET_ERR_PACKET_TOO_LARGE 1153  // read packet reaches max_packet_size
#define NET_ERR_UNCOMPRESS 1157        // compressed packet cannot be inflated
#define NET_ERR_READ 1158              // read failed, or peer closed
#define NET_ERR_READ_TIMEOUT 1159
#define NET_ERR_WRITE 1160
#define NET_ERR_WRITE_TIMEOUT 1161

// Values of NET.error.
#define NET_ERROR_NONE 0
#define NET_ERROR_SOFT 1    // packet too large / buffer growth failed
#define NET_ERROR_FATAL 2   // connection unusable; every send fails at once

// Values of NET.reading_or_writing.
#define NET_IDLE 0
#define NET_READING 1
#define NET_WRITING 2

// ---------------------------------------------------------------------------
// The packet channel, embedded at the start of every connection handle.

typedef struct st_net {
  Vio *vio;                    // transport; none: writes do nothing
  unsigned char *buff;         // packet buffer, owned: max_packet + 7 bytes
  unsigned char *buff_end;     // buff + max_packet
  unsigned char *write_pos;    // end of buffered, not yet sent output
  unsigned char *read_pos;     // payload of the packet last read
  int fd;                      // copy of the VIO's descriptor
  unsigned long remain_in_buf; // compressed reading: unread inflated bytes
  unsigned long length;        // not used by the client
  unsigned long buf_length;    // compressed reading: inflated bytes held
  unsigned long where_b;       // offset in buff of the next physical packet
  unsigned long max_packet;    // buffer capacity (excluding the reserve)
  unsigned long max_packet_size;  // largest logical packet accepted on reading
  uint32_t pkt_nr;             // next sequence number (low 8 bits on the wire)
  uint32_t compress_pkt_nr;    // next sequence number of compressed packets
  uint32_t write_timeout;      // seconds
  uint32_t read_timeout;       // seconds
  uint32_t retry_count;        // 1; interrupted calls are retried regardless
  int fcntl;                   // not used by the client
  unsigned int *return_status; // none; not used by the client
  unsigned char reading_or_writing;  // NET_IDLE, NET_READING, NET_WRITING
  char save_char;              // compressed reading: byte under the last zero
  bool compress;               // packets travel compressed
  uint32_t last_errno;         // NET_ERR_* of the last failure, 0 none
  unsigned char error;         // NET_ERROR_NONE, _SOFT or _FATAL
  char last_error[NET_ERRMSG_SIZE];     // set by the client library
  char sqlstate[NET_SQLSTATE_LENGTH + 1];  // set by the client library
  void *extension;             // not used by the transport
  // Beyond the fields above, the packet layer's own:
  struct vq_codec *codec;      // compression state; made on first use, owned
} NET;

// ---------------------------------------------------------------------------
// Packet-layer calls.

// Prepares `net` over `vio` (which may be null: then writes do nothing).
// Calls vq_net_local_init() for the size limits and time-outs, allocates the
// buffer (max_packet + 7 bytes), clears all state, copies the VIO's
// descriptor and switches the VIO to low-latency sending. Does not take
// ownership of `vio`. Returns false on success, true when the buffer cannot
// be allocated (nothing to release then).
bool vq_net_init(NET *net, Vio *vio);

// Sets max_packet, max_packet_size, the time-outs and retry_count from the
// client's process-wide settings. Defined by the client library (it owns
// those settings); the packet layer carries a fallback with the built-in
// defaults (NET_DEFAULT_*) for programs linked without it.
void vq_net_local_init(NET *net);

// Frees the buffer (and the compression state). The VIO is not touched. Safe
// to call twice.
void net_end(NET *net);

// Resets both sequence numbers to 0 and discards buffered output.
// `check_buffer` is ignored.
void net_clear(NET *net, bool check_buffer);

// Grows the buffer so that `length` bytes fit (rounded up to NET_IO_SIZE).
// Fails (true) with error 1 and last_errno 1153 when `length` is not below
// max_packet_size, or 1041 when memory runs out; the old buffer then stays.
// Resets write_pos, so never call it with output buffered.
bool net_realloc(NET *net, size_t length);

// Buffers `len` bytes of `packet` as one logical packet (split into physical
// packets of at most NET_MAX_PACKET_LENGTH bytes), sending whatever no
// longer fits. Does not flush. Returns false on success, true when a send
// failed (see net_flush).
bool vq_net_write(NET *net, const unsigned char *packet, size_t len);

// Sends one request: the command byte, `header` (head_len bytes) and
// `packet` (len bytes) as one logical packet, then flushes. Either pointer
// may be null when its length is 0. Returns false on success.
bool net_write_command(NET *net, unsigned char command,
                       const unsigned char *header, size_t head_len,
                       const unsigned char *packet, size_t len);

// Sends all buffered output. Returns false on success; on failure error is 2
// and last_errno NET_ERR_WRITE, NET_ERR_WRITE_TIMEOUT or
// NET_ERR_OUT_OF_MEMORY. Once error is 2 every send fails at once.
bool net_flush(NET *net);

// Reads one logical packet. Returns its payload length (0 for an empty
// packet) with read_pos at the payload, which lies inside the NET buffer or
// (taken in place) inside the VIO's read-ahead buffer, is followed by a zero
// byte and stays valid until the next read, write or net_end on this NET;
// the caller may change the payload's bytes and the zero after it. On failure returns NET_PACKET_ERROR: a sequence number
// out of order leaves error and last_errno untouched; otherwise last_errno
// tells NET_ERR_READ (also: peer closed), NET_ERR_READ_TIMEOUT,
// NET_ERR_PACKET_TOO_LARGE, NET_ERR_OUT_OF_MEMORY or NET_ERR_UNCOMPRESS.
unsigned long vq_net_read(NET *net);

// For a reader that copies packets out, many to a call of its own: the
// next packet when it is an ordinary one that the VIO's read-ahead buffer
// of an uncompressed channel already holds whole (not empty, not split,
// within the NET buffer's size, its sequence number the next one).
// vq_net_held_packet answers its payload length and start (*payload; no
// zero byte behind it) without changing anything, or 0 for any other
// packet, which vq_net_read then reads (and reports on) as usual.
// vq_net_skip_held_packet(net, len), right after a non-zero answer, counts
// it read as vq_net_read would have; the payload stays where it was shown
// until the next read on this NET.
size_t vq_net_held_packet(NET *net, const unsigned char **payload);
void vq_net_skip_held_packet(NET *net, size_t len);

// Store the time-out (seconds) and pass it on to the VIO if there is one.
void vq_net_set_read_timeout(NET *net, unsigned int timeout);
void vq_net_set_write_timeout(NET *net, unsigned int timeout);

// ---------------------------------------------------------------------------
// Length-encoded integers and strings inside payloads.
//
// First byte 0..250: the value itself; 251: the NULL marker; 252: 2 more
// bytes; 253: 3 more bytes; 254 (and 255): 8 more bytes. All little-endian.
// The decoders advance `*packet` past the encoding and do not check the
// packet's end: callers check that net_field_length_size() bytes are there.

// The value; NET_NULL_LENGTH for the NULL marker. For first byte 254 only
// the low 4 of the 8 bytes are taken.
unsigned long net_field_length(unsigned char **packet);

// The full 64-bit value; NET_NULL_LENGTH (all bits set) for the NULL marker.
uint64_t net_field_length_ll(unsigned char **packet);

// As net_field_length, but a value above `max_length` is returned as
// `max_length`; the NULL marker still gives NET_NULL_LENGTH.
unsigned long net_field_length_checked(unsigned char **packet,
                                       unsigned long max_length);

// Size of the encoding that starts with the byte at `pos`: 1 for first bytes
// up to 251, 3 for 252, 4 for 253, 9 otherwise.
unsigned int net_field_length_size(const unsigned char *pos);

// Writes the shortest encoding of `length` at `pkg` (at most 9 bytes) and
// returns the position after it.
unsigned char *net_store_length(unsigned char *pkg, uint64_t length);

// Size net_store_length() needs for `length`: 1, 3, 4 or 9.
unsigned int net_length_size(uint64_t length);

// ---------------------------------------------------------------------------
// Command codes: the first payload byte of every request.

enum enum_server_command {
  COM_SLEEP = 0,
  COM_QUIT = 1,
  COM_INIT_DB = 2,
  COM_QUERY = 3,
  COM_FIELD_LIST = 4,
  COM_CREATE_DB = 5,
  COM_DROP_DB = 6,
  COM_REFRESH = 7,
  COM_SHUTDOWN = 8,
  COM_STATISTICS = 9,
  COM_PROCESS_INFO = 10,
  COM_CONNECT = 11,
  COM_PROCESS_KILL = 12,
  COM_DEBUG = 13,
  COM_PING = 14,
  COM_TIME = 15,
  COM_DELAYED_INSERT = 16,
  COM_CHANGE_USER = 17,
  COM_BINLOG_DUMP = 18,
  COM_TABLE_DUMP = 19,
  COM_CONNECT_OUT = 20,
  COM_REGISTER_SLAVE = 21,
  COM_STMT_PREPARE = 22,
  COM_STMT_EXECUTE = 23,
  COM_STMT_SEND_LONG_DATA = 24,
  COM_STMT_CLOSE = 25,
  COM_STMT_RESET = 26,
  COM_SET_OPTION = 27,
  COM_STMT_FETCH = 28,
  COM_DAEMON = 29,
  COM_BINLOG_DUMP_GTID = 30,
  COM_RESET_CONNECTION = 31,
  COM_END = 32  // count of codes, never sent
};

// ---------------------------------------------------------------------------
// Capability bits (greeting, server_capabilities, client_flag).

#define CAP_FOUND_ROWS 0x2UL
#define CAP_LONG_COLUMN_FLAGS 0x4UL
#define CAP_CONNECT_WITH_DB 0x8UL
#define CAP_COMPRESS 0x20UL
#define CAP_LOCAL_FILES 0x80UL
#define CAP_NEW_PROTOCOL 0x200UL
#define CAP_INTERACTIVE 0x400UL
#define CAP_TLS 0x800UL
#define CAP_MULTI_STATEMENTS 0x10000UL
#define CAP_MULTI_RESULTS 0x20000UL
#define CAP_PLUGIN_AUTH 0x80000UL
#define CAP_CONNECT_ATTRS 0x100000UL
#define CAP_LENENC_AUTH_DATA 0x200000UL
#define CAP_EXPIRED_PASSWORDS 0x400000UL
#define CAP_SESSION_TRACK 0x800000UL
#define CAP_OK_INSTEAD_OF_EOF 0x1000000UL
#define CAP_VERIFY_SERVER_CERT 0x40000000UL
#define CAP_REMEMBER_OPTIONS 0x80000000UL

// Bits always requested: 0x1, 0x4, 0x200, 0x2000, 0x8000, 0x20000, 0x40000,
// 0x80000, 0x100000, 0x200000, 0x800000 and 0x1000000.
#define DEFAULT_CAPABILITIES 0x1BEA205UL

// ---------------------------------------------------------------------------
// Server status bits (server_status).

#define SRV_IN_TRANS 0x1U
#define SRV_AUTOCOMMIT 0x2U
#define SRV_MORE_RESULTS 0x8U
#define SRV_NO_BACKSLASH_ESCAPES 0x200U
#define SRV_STATE_CHANGED 0x4000U

// ---------------------------------------------------------------------------
// Column types and column flags.

enum enum_field_types {
  NUVRA_TYPE_DECIMAL = 0,
  NUVRA_TYPE_TINY = 1,
  NUVRA_TYPE_SHORT = 2,
  NUVRA_TYPE_LONG = 3,
  NUVRA_TYPE_FLOAT = 4,
  NUVRA_TYPE_DOUBLE = 5,
  NUVRA_TYPE_NULL = 6,
  NUVRA_TYPE_TIMESTAMP = 7,
  NUVRA_TYPE_LONGLONG = 8,
  NUVRA_TYPE_INT24 = 9,
  NUVRA_TYPE_DATE = 10,
  NUVRA_TYPE_TIME = 11,
  NUVRA_TYPE_DATETIME = 12,
  NUVRA_TYPE_YEAR = 13,
  NUVRA_TYPE_NEWDATE = 14,
  NUVRA_TYPE_VARCHAR = 15,
  NUVRA_TYPE_BIT = 16,
  NUVRA_TYPE_TIMESTAMP2 = 17,
  NUVRA_TYPE_DATETIME2 = 18,
  NUVRA_TYPE_TIME2 = 19,
  NUVRA_TYPE_JSON = 245,
  NUVRA_TYPE_NEWDECIMAL = 246,
  NUVRA_TYPE_ENUM = 247,
  NUVRA_TYPE_SET = 248,
  NUVRA_TYPE_TINY_BLOB = 249,
  NUVRA_TYPE_MEDIUM_BLOB = 250,
  NUVRA_TYPE_LONG_BLOB = 251,
  NUVRA_TYPE_BLOB = 252,
  NUVRA_TYPE_VAR_STRING = 253,
  NUVRA_TYPE_STRING = 254,
  NUVRA_TYPE_GEOMETRY = 255
};

// Set by the client library in NUVRA_FIELD.flags for numeric column types
// (above the server's 16 flag bits it passes on unchanged).
#define COLUMN_NUMERIC_FLAG 0x8000

// True for the types that get COLUMN_NUMERIC_FLAG: every type up to
// NUVRA_TYPE_INT24 except NUVRA_TYPE_TIMESTAMP, plus NUVRA_TYPE_YEAR and
// NUVRA_TYPE_NEWDECIMAL.
static inline bool nuvra_is_num_type(enum enum_field_types t) {
  return (t <= NUVRA_TYPE_INT24 && t != NUVRA_TYPE_TIMESTAMP) ||
         t == NUVRA_TYPE_YEAR || t == NUVRA_TYPE_NEWDECIMAL;
}

#endif  // NUVRA_COM_H
