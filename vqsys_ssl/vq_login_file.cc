// The login-path file: an option file whose lines are stored encrypted.
//
// Reading it is not supported yet: no file name is formed, so
// vq_load_defaults reads nothing after the plain option files. The record
// reader below is where the decrypting line source plugs in; the option-file
// layer already calls it for every file opened as a login-path file.

#include <cstring>

#include "vq_getopt.h"
#include "vq_getopt_internal.h"

bool vq_default_get_login_file(char *file_name, size_t file_name_size) {
  if (file_name && file_name_size) std::memset(file_name, 0, file_name_size);
  return false;
}

bool vq_login_file_read_line(FILE *, bool, char *buf, size_t size) {
  if (buf && size) buf[0] = '\0';
  return false;
}
