#include "fd_write.h"

#include <errno.h>
#include <unistd.h>

int write_all_to_fd(int fd, const char *data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return ENOSPC;  // no progress: treat like a device that is full
    data += w;
    n -= static_cast<size_t>(w);
  }
  return 0;
}
