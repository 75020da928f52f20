// The lock of a login-path file: a record lock on a lock file beside it.

#include "vq_login_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// How often a waiter looks again: often enough that a queue of runs that
// each hold the lock for a few milliseconds moves on at once.
constexpr long kPollNanoseconds = 10 * 1000 * 1000;

std::string describe(const char *step, const std::string &file, int err) {
  return std::string(step) + " " + file + ": " + std::strerror(err);
}

int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Opens the lock file, making it when it is not there. It is only ever a
// private, empty regular file: a symbolic link is not followed, and the
// open never waits on a FIFO or device put in its place.
int open_lock_file(const std::string &name, std::string *error) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  0600);
  if (fd < 0) {
    *error = describe("cannot create the lock file", name, errno);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *error = describe("cannot examine the lock file", name, errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = name + " is not a regular file";
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when `name` still leads to the file open at fd.
bool still_named(int fd, const std::string &name) {
  struct stat open_file, named;
  return ::fstat(fd, &open_file) == 0 && ::lstat(name.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

struct flock whole_file_lock() {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

vq_login_lock_result vq_login_lock_take(const char *path, int wait_ms, vq_login_lock *lock,
                                        pid_t *holder, std::string *error) {
  std::string ignored;
  if (!error) error = &ignored;
  if (holder) *holder = 0;
  lock->lock_path = std::string(path) + ".lock";
  const int64_t deadline = now_ms() + (wait_ms > 0 ? wait_ms : 0);
  while (true) {
    int fd = open_lock_file(lock->lock_path, error);
    if (fd < 0) return VQ_LOGIN_LOCK_FAILED;
    struct flock fl = whole_file_lock();
    while (::fcntl(fd, F_SETLK, &fl) != 0) {
      const int err = errno;
      if (err != EACCES && err != EAGAIN && err != EINTR) {
        *error = describe("cannot lock", lock->lock_path, err);
        ::close(fd);
        return VQ_LOGIN_LOCK_FAILED;
      }
      if (now_ms() >= deadline) {
        struct flock probe = whole_file_lock();
        const bool known = ::fcntl(fd, F_GETLK, &probe) == 0;
        if (known && probe.l_type == F_UNLCK) continue;  // let go just now
        if (holder && known && probe.l_pid > 0) *holder = probe.l_pid;
        ::close(fd);
        return VQ_LOGIN_LOCK_BUSY;
      }
      struct timespec pause = {0, kPollNanoseconds};
      nanosleep(&pause, nullptr);
    }
    if (still_named(fd, lock->lock_path)) {
      lock->fd = fd;
      return VQ_LOGIN_LOCK_TAKEN;
    }
    // The holder removed this lock file while we waited for it: the lock
    // now lives on whatever file the name leads to.
    ::close(fd);
  }
}

void vq_login_lock_release(vq_login_lock *lock) {
  if (lock->fd < 0) return;
  // Removed while still held, so that no one can take the lock on this file
  // and believe the name is still its own.
  (void)::unlink(lock->lock_path.c_str());
  ::close(lock->fd);
  lock->fd = -1;
}
