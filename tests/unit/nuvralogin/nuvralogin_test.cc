// The nuvralogin program run as a user runs it: refused command lines write
// nothing, no password ever shows, and a failing disk leaves the old file.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../loginpath/program_run.h"
#include "vq_login_store.h"

namespace {

using Args = std::vector<std::string>;

using Outcome = ProgramRun;

// Each test gets a fresh directory under /tmp with an empty home inside it. Login runs the program
// against that home, Lines decodes the file the run left, and Strays names whatever else was left
// beside it. Tests share nothing, so each must create the file it wants to start from.
class Nuvralogin : public testing::Test {
 protected:
  void SetUp() override {
    binary_ = std::string(NUVRA_BINARY_DIR) + "/nuvralogin";
    // The skip returns from SetUp here, before dir_ is set. TearDown still runs after a skip, so
    // it has to test dir_ for being empty before it removes anything.
    if (access(binary_.c_str(), X_OK) != 0) GTEST_SKIP() << "no nuvralogin built";
    char tmpl[] = "/tmp/nuvralogin.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    home_ = dir_ + "/home";
    mkdir(home_.c_str(), 0700);
    file_ = home_ + "/.vqlogin.cnf";
  }
  void TearDown() override {
    // With the error code overload a failing removal does not throw out of TearDown; the result is
    // ignored.
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  // Runs nuvralogin with `args` and `input` on standard input, without a
  // controlling terminal. `env` entries replace (or, when empty, remove)
  // the variables; HOME is the test's home unless given.
  Outcome Login(const Args &args, const std::string &input = "",
            std::map<std::string, std::string> env = {}, rlim_t file_size_limit = 0) {
    if (!env.count("HOME")) env["HOME"] = home_;
    // A value left in the environment of whoever runs the tests would point the program away from
    // the test's home, so the variable is removed unless a test sets it itself.
    if (!env.count("NUVRA_TEST_LOGIN_FILE")) env["NUVRA_TEST_LOGIN_FILE"] = "";
    return RunProgram(binary_, args, dir_, input, [&] {
      alarm(30);  // a run that hangs is killed, and fails the test
      // A new session has no controlling terminal, so the program cannot prompt on the terminal
      // the tests were started from and takes the password from the given input.
      setsid();
      for (const auto &[k, v] : env) {
        // An empty value means removal, so a test cannot use this helper to pass a variable that
        // is set but empty.
        if (v.empty())
          unsetenv(k.c_str());
        else
          setenv(k.c_str(), v.c_str(), 1);
      }
      // Zero stands for no limit. The limit and the ignored signal both carry over to the program
      // that is started, so its write returns an error instead of killing it.
      if (file_size_limit) {
        // Writes past the limit fail as on a full disk (EFBIG, with the
        // signal ignored as a shell can do).
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {file_size_limit, file_size_limit};
        setrlimit(RLIMIT_FSIZE, &lim);
      }
    });
  }

  // The check for completeness does not stop the test: a file that decodes only in part is
  // reported as a failure, and the lines that were read are still returned.
  std::vector<std::string> Lines() {
    vq_login_file_contents c;
    vq_login_file_decode(Slurp(file_), &c);
    EXPECT_TRUE(c.complete);
    return c.lines;
  }

  // Only the home directory is searched, hidden names included, so a lock file or a half-written
  // copy left beside the login file shows up here. Files a test puts directly in dir_ are not
  // seen.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(home_))
      if (e.path().filename() != ".vqlogin.cnf") out.push_back(e.path().filename());
    return out;
  }

