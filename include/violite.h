// VIO: the byte stream under the packet layer. One VIO wraps one connected
// (or connecting) socket, TCP/IP or Unix-domain, behind a record with an
// ordered table of operations, so that the TLS layer can replace reading,
// writing, shutdown and deletion without the packet layer noticing.
//
// Conventions: failures are reported through the result and the thread's
// errno; vio_should_retry() and vio_was_timeout() classify that errno and
// must be asked before any other system call. One VIO is used by one thread.
// Time-outs are kept in milliseconds, -1 meaning no limit; they are applied
// by passing a non-blocking flag per call and waiting in poll() only when a
// call would block, so the socket itself stays in blocking mode (a TLS VIO
// switches it to non-blocking while a time-out is set).
#ifndef VIOLITE_H
#define VIOLITE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

enum enum_vio_type {
  NO_VIO_TYPE = 0,
  VIO_TYPE_TCPIP = 1,
  VIO_TYPE_SOCKET = 2,  // Unix-domain
  VIO_TYPE_NAMEDPIPE = 3,
  VIO_TYPE_SSL = 4,
  VIO_TYPE_SHARED_MEMORY = 5,
  VIO_TYPE_LOCAL = 6,
  VIO_TYPE_PLUGIN = 7,
  FIRST_VIO_TYPE = VIO_TYPE_TCPIP,
  LAST_VIO_TYPE = VIO_TYPE_PLUGIN
};

enum enum_vio_io_event {
  VIO_IO_EVENT_READ = 0,
  VIO_IO_EVENT_WRITE = 1,
  VIO_IO_EVENT_CONNECT = 2
};

// Creation flags.
#define VIO_FLAG_LOCALHOST 1      // the peer is the local host
#define VIO_FLAG_BUFFERED_READ 2  // reads go through a read-ahead buffer

// The read-ahead buffer: large, so that a stream of small packets costs one
// system call per 256 KiB and the packet layer can take whole packets from
// it in place (vio_take_buffered) instead of copying them out.
#define VIO_READ_BUFFER_SIZE 262144
// Requests of at least this size on an empty buffer bypass it.
#define VIO_UNBUFFERED_READ_MIN_SIZE 2048
#define VIO_DESCRIPTION_SIZE 30
// A time-out of this many seconds or more means no limit.
#define VIO_MAX_TIMEOUT_SECONDS 2147484U

// The socket descriptor (with room for an instrumentation handle, which this
// program does not use).
typedef struct st_nuvra_socket {
  int fd;
} NUVRA_SOCKET;

typedef struct st_vio Vio;

// Fields in this order; the operations form the ordered table that the TLS
// layer replaces in part (viodelete, read, write, vioshutdown, has_data).
struct st_vio {
  NUVRA_SOCKET nuvra_socket;      // descriptor -1 after shutdown
  bool localhost;                 // from VIO_FLAG_LOCALHOST
  struct sockaddr_storage local;  // filled only on request
  struct sockaddr_storage remote;
  size_t addrLen;                 // length of remote
  enum enum_vio_type type;
  bool inactive;                  // set once the socket has been shut down
  char desc[VIO_DESCRIPTION_SIZE];  // formatted on first request
  char *read_buffer;              // VIO_READ_BUFFER_SIZE (+1) bytes, or null
  char *read_pos, *read_end;      // unread part of read_buffer
  int read_timeout;               // milliseconds, -1 no limit
  int write_timeout;

  // --- operation table, in this order ---
  // Closes (if still active) and frees the VIO.
  void (*viodelete)(Vio *);
  // The last system error number.
  int (*vioerrno)(Vio *);
  // Up to `size` bytes; 0 peer closed; -1 error or time-out.
  ssize_t (*read)(Vio *, unsigned char *buf, size_t size);
  // Up to `size` bytes (partial writes happen); -1 error or time-out.
  ssize_t (*write)(Vio *, const unsigned char *buf, size_t size);
  // Adapts the socket after a time-out change; `old_mode` tells whether both
  // time-outs were without limit before. 0 or -1.
  int (*timeout)(Vio *, unsigned int which, bool old_mode);
  int (*viokeepalive)(Vio *, bool onoff);
  int (*fastsend)(Vio *);
  // The peer's numeric address into buf (buflen bytes) and its port; false
  // on success.
  bool (*peer_addr)(Vio *, char *buf, uint16_t *port, size_t buflen);
  void (*in_addr)(Vio *, struct sockaddr_storage *);  // not set
  bool (*should_retry)(Vio *);
  bool (*was_timeout)(Vio *);
  int (*vioshutdown)(Vio *);
  bool (*is_connected)(Vio *);
  bool (*has_data)(Vio *);
  int (*io_wait)(Vio *, enum enum_vio_io_event event, int timeout_ms);
  bool (*connect)(Vio *, struct sockaddr *, socklen_t, int);  // not set
  // --- end of operation table ---

  void *ssl_arg;  // the TLS session when type is VIO_TYPE_SSL

