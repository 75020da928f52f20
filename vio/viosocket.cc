// Socket operations of a VIO: reading and writing with time-outs, the
// read-ahead buffer, waiting, connecting, socket options and shutdown.

#include "violite.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace {

int set_blocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted == flags) return 0;
  return fcntl(fd, F_SETFL, wanted) < 0 ? -1 : 0;
}

// Puts back the byte that vio_take_buffered() covered with a zero. Every
// read starts with it: the bytes handed out in place are given up then.
inline void restore_held_char(Vio *vio) {
  if (vio->char_held) {
    *vio->read_pos = vio->held_char;
    vio->char_held = false;
  }
}

}  // namespace

int vio_errno(Vio *) { return errno; }

bool vio_should_retry(Vio *) { return errno == EINTR; }

bool vio_was_timeout(Vio *) { return errno == ETIMEDOUT; }

int vio_io_wait(Vio *vio, enum enum_vio_io_event event, int timeout_ms) {
  struct pollfd pfd;
  pfd.fd = vio->nuvra_socket.fd;
  pfd.events = event == VIO_IO_EVENT_READ ? (POLLIN | POLLPRI) : POLLOUT;
  pfd.revents = 0;
  int ret = poll(&pfd, 1, timeout_ms);
  if (ret == 0) errno = ETIMEDOUT;
  return ret;
}

ssize_t vio_read(Vio *vio, unsigned char *buf, size_t size) {
  // With a time-out the call must not block inside recv(): the wait happens
  // in poll(), which is only reached when no data is there.
  int flags = vio->read_timeout >= 0 ? MSG_DONTWAIT : 0;
  for (;;) {
    ssize_t ret = recv(vio->nuvra_socket.fd, buf, size, flags);
    if (ret != -1) return ret;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (vio_io_wait(vio, VIO_IO_EVENT_READ, vio->read_timeout) <= 0) return -1;
  }
}

ssize_t vio_read_buff(Vio *vio, unsigned char *buf, size_t size) {
  restore_held_char(vio);
  if (vio->read_pos < vio->read_end) {
    size_t n = std::min(size, static_cast<size_t>(vio->read_end - vio->read_pos));
    memcpy(buf, vio->read_pos, n);
    vio->read_pos += n;
    return static_cast<ssize_t>(n);
  }
  if (size >= VIO_UNBUFFERED_READ_MIN_SIZE) return vio->read_unbuffered(vio, buf, size);

  ssize_t got = vio->read_unbuffered(
      vio, reinterpret_cast<unsigned char *>(vio->read_buffer), VIO_READ_BUFFER_SIZE);
  if (got <= 0) return got;
  size_t n = std::min(size, static_cast<size_t>(got));
  memcpy(buf, vio->read_buffer, n);
  vio->read_pos = vio->read_buffer + n;
  vio->read_end = vio->read_buffer + got;
  return static_cast<ssize_t>(n);
}

bool vio_buff_has_data(Vio *vio) { return vio->read_pos != vio->read_end; }

unsigned char *vio_buffered(Vio *vio, size_t *count) {
  restore_held_char(vio);
  *count = static_cast<size_t>(vio->read_end - vio->read_pos);
  return reinterpret_cast<unsigned char *>(vio->read_pos);
}

