// Reading a password from the terminal without echoing it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

#include "nuvra.h"

namespace {

constexpr size_t kMaxPasswordChars = 79;

// Reads one line from fd into buf (at most kMaxPasswordChars characters are
// kept; the rest of the line is consumed).
void read_line(int fd, char *buf) {
  size_t n = 0;
  char c;
  while (true) {
    ssize_t r = read(fd, &c, 1);
    if (r <= 0 || c == '\n' || c == '\r') break;
    if (n < kMaxPasswordChars) buf[n++] = c;
  }
  buf[n] = '\0';
}

// An owned copy of the answer in buf, which is wiped.
char *take_answer(char *buf, size_t size) {
  char *result = strdup(buf);
  explicit_bzero(buf, size);
  return result;
}

}  // namespace

char *get_stdin_password(const char *prompt) {
  if (!prompt) prompt = "Enter password: ";
  char buf[kMaxPasswordChars + 1];
  // An empty prompt asks for nothing on standard error: a password piped
  // in by a script needs no prompt (which would only end up in its mail).
  if (*prompt) {
    fputs(prompt, stderr);
    fflush(stderr);
  }
  read_line(STDIN_FILENO, buf);
  if (*prompt) fputc('\n', stderr);
  return take_answer(buf, sizeof(buf));
}

char *get_tty_password(const char *prompt) {
  if (!prompt) prompt = "Enter password: ";

  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    struct termios org, noecho;
    bool have_termios = tcgetattr(fd, &org) == 0;
    if (have_termios) {
      noecho = org;
      noecho.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      noecho.c_lflag |= ICANON;
      tcsetattr(fd, TCSAFLUSH, &noecho);
    }
    char buf[kMaxPasswordChars + 1];
    if (write(fd, prompt, strlen(prompt)) < 0) {
      // The prompt is a courtesy; reading goes on without it.
    }
    read_line(fd, buf);
    if (have_termios) tcsetattr(fd, TCSAFLUSH, &org);
    if (write(fd, "\n", 1) < 0) {
    }
    close(fd);
    return take_answer(buf, sizeof(buf));
  }
  // No controlling terminal (a script or a pipe): the answer comes from
  // standard input and the prompt goes to standard error.
  return get_stdin_password(prompt);
}
