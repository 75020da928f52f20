#ifndef VQSYS_SSL_VQ_LOGIN_LOCK_H
#define VQSYS_SSL_VQ_LOGIN_LOCK_H

// The lock that serialises the programs changing one login-path file, so
// that two runs that read, edit and replace it at the same time cannot
// throw away each other's change (the last rename would win).
//
// The lock is a POSIX record lock on a lock file beside the login-path
// file (its name with ".lock" appended), not on the file itself: the file
// is replaced by a rename, and a lock on the old one would guard nothing
// once the new one is in place; the lock file also exists before the first
// login-path file does. A record lock, unlike flock(2), tells who holds it
// (F_GETLK), so a refusal can name the process.
//
// The holder removes the lock file before it lets go, so none is left
// behind. A waiter that then gets the lock on the removed file sees that
// the name now leads elsewhere (or nowhere) and starts again; whoever holds
// the lock on the file the name leads to is the only holder. A holder that
// dies leaves at most an unlocked lock file, which the next run takes over.
//
// Record locks belong to the process: a process must take a given lock
// once, and must not open and close the lock file behind this unit's back
// (closing any descriptor of it would drop the lock).

#include <sys/types.h>

#include <string>

struct vq_login_lock {
  int fd = -1;            // the open lock file while held
  std::string lock_path;  // its name
};

enum vq_login_lock_result {
  VQ_LOGIN_LOCK_TAKEN = 0,
  VQ_LOGIN_LOCK_BUSY,    // still held by another process when the wait ended
  VQ_LOGIN_LOCK_FAILED,  // the lock file cannot be made or locked
};

// Takes the lock of the login-path file `path` (the file that is replaced,
// after symbolic links), waiting at most wait_ms milliseconds for another
// holder to let go. On VQ_LOGIN_LOCK_BUSY *holder is the process holding it
// (0 when the system does not say, e.g. one in another PID namespace); on
// VQ_LOGIN_LOCK_FAILED *error says why ("<step> <file>: <system error
// text>", or "<file> is not a regular file"). `lock` must not be held.
vq_login_lock_result vq_login_lock_take(const char *path, int wait_ms, vq_login_lock *lock,
                                        pid_t *holder, std::string *error);

// Removes the lock file and lets the lock go; nothing when not held.
void vq_login_lock_release(vq_login_lock *lock);

#endif  // VQSYS_SSL_VQ_LOGIN_LOCK_H
