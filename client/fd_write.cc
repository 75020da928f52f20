#include "fd_write.h"

#include <errno.h>
#include <fcntl.h>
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

void start_write_out(int fd) {
  const int saved = errno;
  // The whole file: pages already on their way out are passed over.
  (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  errno = saved;
}

void write_out_early(int fd, size_t n, size_t *unhinted) {
  *unhinted += n;
  if (*unhinted < kWriteOutEvery) return;
  *unhinted = 0;
  start_write_out(fd);
}