  std::string binary_, dir_, home_, file_;
};

const std::string kPassword = "hunter2-Secret";
const std::string N = "nuvralogin: ";

TEST_F(Nuvralogin, RefusedCommandLinesWriteNothingAndShowNoPassword) {
  // The stored user and password give every case a file that could be damaged, and a client group
  // for remove to look in: removing --socket then fails for lack of the option, not of the group.
  ASSERT_EQ(Login({"set", "--user=u", "--password"}, kPassword + "\n").status, 0);
  const std::string before = Slurp(file_);
  const std::string no_command =
      N + "no command given: use set, print, remove or reset (see nuvralogin --help)\n";
  // The message is compared in full, so a changed wording has to be changed here too. The
  // oversized host makes a line of 5 + 4075 = 4080 bytes, one more than the 4079 the message
  // allows; the oversized socket makes 7 + 4075 = 4082.
  struct Case {
    Args args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 1, no_command},
      {{kPassword}, 1,
       N + "unknown command: use set, print, remove or reset (see nuvralogin --help)\n"},
      {{"set", "--password", kPassword}, 1,
       N + "too many arguments: give one command and options (--password takes no value)\n"},
      {{"set", "--password=" + kPassword}, 1,
       N + "--password takes no value: the password is read from the terminal, or from "
           "standard input when that is not a terminal\n"},
      {{"-p" + kPassword, "set"}, 1,
       N + "--password takes no value: the password is read from the terminal, or from "
           "standard input when that is not a terminal\n"},
      {{"--all", "set", "--user=x"}, 1, N + "--all can only be used with print\n"},
      {{"--all", "--login-path=x", "print"}, 1,
       N + "--all and --login-path cannot be used together\n"},
      {{"print", "--force"}, 1, N + "--force cannot be used with print\n"},
      {{"print", "--host"}, 1, N + "--host cannot be used with print\n"},
      {{"reset", "--password"}, 1, N + "--password cannot be used with reset\n"},
      {{"reset", "--login-path=client"}, 1, N + "--login-path cannot be used with reset\n"},
      {{"set"}, 1, N + "set needs at least one of --host, --user, --password, --port, --socket\n"},
      {{"set", "--skip-user", "--user", "--disable-user"}, 1,
       N + "set needs at least one of --host, --user, --password, --port, --socket\n"},
      {{"set", "--socket"}, 1, N + "set needs a value for --socket (--socket=name)\n"},
      {{"set", "-P"}, 1, N + "set needs a value for --port (--port=#)\n"},
      {{"remove", "--user=u"}, 1, N + "remove takes no value for --user\n"},
      {{"remove", "--login-path=other"}, 1, N + "no login path 'other' in " + file_ + "\n"},
      {{"remove", "--socket"}, 1,
       N + "login path 'client' in " + file_ + " has none of the options named\n"},
      {{"set", "--login-path=a]b", "--user=x"}, 1,
       N + "'a]b' cannot be a login path: the group header [a]b] would not be read back as "
           "that name\n"},
      {{"set", "--login-path=trailing ", "--user=x"}, 1,
       N + "'trailing ' cannot be a login path: the group header [trailing ] would not be read "
           "back as that name\n"},
      {{"set", "--host=" + std::string(4075, 'h')}, 1,
       N + "the value of --host cannot be stored: a line of the login-path file holds at most "
           "4079 bytes; nothing written\n"},
      {{"set", "--password", "--socket=" + std::string(4075, 's')}, 1,
       N + "the value of --socket cannot be stored: a line of the login-path file holds at most "
           "4079 bytes; nothing written\n"},
      {{"set", "--port=12x"}, 9,
       N + "[ERROR] Unknown suffix 'x' used for variable 'port' (value '12x')\n" + N +
           "[ERROR] nuvralogin: Error while setting value '12x' to 'port'\n"},
      {{"--bogus", "print"}, 2, N + "[ERROR] unknown option '--bogus'\n"},
  };
  for (const Case &c : cases) {
    std::string shown;
    // Each argument is cut to 40 characters, since two of the cases carry values of 4075.
    for (const std::string &a : c.args) shown += a.substr(0, 40) + " ";
    SCOPED_TRACE(shown);
    // The password is offered on standard input to every case, even those that never ask for one,
    // so a command that echoed its input would be caught as well.
    Outcome r = Login(c.args, kPassword + "\n");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    // The comparison above would accept a password that someone had written into an expected
    // message; this check does not depend on the table.
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_EQ(Slurp(file_), before);
  }
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

TEST_F(Nuvralogin, PasswordIsStoredButNeverShown) {
  Outcome r = Login({"set", "--login-path=backup", "--user=u", "--password"}, kPassword + "\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "") << "no prompt for a password that comes from a pipe";
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[backup]\n", "user=u\n",
                                               "password=" + kPassword + "\n"}));
  EXPECT_EQ(Slurp(file_).find(kPassword), std::string::npos) << "stored encrypted";
  // The last form asks for BACKUP while the file holds backup: the name is matched without regard
  // to case, and the header is printed as it was stored.
  for (const Args &args : {Args{"print", "--all"}, Args{"print", "--login-path=backup"},
                           Args{"print", "--login-path=BACKUP"}}) {
    Outcome p = Login(args);
    EXPECT_EQ(p.status, 0) << p.err;
    // Five stars stand for a password of 14 characters, so the output does not give away its
    // length either.
    EXPECT_EQ(p.out, "[backup]\nuser=u\npassword=*****\n");
    EXPECT_EQ(p.err, "");
  }
  // Only the first line of standard input is the password.
  ASSERT_EQ(Login({"set", "--password"}, "first\nsecond\n").status, 0);
  // The client group is expected behind the backup group, which makes its password the last line
  // of the file.
  EXPECT_EQ(Lines().back(), "password=first\n");
}

