// Creation, rebinding and release of VIO records, and their operation sets.

#include "violite.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The TLS operations live in the TLS unit, which is linked in only by
// programs that actually make TLS connections. Weak references keep this
// unit from dragging it in: a VIO can only become VIO_TYPE_SSL through the
// TLS handshake, which is in that unit, so the operations are there whenever
// they are needed.
#pragma weak vio_ssl_delete
#pragma weak vio_ssl_read
#pragma weak vio_ssl_write
#pragma weak vio_ssl_shutdown
#pragma weak vio_ssl_has_data
#pragma weak vio_ssl_end

namespace {

bool has_no_data(Vio *) { return false; }

// Fills `vio` as a fresh record for `type` and `sd`. The caller owns the
// record's memory; a read-ahead buffer that cannot be had leaves it
// unbuffered.
void vio_init(Vio *vio, enum enum_vio_type type, int sd, unsigned int flags) {
  memset(static_cast<void *>(vio), 0, sizeof(*vio));
  vio->type = type;
  vio->nuvra_socket.fd = sd;
  vio->localhost = (flags & VIO_FLAG_LOCALHOST) != 0;
  vio->read_timeout = -1;
  vio->write_timeout = -1;
  if (flags & VIO_FLAG_BUFFERED_READ) {
    // One byte more for the zero vio_take_buffered() puts behind the bytes
    // it hands out.
    vio->read_buffer = static_cast<char *>(malloc(VIO_READ_BUFFER_SIZE + 1));
  }
  vio->read_pos = vio->read_end = vio->read_buffer;
  vio->read_unbuffered = vio_read;

  vio->viodelete = vio_delete;
  vio->vioerrno = vio_errno;
  vio->read = vio->read_buffer ? vio_read_buff : vio_read;
  vio->write = vio_write;
  vio->timeout = vio_socket_timeout;
  vio->viokeepalive = vio_keepalive;
  vio->fastsend = vio_fastsend;
  vio->peer_addr = vio_peer_addr;
  vio->in_addr = nullptr;
  vio->should_retry = vio_should_retry;
  vio->was_timeout = vio_was_timeout;
  vio->vioshutdown = vio_shutdown;
  vio->is_connected = vio_is_connected;
  vio->has_data = vio->read_buffer ? vio_buff_has_data : has_no_data;
  vio->io_wait = vio_io_wait;
  vio->connect = nullptr;

  if (type == VIO_TYPE_SSL && vio_ssl_read != nullptr) {
    vio->viodelete = vio_ssl_delete;
    vio->read_unbuffered = vio_ssl_read;
    if (vio->read_buffer == nullptr) vio->read = vio_ssl_read;
    vio->write = vio_ssl_write;
    vio->vioshutdown = vio_ssl_shutdown;
    vio->has_data = vio_ssl_has_data;
  }
}

}  // namespace

Vio *nuvra_socket_vio_new(NUVRA_SOCKET sd, enum enum_vio_type type,
                          unsigned int flags) {
  Vio *vio = static_cast<Vio *>(malloc(sizeof(Vio)));
  if (vio == nullptr) return nullptr;
  vio_init(vio, type, sd.fd, flags);
  return vio;
}

Vio *vio_new(int sd, enum enum_vio_type type, unsigned int flags) {
  NUVRA_SOCKET s;
  s.fd = sd;
  return nuvra_socket_vio_new(s, type, flags);
}

bool vio_reset(Vio *vio, enum enum_vio_type type, int sd, void *ssl,
               unsigned int flags) {
  Vio fresh;
  vio_init(&fresh, type, sd, flags);
  fresh.ssl_arg = ssl;

  // Carry the time-outs over; for a TLS image this also puts the socket
  // into the blocking mode its time-outs need.
  int ret = 0;
  if (vio->read_timeout >= 0)
    ret |= vio_timeout(&fresh, 0, static_cast<unsigned>(vio->read_timeout / 1000));
  if (vio->write_timeout >= 0)
    ret |= vio_timeout(&fresh, 1, static_cast<unsigned>(vio->write_timeout / 1000));
  if (ret != 0) {
    free(fresh.read_buffer);
    return true;
  }

  if (vio->nuvra_socket.fd != sd && !vio->inactive) vio->vioshutdown(vio);
  free(vio->read_buffer);
  *vio = fresh;
  return false;
}

void vio_delete(Vio *vio) {
  if (vio == nullptr) return;
  if (!vio->inactive) vio->vioshutdown(vio);
  free(vio->read_buffer);
  free(vio);
}

int vio_fd(Vio *vio) { return vio->nuvra_socket.fd; }

const char *vio_description(Vio *vio) {
  if (vio->desc[0] == '\0') {
    snprintf(vio->desc, VIO_DESCRIPTION_SIZE,
             vio->type == VIO_TYPE_SOCKET ? "socket (%d)" : "TCP/IP (%d)",
             vio->nuvra_socket.fd);
  }
  return vio->desc;
}

const char *vio_type_name(enum enum_vio_type type) {
  static const char *const names[] = {"TCP/IP",        "Socket",   "Named Pipe",
                                      "SSL/TLS",       "Shared Memory",
                                      "Internal",      "Plugin"};
  if (type < FIRST_VIO_TYPE || type > LAST_VIO_TYPE) return "";
  return names[type - FIRST_VIO_TYPE];
}

void vio_end(void) {
  if (vio_ssl_end != nullptr) vio_ssl_end();
}
