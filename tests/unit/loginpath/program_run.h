#ifndef TESTS_UNIT_LOGINPATH_PROGRAM_RUN_H
#define TESTS_UNIT_LOGINPATH_PROGRAM_RUN_H

// Runs a built program as a child process, as a user would run it, and
// collects its exit status and outputs.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ProgramRun {
  int status = -1;  // the exit status, -1 when killed by a signal
  std::string out, err;
};

// Runs `binary` with `args`, `input` on standard input. The outputs pass
// through files in the directory `dir`. `child_setup` runs in the child
// before the program starts (environment, limits).
template <typename Setup>
ProgramRun RunProgram(const std::string &binary, const std::vector<std::string> &args,
                      const std::string &dir, const std::string &input, Setup child_setup) {
  std::string in = dir + "/in", out = dir + "/out", err = dir + "/err";
  std::ofstream(in, std::ios::binary) << input;
  pid_t pid = fork();
  if (pid == 0) {
    child_setup();
    int fd = open(in.c_str(), O_RDONLY);
    dup2(fd, 0);
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    std::vector<char *> argv{const_cast<char *>(binary.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ProgramRun r;
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

#endif  // TESTS_UNIT_LOGINPATH_PROGRAM_RUN_H
