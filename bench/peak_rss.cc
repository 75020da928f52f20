// Runs a program and reports its peak resident memory and CPU time.  The benchmark
// driver starts every timed program through this small launcher: a child's
// recorded peak can never be below that of the process it was forked from,
// so measuring straight from the (much larger) interpreter would report the
// interpreter's size instead of the program's.
//
// Usage: peak_rss REPORT_FILE PROGRAM [ARG...]
// Standard input, output and error are the program's.  REPORT_FILE receives
// "peak_kib N user_us U sys_us S status X" (the program's own peak memory,
// user and system CPU time in microseconds; X: exit status, or 128 + signal
// number); the launcher exits with the program's status.  The CPU times
// come from the child's own rusage, so a short run is not lost in the
// resolution of a wall clock.

#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s REPORT_FILE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) < 0) {
    perror("wait4");
    return 2;
  }
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE *report = fopen(argv[1], "w");
  if (!report) {
    perror(argv[1]);
    return 2;
  }
  auto micros = [](const struct timeval &tv) {
    return static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec;
  };
  fprintf(report, "peak_kib %ld user_us %lld sys_us %lld status %d\n", usage.ru_maxrss,
          micros(usage.ru_utime), micros(usage.ru_stime), code);
  if (fclose(report) != 0) {
    perror(argv[1]);
    return 2;
  }
  return code;
}