  // --- read-ahead internals ---
  // What fills the read-ahead buffer (and serves large requests): vio_read
  // for a plain socket, vio_ssl_read for a TLS VIO.
  ssize_t (*read_unbuffered)(Vio *, unsigned char *buf, size_t size);
  // vio_take_buffered() puts a zero byte after the bytes it hands out; the
  // byte it covered waits here until the next read puts it back.
  bool char_held;
  char held_char;
};

// Creates a VIO over descriptor `sd` (connected or about to be connected).
// Both time-outs start without limit. With VIO_FLAG_BUFFERED_READ a
// read-ahead buffer is allocated (without one if that fails). Returns null
// when memory runs out; the descriptor is then not closed. The VIO owns the
// descriptor from then on: release with vio_delete (or the viodelete
// operation), which closes it.
Vio *vio_new(int sd, enum enum_vio_type type, unsigned int flags);
Vio *nuvra_socket_vio_new(NUVRA_SOCKET sd, enum enum_vio_type type,
                          unsigned int flags);

// Rebinds `vio` to a new type and descriptor (and TLS session `ssl`, or
// null), keeping its time-outs. The old descriptor is shut down if it
// differs and is still active. Returns false on success; true on failure
// with `vio` unchanged (the new descriptor is then still the caller's).
bool vio_reset(Vio *vio, enum enum_vio_type type, int sd, void *ssl,
               unsigned int flags);

// Shuts down if still active, frees the read-ahead buffer and the VIO.
// A null vio is ignored.
void vio_delete(Vio *vio);

// Reading: bytes read (at most `size`); 0 when the peer closed; -1 on error
// or time-out (errno ETIMEDOUT after a time-out).
ssize_t vio_read(Vio *vio, unsigned char *buf, size_t size);
// The same through the read-ahead buffer: unread buffered bytes are handed
// out first without touching the socket; on an empty buffer requests below
// VIO_UNBUFFERED_READ_MIN_SIZE refill it, larger ones read straight into
// `buf` (both through read_unbuffered, so also for a TLS VIO).
ssize_t vio_read_buff(Vio *vio, unsigned char *buf, size_t size);
// True while the read-ahead buffer holds unread bytes.
bool vio_buff_has_data(Vio *vio);

// In-place reading, for VIOs with a read-ahead buffer (plain or TLS). These
// count as reads: each one ends the validity of bytes taken before.
//
// The unread bytes of the read-ahead buffer, without a system call: returns
// their start and sets *count (0 when none, or when the VIO has no buffer).
unsigned char *vio_buffered(Vio *vio, size_t *count);
// Reads until at least `count` bytes are buffered; `count` must not exceed
// VIO_READ_BUFFER_SIZE. Unread bytes are moved to the buffer's start first
// when the rest would not fit behind them. Returns the number buffered (at
// least `count`); or, as a read does, 0 when the peer closed and -1 on an
// error or time-out (errno tells; bytes that did arrive stay buffered, so
// the call may simply be repeated after EINTR). Without a read-ahead buffer:
// -1 with EINVAL.
ssize_t vio_fill_buffer(Vio *vio, size_t count);
// Takes the next `count` buffered bytes (at most what vio_buffered()
// reports) in place: marks them read and returns their start. They stay
// where they are, and may be changed by the caller, until the next read of
// this VIO. A zero byte is placed right after them (the buffer has room for
// it), so that text can be used as a string; the next read restores the
// byte it covers.
unsigned char *vio_take_buffered(Vio *vio, size_t count);
// Marks the next `count` buffered bytes (at most what vio_buffered()
// reports) read, without the zero byte behind them: for a caller that
// copies them out. Where vio_buffered() showed them they stay unchanged
// until the next read of this VIO.
void vio_skip_buffered(Vio *vio, size_t count);

// Writing: bytes written (possibly fewer than `size`); -1 on error or
// time-out. Never raises SIGPIPE.
ssize_t vio_write(Vio *vio, const unsigned char *buf, size_t size);

// Sets the read (which 0) or write (which 1) time-out in seconds;
// VIO_MAX_TIMEOUT_SECONDS or more means no limit. Returns 0 or -1.
int vio_timeout(Vio *vio, unsigned int which, unsigned int timeout_sec);
// The `timeout` operation: nothing to do for a plain socket; for a TLS VIO
// the socket is made non-blocking while any time-out applies.
int vio_socket_timeout(Vio *vio, unsigned int which, bool old_mode);

// Waits for `event` at most `timeout_ms` (-1 no limit). As poll(): positive
// ready, 0 timed out (errno ETIMEDOUT), -1 error.
int vio_io_wait(Vio *vio, enum enum_vio_io_event event, int timeout_ms);

// Connects the VIO's socket to `addr`, waiting at most `timeout_ms` (-1 no
// limit). Returns false when connected; true on failure with errno set (for
// a refused or failed connection: the socket's pending error; ETIMEDOUT when
// the time ran out).
bool vio_socket_connect(Vio *vio, struct sockaddr *addr, socklen_t len,
                        int timeout_ms);

