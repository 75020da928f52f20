/*
 * Tries for a file that never has a name, and otherwise creates a named one and unlinks it at
 * once.
 */
#include "temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int open_unlinked_temporary_file(const char *name_prefix) {
  const char *dir = getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
#ifdef O_TMPFILE
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  // Also reached when the O_TMPFILE open fails.
  std::string path = dir;
  path += "/";
  path += name_prefix;
  path += "-XXXXXX";
  int named = mkostemp(path.data(), O_CLOEXEC);
  if (named < 0) return -1;
  unlink(path.c_str());
  return named;
}
