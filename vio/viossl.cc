// TLS sessions over a VIO: the client handshake, and the read, write,
// shutdown and delete operations of a TLS VIO.

#include "violite.h"

#include <fcntl.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>

namespace {

// Maps the library's verdict on a failed call to the system error the packet
// layer classifies.
void set_errno_from_ssl_error(int ssl_error) {
  switch (ssl_error) {
    case SSL_ERROR_SSL:
      errno = EPROTO;
      break;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      errno = EAGAIN;
      break;
    case SSL_ERROR_ZERO_RETURN:
      errno = ECONNRESET;
      break;
    default:  // X509 look-up, system call: errno already tells
      break;
  }
}

// After a call wished to read or write: waits for the socket with the
// matching time-out. True when the call may be repeated; false on a time-out
// (errno ETIMEDOUT) or a wait error.
bool wait_for_io(Vio *vio, int ssl_error) {
  bool want_read = ssl_error == SSL_ERROR_WANT_READ;
  int ret = vio_io_wait(vio, want_read ? VIO_IO_EVENT_READ : VIO_IO_EVENT_WRITE,
                        want_read ? vio->read_timeout : vio->write_timeout);
  return ret > 0;
}

// Runs one read or write call of the library until it transfers something,
// the session ends, or it fails.
template <typename Call>
ssize_t ssl_io(Vio *vio, Call call) {
  SSL *ssl = static_cast<SSL *>(vio->ssl_arg);
  if (ssl == nullptr) {
    errno = ENOTCONN;
    return -1;
  }
  for (;;) {
    int ret = call(ssl);
    if (ret >= 0) return ret;
    int ssl_error = SSL_get_error(ssl, ret);
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) {
      if (!wait_for_io(vio, ssl_error)) return -1;
      continue;
    }
    ERR_clear_error();
    set_errno_from_ssl_error(ssl_error);
    return -1;
  }
}

// The library takes an int; larger requests are served in part, which every
// caller handles anyway.
int clamp_size(size_t size) {
  return size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// Non-blocking mode while the handshake runs, so that the VIO's time-outs
// bound it; restored afterwards. Returns the descriptor flags to restore, or
// -1 when nothing was changed.
int handshake_io_mode(Vio *vio) {
  if (vio->read_timeout < 0 && vio->write_timeout < 0) return -1;
  int fd = vio->nuvra_socket.fd;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return -1;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  return flags;
}

void restore_io_mode(Vio *vio, int flags) {
  if (flags < 0) return;
  int saved = errno;
  (void)fcntl(vio->nuvra_socket.fd, F_SETFL, flags);
  errno = saved;
}

}  // namespace

bool sslconnect(struct st_VioSSLFd *ptr, Vio *vio, long /*timeout*/,
                unsigned long *ssl_errno_holder) {
  unsigned long dummy = 0;
  if (ssl_errno_holder == nullptr) ssl_errno_holder = &dummy;
  *ssl_errno_holder = 0;
  if (ptr == nullptr || ptr->ssl_context == nullptr || vio == nullptr) {
    errno = EINVAL;
    return true;
  }

  SSL *ssl = SSL_new(ptr->ssl_context);
  if (ssl == nullptr) {
    *ssl_errno_holder = ERR_get_error();
    ERR_clear_error();
    return true;
  }
  SSL_clear(ssl);
  int fd = vio->nuvra_socket.fd;
  if (SSL_set_fd(ssl, fd) != 1) {
    *ssl_errno_holder = ERR_get_error();
    ERR_clear_error();
    SSL_free(ssl);
    return true;
  }
  SSL_set_options(ssl, SSL_OP_NO_COMPRESSION);
  // Let the library take whatever the socket holds in one read instead of
  // reading each record's header and body separately: with rows streaming
  // in, that halves the system calls and then some. Its record buffer stays
  // at the default size (one record and a little): before each record the
  // library moves what is left in that buffer to its front, so a large one
  // costs more in copying than it saves in system calls.
  SSL_set_read_ahead(ssl, 1);
  vio->ssl_arg = ssl;

  int saved_flags = handshake_io_mode(vio);
  bool failed = false;
  for (;;) {
    int ret = SSL_connect(ssl);
    if (ret == 1) break;
    int ssl_error = SSL_get_error(ssl, ret);
    if (ssl_error == SSL_ERROR_WANT_READ || ssl_error == SSL_ERROR_WANT_WRITE) {
      *ssl_errno_holder = static_cast<unsigned long>(ssl_error);
      if (wait_for_io(vio, ssl_error)) continue;
      failed = true;
      break;
    }
    // The queued library error names the cause ("certificate verify
    // failed"); the bare verdict is kept only when nothing was queued.
    unsigned long queued = ERR_get_error();
    ERR_clear_error();
    set_errno_from_ssl_error(ssl_error);
    *ssl_errno_holder = queued ? queued : static_cast<unsigned long>(ssl_error);
    failed = true;
    break;
  }
  restore_io_mode(vio, saved_flags);

  // The TLS VIO reads through a read-ahead buffer of its own, as a plain
  // one does: a packet's header and body then cost one library call
  // between them, not one each.
  if (!failed && !vio_reset(vio, VIO_TYPE_SSL, fd, ssl, VIO_FLAG_BUFFERED_READ)) {
    *ssl_errno_holder = 0;
    return false;
  }
  SSL_free(ssl);
  vio->ssl_arg = nullptr;
  return true;
}

ssize_t vio_ssl_read(Vio *vio, unsigned char *buf, size_t size) {
  int n = clamp_size(size);
  return ssl_io(vio, [buf, n](SSL *ssl) { return SSL_read(ssl, buf, n); });
}

ssize_t vio_ssl_write(Vio *vio, const unsigned char *buf, size_t size) {
  int n = clamp_size(size);
  return ssl_io(vio, [buf, n](SSL *ssl) { return SSL_write(ssl, buf, n); });
}

int vio_ssl_shutdown(Vio *vio) {
  SSL *ssl = static_cast<SSL *>(vio->ssl_arg);
  if (ssl != nullptr && !vio->inactive) {
    // Quiet: nobody waits for the peer's close-notify on the way out.
    SSL_set_quiet_shutdown(ssl, 1);
    SSL_shutdown(ssl);
    ERR_clear_error();
  }
  return vio_shutdown(vio);
}

void vio_ssl_delete(Vio *vio) {
  if (vio == nullptr) return;
  if (!vio->inactive) vio_ssl_shutdown(vio);
  SSL_free(static_cast<SSL *>(vio->ssl_arg));
  vio->ssl_arg = nullptr;
  vio_delete(vio);
}

bool vio_ssl_has_data(Vio *vio) {
  if (vio_buff_has_data(vio)) return true;
  // Decrypted bytes, or records the library has read ahead but not yet
  // opened.
  SSL *ssl = static_cast<SSL *>(vio->ssl_arg);
  return ssl != nullptr && SSL_has_pending(ssl) == 1;
}
