// File, directory and path helpers with error reporting.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vq_sys.h"
#include "vq_sys_priv.h"

// Wraps file opening and closing, directory listing and path splitting with optional error
// messages. VQ_WME asks for a message, and VQ_FAE also asks for one and in vq_fopen ends the
// process. The stream and working-directory wrappers save errno before reporting and put it back
// afterwards, so callers can still test the cause. A listing from vq_dir keeps its strings in its
// own memory root and is released as a whole by vq_dirend. The path helpers only look into the
// caller's string and allocate nothing.
FILE *vq_fopen(const char *name, const char *mode, myf flags) {
  FILE *fd = std::fopen(name, mode);
  if (fd) return fd;
  int err = errno;
  if (flags & (VQ_WME | VQ_FAE)) {
    bool writes = std::strpbrk(mode, "wa+") != nullptr;
    if (writes)
      vq_printf_error(flags, "Can't create/write to file '%s' (Errcode: %d - %s)",
                      name, err, vq_strerror(err));
    else
      vq_printf_error(flags, "File '%s' not found (Errcode: %d - %s)", name, err,
                      vq_strerror(err));
  }
  if (flags & VQ_FAE) vq_exit(1);
  errno = err;
  return nullptr;
}

int vq_fclose(FILE *fd, myf flags) {
  if (!fd) return 0;
  if (std::fclose(fd) == 0) return 0;
  int err = errno;
  if (flags & (VQ_WME | VQ_FAE))
    vq_printf_error(flags, "Error on close of stream (Errcode: %d - %s)",
                    err, vq_strerror(err));
  errno = err;
  return -1;
}

int vq_open_regular_file(const char *name) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here; O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // A socket cannot be opened at all (ENXIO): it is as much not a
    // regular file as a FIFO is.
    int err = errno;
    struct stat st;
    if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode)) return VQ_NOT_REGULAR_FILE;
    errno = err;
    return -1;
  }
  // The type is checked on the open descriptor, not on the name, so the file tested is the one
  // that will be read.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return VQ_NOT_REGULAR_FILE;
  }
  // Reads of a regular file never wait anyway; the flag goes so that the
  // descriptor behaves exactly as one opened the usual way.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

VQ_DIR *vq_dir(const char *path, myf flags) {
  DIR *d = opendir(path);
  if (!d) {
    int err = errno;
    if (flags & (VQ_WME | VQ_FAE))
      vq_printf_error(flags, "Can't read dir of '%s' (Errcode: %d - %s)", path,
                      err, vq_strerror(err));
    errno = err;
    return nullptr;
  }
  // Names are gathered first because the count is needed to size the pointer array, and sorting
  // makes the order independent of the file system.
  std::vector<std::string> names;
  try {
    while (struct dirent *e = readdir(d)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      names.emplace_back(e->d_name);
    }
  } catch (...) {
    // Growing the vector or a string may throw; the stream is closed here and the exception
    // becomes a null result.
    closedir(d);
    vq_report_oom(0, flags);
    return nullptr;
  }
  closedir(d);
  std::sort(names.begin(), names.end());  // byte order (char compares as unsigned in std::string)

  auto *dir = static_cast<VQ_DIR *>(vq_malloc(sizeof(VQ_DIR), flags));
  if (!dir) return nullptr;
  init_alloc_root_flags(&dir->root, 4096, 0, flags);
  dir->count = names.size();
  dir->names = static_cast<char **>(
      alloc_root(&dir->root, sizeof(char *) * (names.size() + 1)));
  if (!dir->names) {
    vq_dirend(dir);
    return nullptr;
  }
  for (size_t i = 0; i < names.size(); i++) {
    dir->names[i] = strmake_root(&dir->root, names[i].data(), names[i].size());
    if (!dir->names[i]) {
      dir->names = nullptr;
      vq_dirend(dir);
      return nullptr;
    }
  }
  dir->names[names.size()] = nullptr;
  return dir;
}

void vq_dirend(VQ_DIR *dir) {
  if (!dir) return;
  free_root(&dir->root, MYF(0));
  vq_free(dir);
}

bool vq_getwd(char *buf, size_t size, myf flags) {
  // One byte is held back for the slash added below: with size 10, getcwd writes at most 8
  // characters and a null, leaving index 9 for the moved terminator.
  if (size < 2 || !getcwd(buf, size - 1)) {
    int err = size < 2 ? ERANGE : errno;
    if (flags & (VQ_WME | VQ_FAE))
      vq_printf_error(flags, "Can't get working directory (Errcode: %d - %s)",
                      err, vq_strerror(err));
    errno = err;
    return true;
  }
  size_t len = std::strlen(buf);
  if (len == 0 || buf[len - 1] != FN_LIBCHAR) {
    buf[len] = FN_LIBCHAR;
    buf[len + 1] = '\0';
  }
  return false;
}

// Counts the last slash too: "/etc/x.cnf" gives 5, and a name without a slash gives 0.
size_t dirname_length(const char *name) {
  const char *slash = std::strrchr(name, FN_LIBCHAR);
  return slash ? static_cast<size_t>(slash - name) + 1 : 0;
}

const char *vq_basename(const char *name) { return name + dirname_length(name); }

// Looks only behind the last slash, so "conf.d/nuvra" has no extension. The result is then the
// terminating null, never a null pointer, so callers may dereference it.
const char *fn_ext(const char *name) {
  const char *base = vq_basename(name);
  const char *dot = std::strrchr(base, FN_EXTCHAR);
  return dot ? dot : base + std::strlen(base);
}

bool has_path(const char *name) {
  return std::strchr(name, FN_LIBCHAR) != nullptr;
}
