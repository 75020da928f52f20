// Process start-up and shut-down, and the message hook of the layer.

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vq_sys.h"

const char *vq_progname = "nuvradump";
const char *home_dir = nullptr;

namespace {
std::string *home_dir_buf = nullptr;

void default_error_hook(const char *text, myf) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", vq_progname ? vq_progname : "", text);
  std::fflush(stderr);
}
}  // namespace

vq_error_hook_t vq_error_handler_hook = default_error_hook;

vq_exit_hook_t vq_exit_hook = nullptr;

void vq_exit(int status) {
  if (vq_exit_hook) vq_exit_hook(status);
  std::exit(status);
}

bool vq_init() {
  if (home_dir_buf) return false;
  const char *h = std::getenv("HOME");
  if (h) {
    home_dir_buf = new (std::nothrow) std::string(h);
    if (!home_dir_buf) return true;
    home_dir = home_dir_buf->c_str();
  } else {
    // Keep a marker so that a second vq_init does not look again.
    home_dir_buf = new (std::nothrow) std::string();
    if (!home_dir_buf) return true;
    home_dir = nullptr;
  }
  return false;
}

bool vq_home_of_user(const char *user, std::string *home) {
  // The reentrant form: getpwnam() answers from storage shared by all threads.
  struct passwd pwd, *pw = nullptr;
  std::vector<char> buf(16384);
  int err;
  while ((err = getpwnam_r(user, &pwd, buf.data(), buf.size(), &pw)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (err || !pw || !pw->pw_dir) return false;
  home->assign(pw->pw_dir);
  return true;
}

void vq_end() {
  delete home_dir_buf;
  home_dir_buf = nullptr;
  home_dir = nullptr;
}

void vq_printf_error(myf flags, const char *format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof(buf), format, ap);
  va_end(ap);
  if (vq_error_handler_hook) vq_error_handler_hook(buf, flags);
}

const char *vq_strerror(int errnum) {
  // Each thread's text of an unknown number lives in its own buffer.
  thread_local char buf[128];
  const char *s = strerror_r(errnum, buf, sizeof buf);
  return s ? s : "Unknown error";
}