ssize_t vio_fill_buffer(Vio *vio, size_t count) {
  if (vio->read_buffer == nullptr || count > VIO_READ_BUFFER_SIZE) {
    errno = EINVAL;
    return -1;
  }
  restore_held_char(vio);
  size_t have = static_cast<size_t>(vio->read_end - vio->read_pos);
  if (have >= count) return static_cast<ssize_t>(have);
  char *const limit = vio->read_buffer + VIO_READ_BUFFER_SIZE;
  // Move the unread bytes down only when what is missing would not fit
  // behind them (or when there are none: then it costs nothing).
  if (have == 0 || static_cast<size_t>(limit - vio->read_pos) < count) {
    memmove(vio->read_buffer, vio->read_pos, have);
    vio->read_pos = vio->read_buffer;
    vio->read_end = vio->read_buffer + have;
  }
  while (have < count) {
    ssize_t got = vio->read_unbuffered(vio, reinterpret_cast<unsigned char *>(vio->read_end),
                                       static_cast<size_t>(limit - vio->read_end));
    if (got <= 0) return got;
    vio->read_end += got;
    have += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(have);
}

unsigned char *vio_take_buffered(Vio *vio, size_t count) {
  restore_held_char(vio);
  unsigned char *start = reinterpret_cast<unsigned char *>(vio->read_pos);
  vio->read_pos += count;
  vio->held_char = *vio->read_pos;
  vio->char_held = true;
  *vio->read_pos = 0;
  return start;
}

void vio_skip_buffered(Vio *vio, size_t count) {
  restore_held_char(vio);
  vio->read_pos += count;
}

ssize_t vio_write(Vio *vio, const unsigned char *buf, size_t size) {
  // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill us.
  int flags = MSG_NOSIGNAL | (vio->write_timeout >= 0 ? MSG_DONTWAIT : 0);
  for (;;) {
    ssize_t ret = send(vio->nuvra_socket.fd, buf, size, flags);
    if (ret != -1) return ret;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (vio_io_wait(vio, VIO_IO_EVENT_WRITE, vio->write_timeout) <= 0) return -1;
  }
}

int vio_timeout(Vio *vio, unsigned int which, unsigned int timeout_sec) {
  bool old_mode = vio->write_timeout < 0 && vio->read_timeout < 0;
  int ms = timeout_sec >= VIO_MAX_TIMEOUT_SECONDS
               ? -1
               : static_cast<int>(timeout_sec * 1000);
  if (which)
    vio->write_timeout = ms;
  else
    vio->read_timeout = ms;
  return vio->timeout ? vio->timeout(vio, which, old_mode) : 0;
}

int vio_socket_timeout(Vio *vio, unsigned int, bool old_mode) {
  // A plain socket stays blocking: every call passes MSG_DONTWAIT itself.
  // TLS reads and writes go through the library, which cannot pass the
  // flag, so the socket is non-blocking exactly while a time-out applies.
  if (vio->type != VIO_TYPE_SSL) return 0;
  bool new_mode = vio->write_timeout < 0 && vio->read_timeout < 0;
  if (new_mode == old_mode) return 0;
  return set_blocking(vio->nuvra_socket.fd, new_mode);
}

bool vio_socket_connect(Vio *vio, struct sockaddr *addr, socklen_t len,
                        int timeout_ms) {
  int fd = vio->nuvra_socket.fd;
  if (timeout_ms != -1 && set_blocking(fd, false) != 0) return true;

  int ret = connect(fd, addr, len);
  if (ret == -1) {
    if (errno != EINPROGRESS && errno != EALREADY) return true;
    if (vio_io_wait(vio, VIO_IO_EVENT_CONNECT, timeout_ms) != 1) return true;
    int err = 0;
    socklen_t optlen = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &optlen) != 0) return true;
    errno = err;
    if (err != 0) return true;
  }

  if (timeout_ms != -1 && set_blocking(fd, true) != 0) return true;
  return false;
}

int vio_keepalive(Vio *vio, bool onoff) {
  int opt = onoff ? 1 : 0;
  return setsockopt(vio->nuvra_socket.fd, SOL_SOCKET, SO_KEEPALIVE, &opt,
                    sizeof(opt)) == 0
             ? 0
             : -1;
}

int vio_fastsend(Vio *vio) {
  int opt = 1;
  return setsockopt(vio->nuvra_socket.fd, IPPROTO_TCP, TCP_NODELAY, &opt,
                    sizeof(opt)) == 0
             ? 0
             : -1;
}

int vio_shutdown(Vio *vio) {
  int ret = 0;
  if (!vio->inactive) {
    if (shutdown(vio->nuvra_socket.fd, SHUT_RDWR) != 0) ret = -1;
    if (close(vio->nuvra_socket.fd) != 0) ret = -1;
  }
  vio->inactive = true;
  vio->nuvra_socket.fd = -1;
  return ret;
}

bool vio_is_connected(Vio *vio) {
  if (vio->inactive || vio->nuvra_socket.fd < 0) return false;
  struct pollfd pfd = {vio->nuvra_socket.fd, POLLIN, 0};
  if (poll(&pfd, 1, 0) == 0) return true;  // nothing pending: still open

  // Readable with no bytes to read means end of file.
  int bytes = 0;
  while (ioctl(vio->nuvra_socket.fd, FIONREAD, &bytes) < 0) {
    if (errno != EINTR) return false;
  }
  if (bytes > 0) return true;
  if (vio->type == VIO_TYPE_SSL && vio->has_data && vio->has_data(vio)) return true;
  return false;
}

bool vio_peer_addr(Vio *vio, char *buf, uint16_t *port, size_t buflen) {
  if (vio->localhost) {
    snprintf(buf, buflen, "%s", "127.0.0.1");
    *port = 0;
    return false;
  }
  socklen_t addrlen = sizeof(vio->remote);
  if (getpeername(vio->nuvra_socket.fd,
                  reinterpret_cast<struct sockaddr *>(&vio->remote),
                  &addrlen) != 0)
    return true;
  vio->addrLen = addrlen;
  char service[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<struct sockaddr *>(&vio->remote), addrlen,
                  buf, static_cast<socklen_t>(buflen), service, sizeof(service),
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return true;
  *port = static_cast<uint16_t>(strtoul(service, nullptr, 10));
  return false;
}