TEST_F(Nuvralogin, PasswordsThePromptMayHaveCutAreRefused) {
  // 78 is the longest length accepted. A prompt that keeps at most 79 characters returns 79 both
  // for a password of exactly 79 and for a longer one it cut, so 79 is already refused, even from
  // a pipe.
  const std::string longest(78, 'x');
  ASSERT_EQ(Login({"set", "--password"}, longest + "\n").status, 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[client]\n", "password=" + longest + "\n"}));
  const std::string before = Slurp(file_);
  Outcome r = Login({"set", "--password"}, std::string(79, 'y') + "\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, N +
                       "passwords of 79 characters or more cannot be set: the password prompt "
                       "keeps at most 79; nothing written\n");
  EXPECT_EQ(Slurp(file_), before);
}

TEST_F(Nuvralogin, FullDiskLeavesTheOldFileByteIdentical) {
  ASSERT_EQ(Login({"set", "--user=old"}).status, 0);
  const std::string before = Slurp(file_);
  // The host is 3000 bytes, below the limit of 4079 for one line, so the program accepts the value
  // and fails only when the file grows past 1024 bytes.
  Outcome r = Login({"set", "--login-path=big", "--host=" + std::string(3000, 'h')}, "", {}, 1024);
  EXPECT_EQ(r.status, 1);
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // text between the prefix and the tail below is left open.
  EXPECT_EQ(r.err.rfind(N + "cannot write " + file_ + ".", 0), 0u) << r.err;
  const std::string tail =
      std::string(": ") + std::strerror(EFBIG) + "; " + file_ + " is unchanged\n";
  EXPECT_NE(r.err.find(tail), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(file_), before);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

TEST_F(Nuvralogin, FileNameAsTheReaderTakesIt) {
  std::string other = dir_ + "/other.cnf";
  ASSERT_EQ(Login({"set", "--user=t"}, "", {{"NUVRA_TEST_LOGIN_FILE", other}}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(file_));

  // The empty HOME makes Login remove the variable, and the other one is removed by default, so
  // the program has no place left to look.
  Outcome r = Login({"print"}, "", {{"HOME", ""}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, N + "no login-path file: neither NUVRA_TEST_LOGIN_FILE nor HOME is set\n");

  // A missing file is an empty one: nothing to print, no group in it.
  r = Login({"print", "--all"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out + r.err, "");
  // Without --all, print asks for the client group, so the missing file that was fine a moment ago
  // is now an error.
  r = Login({"print"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, N + "no login path 'client' in " + file_ + " (there is no such file)\n");
}

// A login-path file kept elsewhere behind a symbolic link stays there: the
// link is not replaced by a file of its own.
TEST_F(Nuvralogin, SymbolicLinkIsWrittenThrough) {
  std::string real_dir = dir_ + "/dotfiles", real = real_dir + "/login.cnf";
  mkdir(real_dir.c_str(), 0700);
  // The target is first written under its own name, so the later run through the link has an
  // existing file to change.
  ASSERT_EQ(Login({"set", "--user=a"}, "", {{"NUVRA_TEST_LOGIN_FILE", real}}).status, 0);
  ASSERT_EQ(symlink(real.c_str(), file_.c_str()), 0);
  ASSERT_EQ(Login({"set", "--user=b"}).status, 0);
  struct stat st;
  // lstat looks at the link itself. The contents alone would not settle it, because a regular file
  // put in the link's place would read back as user=b too.
  ASSERT_EQ(lstat(file_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[client]\n", "user=b\n"}));
}

// Runs that change the file at the same time each keep their change: none
// reports success for a change another one threw away.
TEST_F(Nuvralogin, ConcurrentSetsAllSurvive) {
  constexpr int kRuns = 16;
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; i++) {
    const std::string out = dir_ + "/out" + std::to_string(i);
    const std::string group = "--login-path=p" + std::to_string(i);
    const std::string host = "--host=h" + std::to_string(i);
    // Login returns only with the outcome of a finished run, so the children are forked here
    // directly to let all 16 overlap.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(30);
      setenv("HOME", home_.c_str(), 1);
      unsetenv("NUVRA_TEST_LOGIN_FILE");
      int null_in = open("/dev/null", O_RDONLY);
      int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null_in, 0);
      dup2(log, 1);
      dup2(log, 2);
      execl(binary_.c_str(), binary_.c_str(), "set", group.c_str(), host.c_str(),
            static_cast<char *>(nullptr));
      // Reached only if the program could not be started. Leaving at once keeps the child from
      // running the rest of the test, and the status counts as a failure in the parent.
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (int i = 0; i < kRuns; i++) {
    int status = 0;
    ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
    // A run killed by its alarm did not exit normally, so a hang fails here as well as a non-zero
    // status does.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << i << ": " << Slurp(dir_ + "/out" + std::to_string(i));
  }
  const std::vector<std::string> lines = Lines();
  for (int i = 0; i < kRuns; i++) {
    const std::string n = std::to_string(i);
    // The order of the groups depends on which run got its turn first, so each is searched for by
    // its whole header line; the closing bracket keeps p1 from matching p10.
    auto at = std::find(lines.begin(), lines.end(), "[p" + n + "]\n");
    ASSERT_NE(at, lines.end()) << "group p" << n << " lost";
    ASSERT_NE(at + 1, lines.end());
    EXPECT_EQ(at[1], "host=h" + n + "\n");
  }
  // 16 groups of one header and one host make 32 lines, so a group written twice or a stray line
  // fails too.
  EXPECT_EQ(lines.size(), 2u * kRuns);
  EXPECT_EQ(Strays(), std::vector<std::string>{}) << "the lock file goes with its last holder";
}

// A run that cannot get the lock within its wait changes nothing and says
// who holds it. This test holds the lock itself, the way another run would.
TEST_F(Nuvralogin, LockHeldPastTheWaitIsRefused) {
  ASSERT_EQ(Login({"set", "--user=old"}).status, 0);
  const std::string before = Slurp(file_);
  const std::string lock_file = file_ + ".lock";
  int fd = open(lock_file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  // The zeroed start and length cover the whole file. A lock of this kind belongs to the process:
  // a forked child does not inherit it, and closing any descriptor of the lock file here would
  // drop it, so nothing may open that file again before the close below.
  ASSERT_EQ(fcntl(fd, F_SETLK, &fl), 0);

  Outcome r = Login({"set", "--user=new"});
  EXPECT_EQ(r.status, 1);
  // The holder named is the test process itself, since it owns the lock.
  EXPECT_EQ(r.err, N + file_ + " is being changed by another nuvralogin (process " +
                       std::to_string(getpid()) + "); try again\n");
  EXPECT_EQ(Slurp(file_), before);
  // Reading needs no lock.
  r = Login({"print"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[client]\nuser=old\n");

  close(fd);  // lets the lock go
  r = Login({"set", "--user=new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(), (std::vector<std::string>{"[client]\n", "user=new\n"}));
  // The lock file was created by the test, yet the run that took the lock next is expected to
  // remove it.
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// A FIFO, socket or device in the place of the login-path file is refused
// at once, by every command, and left as it is.
TEST_F(Nuvralogin, SpecialFilesAreRefusedWithoutWaiting) {
  const std::string lock_file = file_ + ".lock";
  struct Case {
    const char *what;
    std::string path;
    std::function<bool()> make;
  } cases[] = {
      {"FIFO", file_, [&] { return mkfifo(file_.c_str(), 0600) == 0; }},
      {"socket", file_,
       [&] {
         int s = socket(AF_UNIX, SOCK_STREAM, 0);
         struct sockaddr_un addr = {};
         addr.sun_family = AF_UNIX;
         // The path has to fit the fixed array together with its terminating zero; a longer one
         // makes the case fail instead of writing past the end.
         if (file_.size() >= sizeof(addr.sun_path)) return false;
         memcpy(addr.sun_path, file_.c_str(), file_.size() + 1);
         bool bound = bind(s, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) == 0;
         // Closing the socket leaves its name in the file system, which is what the program has to
         // find.
         close(s);
         return bound;
       }},
      {"device", "/dev/null", [] { return true; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case made; in the first round there is nothing to remove, and the
    // result is ignored.
    unlink(file_.c_str());
    ASSERT_TRUE(c.make());
    std::map<std::string, std::string> env;
    // The device is not in the test's home, so the program is pointed at it by the variable.
    if (c.path != file_) env["NUVRA_TEST_LOGIN_FILE"] = c.path;
    for (const Args &args : {Args{"print", "--all"}, Args{"set", "--user=u", "--password"},
                             Args{"remove"}, Args{"reset"}}) {
      Outcome r = Login(args, kPassword + "\n", env);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, N + c.path + " is not a regular file\n") << args[0];
      EXPECT_EQ(r.out, "");
    }
    struct stat st;
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "left in place";
  }
  unlink(file_.c_str());
  EXPECT_EQ(Strays(), std::vector<std::string>{});

  // The lock file is never anything but a private regular file either.
  ASSERT_EQ(mkfifo(lock_file.c_str(), 0600), 0);
  Outcome r = Login({"set", "--user=u"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, N + lock_file + " is not a regular file; nothing written\n");
  EXPECT_FALSE(std::filesystem::exists(file_));
}

}  // namespace
