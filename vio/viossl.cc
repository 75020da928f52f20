// TLS sessions over a VIO. Until TLS support is built no handshake can
// succeed; the connection stays a plain socket VIO.

#include "violite.h"

bool sslconnect(struct st_VioSSLFd *, Vio *, long, unsigned long *ssl_errno_holder) {
  if (ssl_errno_holder) *ssl_errno_holder = 0;
  return true;
}

void vio_ssl_end(void) {}