// SO_KEEPALIVE on or off. 0 or -1.
int vio_keepalive(Vio *vio, bool onoff);
// TCP_NODELAY on. 0, or -1 when it cannot be set (always on a Unix-domain
// socket; callers may ignore the result).
int vio_fastsend(Vio *vio);
// Shuts both directions down and closes the descriptor unless already
// inactive; always leaves the VIO inactive with descriptor -1. 0, or -1 when
// shutting down or closing failed.
int vio_shutdown(Vio *vio);
// True unless the peer has closed the connection (pending input counts as
// connected). False for a VIO that has been shut down.
bool vio_is_connected(Vio *vio);
// Classify errno of the last failure: EINTR, ETIMEDOUT.
bool vio_should_retry(Vio *vio);
bool vio_was_timeout(Vio *vio);
int vio_errno(Vio *vio);
// The descriptor (-1 after shutdown).
int vio_fd(Vio *vio);
// The peer's numeric address and port. False on success.
bool vio_peer_addr(Vio *vio, char *buf, uint16_t *port, size_t buflen);
// "socket (%d)" for VIO_TYPE_SOCKET, else "TCP/IP (%d)"; formatted once and
// kept in vio->desc (valid as long as the VIO).
const char *vio_description(Vio *vio);
// Display name of a type: "TCP/IP", "Socket", "Named Pipe", "SSL/TLS",
// "Shared Memory", "Internal", "Plugin"; "" for any other value.
const char *vio_type_name(enum enum_vio_type type);

// Process-wide end: forgets the TLS library's initialisation.
void vio_end(void);

// ---------------------------------------------------------------------------
// TLS variant. Defined by the TLS layer (vio/viossl*.cc); vio_reset() to
// VIO_TYPE_SSL installs vio_ssl_delete, vio_ssl_write, vio_ssl_shutdown and
// vio_ssl_has_data in place of the plain operations, and reads through
// vio_ssl_read: via the read-ahead buffer (read = vio_read_buff) when the
// flags ask for one, directly otherwise.

enum enum_ssl_init_error {
  SSL_INITERR_NOERROR = 0,
  SSL_INITERR_CERT = 1,
  SSL_INITERR_KEY = 2,
  SSL_INITERR_NOMATCH = 3,
  SSL_INITERR_BAD_PATHS = 4,
  SSL_INITERR_CIPHERS = 5,
  SSL_INITERR_MEMFAIL = 6,
  SSL_INITERR_NO_USABLE_CTX = 7,
  SSL_INITERR_DHFAIL = 8,
  SSL_TLS_VERSION_INVALID = 9,
  SSL_INITERR_LASTERR
};

struct ssl_ctx_st;
struct st_VioSSLFd {
  struct ssl_ctx_st *ssl_context;
};

void ssl_start(void);
void vio_ssl_end(void);
long process_tls_version(const char *tls_version);
// A client TLS context for the given files (any may be null) and version
// bits; null on failure with *error set. Without a CA file or directory the
// system's default trust paths are loaded. The caller owns the result and
// frees it with free_vio_ssl_connector_fd.
struct st_VioSSLFd *new_VioSSLConnectorFd(
    const char *key_file, const char *cert_file, const char *ca_file,
    const char *ca_path, const char *cipher, enum enum_ssl_init_error *error,
    const char *crl_file, const char *crl_path, const long ssl_ctx_flags);
// The same, except that without a CA file or directory the system's default
// trust paths are loaded only when load_default_trust is true. Loading them
// parses the whole system store (tens of milliseconds per connection); it
// matters only to a caller that will look at the chain's verification
// result afterwards, that is one checking the server's identity without a
// CA of its own.
struct st_VioSSLFd *new_VioSSLConnectorFd_trust(
    const char *key_file, const char *cert_file, const char *ca_file,
    const char *ca_path, const char *cipher, enum enum_ssl_init_error *error,
    const char *crl_file, const char *crl_path, const long ssl_ctx_flags,
    bool load_default_trust);
// Frees the context and the holder; null is ignored.
void free_vio_ssl_connector_fd(struct st_VioSSLFd *fd);
// Runs the client handshake over the VIO's socket; on success rebinds the
// VIO to VIO_TYPE_SSL with a read-ahead buffer of its own (answers false).
// On failure answers true with the library's error in *ssl_errno_holder and
// leaves a plain socket VIO.
bool sslconnect(struct st_VioSSLFd *ptr, Vio *vio, long timeout,
                unsigned long *ssl_errno_holder);
const char *sslGetErrString(enum enum_ssl_init_error err);
// One read of the TLS session, straight into `buf` (no read-ahead buffer).
ssize_t vio_ssl_read(Vio *vio, unsigned char *buf, size_t size);
ssize_t vio_ssl_write(Vio *vio, const unsigned char *buf, size_t size);
int vio_ssl_shutdown(Vio *vio);
void vio_ssl_delete(Vio *vio);
// True when bytes wait in the read-ahead buffer or inside the TLS session
// (decrypted, or read ahead and not yet opened).
bool vio_ssl_has_data(Vio *vio);

#endif  // VIOLITE_H
